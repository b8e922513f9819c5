// Fuzz target of the message body: any bytes as a stored or received body text. Reading never
// fails hard; a body that reads writes a text that reads back to the same body, holds only
// characters XML allows, and whose parts, once split, stay within the part limit.

#include <string>
#include <string_view>

#include "model/message/ZuBMChatContext.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageBody.h"
#include "tests/fuzz/FuzzTarget.h"
#include "tests/model/message/ContentSamples.h"

namespace quenda::fuzz {

std::vector<std::string> seedInputs() {
    std::vector<std::string> out;
    for (const auto& [name, contents] : test::bodiesOfEveryKind()) {
        out.push_back(MessageBodyXml::write(contents));
    }
    // Other writers' forms: the packet converters' print with raw line feeds and a font, a
    // system content's JSON.
    out.push_back(
        "<msg><font c=\"255\" b=\"0\" n=\"宋体\" /><text c=\"a\nb\" cf2=\"1\" /><face n=\"x\" "
        "id=\"1\" /><reply t=\"1\" c=\"q\" n=\"who\" /></msg>");
    out.push_back(R"({"sysType":240,"ack":1,"comment":"c","param":{"groupId":3}})");
    return out;
}

std::vector<std::string> dictionaryWords() {
    return {"<msg>",  "</msg>",      "<text",      "<face",         "<cface",      "<img",
            "<url",   "<reply",      "<at",        "<voice",        "<hdvoice",    "<video",
            "<thumb", "<cloud_file", "<sharemsg",  "<shareinfo",    "<share_file", "<todomsg",
            "<title", "<digest",     "<content",   "<recipients",   "<recipient",  "<creator",
            "<info",  " c=\"",       " cf5=\"1\"", " cf6=\"news\"", " imid=\"",    " mode=\"",
            "&amp;",  "&#x1F;",      "/>",         "{\"sysType\":"};
}

}  // namespace quenda::fuzz

namespace {

constexpr size_t kMaxInput = 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    // Bodies well over 64 KiB reach a recipient (a deeply nested system content is 200 KB).
    if (size > kMaxInput) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string clean = MessageBodyXml::removeInvalidCharacters(input);
    if (MessageBodyXml::removeInvalidCharacters(clean) != clean) {
        fuzz::fail("removing invalid characters twice changed the text");
    }

    auto parsed = MessageBodyXml::parse(input, 7);
    if (parsed.ok()) {
        const std::string written = MessageBodyXml::write(*parsed);
        if (MessageBodyXml::removeInvalidCharacters(written) != written) {
            fuzz::fail("a written body holds characters XML does not allow");
        }
        auto again = MessageBodyXml::parse(written, 7);
        if (!again.ok()) {
            fuzz::fail("a written body does not read");
        }
        if (MessageBodyXml::write(*again) != written) {
            fuzz::fail("a body read back from its text writes another text");
        }
        constexpr size_t kLimit = 64;
        for (const auto& part : ZuBMChatContext::splitIntoParts(*parsed, kLimit)) {
            const std::string body = MessageBodyXml::write(part);
            const bool onlyText =
                part.size() == 1 && part[0]->contentType() == ZuBMContentType::Text;
            if (body.size() > kLimit && onlyText &&
                static_cast<const ZuBMMessageContentText&>(*part[0]).text.size() > 4) {
                fuzz::fail("a text part is longer than the limit");
            }
        }
    }

    // The message's own reading of a stored body (XML or a system content's JSON).
    ZuBMMessage message;
    if (message.setBodyText(input).ok() && message.normalBody() &&
        MessageBodyXml::removeInvalidCharacters(*message.normalBody()) != *message.normalBody()) {
        fuzz::fail("a kept body holds characters XML does not allow");
    }
    (void)message.getBodyText();
    return 0;
}
