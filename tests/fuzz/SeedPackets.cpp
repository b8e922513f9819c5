/*
 * Builds the starting inputs of the packet fuzz targets: serialized envelopes, text packets and
 * dictionary words. The envelopes come from the inbound handler map, once bare and once with the
 * payload filled by reflection, from a converted chat message, and from hand-built envelopes that
 * carry other packets inside. The text packets reuse them: what the inbound converter makes of an
 * envelope becomes a seed for the other direction. Both converters therefore run while seeds are
 * being built, so a crash in one can show before the fuzz entry has seen an input.
 */
#include "tests/fuzz/SeedPackets.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <set>

#include "core/engine/MemoryRecorder.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/inbound/InboundRegistry.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/outbound/OutboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::fuzz {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using schema::FamilyMsg;
using schema::FamilyQuery;
using schema::KRIMProtocol;

using namespace std::string_literals;

// A text packet: first line, content parameters when there is a body, the other parameters.
std::string packet(const std::string& firstLine, const std::string& params, const std::string& body) {
    std::string text = firstLine + "\r\n";
    // The length counts bytes, not characters, so a body with Chinese text counts more than it
    // shows. Without a body both content lines are left out.
    if (!body.empty()) {
        text += "content-length:" + std::to_string(body.size()) + "\r\ncontent-type:text\r\n";
    }
    // The parameters must bring their own line ends; the single line end added here then forms the
    // empty line that closes the header.
    return text + params + "\r\n" + body;
}

// The chat message of the converters' worked example: every kind of part, in a mixed order.
const std::string kMessageBody =
    "<msg>"
    "<img md5=\"abc\" t=\"jpg\" n=\"p.jpg\" o_md5=\"om\" o_size=\"4294967296\" o_t=\"png\">"
    "<thumb thumbdata=\"td\" /><image imagedata=\"id\" />"
    "<shareinfo src=\"s\" srcinfo=\"si\" appkey=\"ak\"><title c=\"T\" /><digest c=\"D\" />"
    "<thumb data=\"d\" url=\"u\" />"
    "<content ctype=\"ct\" md5=\"m\" t=\"t\" url=\"cu\" param=\"p\" /></shareinfo></img>"
    "<font c=\"255\" b=\"0\" i=\"1\" n=\"宋体\" ul=\"0\" s=\"12\" cs=\"134\" />"
    "<text c=\"see\nthe to-do &amp; &lt;reply&gt;\">"
    "<todomsg src=\"1\" target=\"2\" tdid=\"3\"><creator uid=\"5\" name=\"c\" />"
    "<info create_time=\"6\" title=\"ti\" content=\"co\" deadline=\"8\" />"
    "<recipients><recipient uid=\"10\" /><recipient uid=\"11\" /></recipients></todomsg>"
    "</text>"
    "<face n=\"smile\" id=\"1\" md5=\"fm\" t=\"gif\" />"
    "<url ref=\"r\" c=\"http://x?a=1&amp;b=2\" t=\"0\" />"
    "<cface n=\"c\" id=\"2\" o=\"1\" /><reply t=\"1\" c=\"quoted\" n=\"name\" />"
    "<text c=\"end\" />"
    "</msg>";

// A complete header with no body. Like the chat message above, it is a string built at program
// start, so the seed functions must not be called from another file's static initializers.
const std::string kNestedText = "foo 1 N 1\r\nmethod:bar\r\n\r\n";

// Every field of the message set once (lists with one item), down to a few levels.
void fillAll(Message& message, int depth) {
    const Descriptor* type = message.GetDescriptor();
    const Reflection* r = message.GetReflection();
    // Walks the descriptor instead of naming fields, so a field added to the schema is filled
    // without a change here. In a oneof, setting a later member clears the earlier one.
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* f = type->field(i);
        const bool list = f->is_repeated();
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                // Signed fields get a negative number, so that the sign has to survive the
                // conversion.
                list ? r->AddInt32(&message, f, -7) : r->SetInt32(&message, f, -7);
                break;
            case FieldDescriptor::CPPTYPE_UINT32:
                list ? r->AddUInt32(&message, f, 7) : r->SetUInt32(&message, f, 7);
                break;
            case FieldDescriptor::CPPTYPE_INT64:
                list ? r->AddInt64(&message, f, -7) : r->SetInt64(&message, f, -7);
                break;
            case FieldDescriptor::CPPTYPE_UINT64:
                // This is 2^32, one more than 32 bits can hold; code that narrows it to 32 bits
                // would get 0.
                list ? r->AddUInt64(&message, f, 4294967296ULL)
                     : r->SetUInt64(&message, f, 4294967296ULL);
                break;
            case FieldDescriptor::CPPTYPE_BOOL:
                list ? r->AddBool(&message, f, true) : r->SetBool(&message, f, true);
                break;
            case FieldDescriptor::CPPTYPE_ENUM: {
                // The last declared value is a number the enum knows, so parsing keeps it in the
                // field and not among the unknown ones.
                const int number = f->enum_type()->value(f->enum_type()->value_count() - 1)->number();
                list ? r->AddEnumValue(&message, f, number) : r->SetEnumValue(&message, f, number);
                break;
            }
            case FieldDescriptor::CPPTYPE_STRING:
                // The ampersand has to be escaped in XML. This case also covers bytes fields, so a
                // nested packet's body gets this plain text too; real nested packets are built by
                // hand further down.
                list ? r->AddString(&message, f, "a&b") : r->SetString(&message, f, "a&b");
                break;
            case FieldDescriptor::CPPTYPE_MESSAGE:
                // Stops message types that contain themselves. The payload starts at depth 0, so
                // messages down to depth 6 are filled, and message fields at that depth stay
                // unset.
                if (depth < 6) {
                    // Both calls return a message owned by its parent, so filling it through the
                    // reference changes the parent directly and nothing needs freeing.
                    fillAll(list ? *r->AddMessage(&message, f) : *r->MutableMessage(&message, f),
                            depth + 1);
                }
                break;
            // Float and double fields end up here and stay unset.
            default:
                break;
        }
    }
}

// The key holds the family in its upper 32 bits and the method in its lower 32. For
// 0x0000000200000003 that is family 2 and method 3, so the family message is field 5 of the
// envelope and the payload is field 4 of that message.
KRIMProtocol keyEnvelope(uint64_t key, bool filled) {
    KRIMProtocol envelope;
    const auto family = static_cast<int>(key >> 32);
    const auto method = static_cast<int32_t>(key & 0xffffffffU);
    envelope.set_family_type(static_cast<KRIMProtocol::FamilyType>(family));
    envelope.set_seq_id(1);
    // A version of one token keeps the inbound target's header check active; that target skips it
    // for an empty version.
    envelope.set_version("1.0");
    // Relies on the schema's numbering: family number plus 3 here, method number plus 1 for the
    // payload. The lookup gives null for a number that does not exist, and the reflection calls
    // cannot work with that.
    const FieldDescriptor* familyField = KRIMProtocol::descriptor()->FindFieldByNumber(family + 3);
    Message& familyMessage = *envelope.GetReflection()->MutableMessage(&envelope, familyField);
    const Reflection* r = familyMessage.GetReflection();
    // The family's class is known only at run time, so the method is set by field name; every
    // registered family needs a field of this name.
    r->SetEnumValue(&familyMessage, familyMessage.GetDescriptor()->FindFieldByName("method_type"),
                    method);
    // Unfilled, the envelope names a method but carries no payload, which gives the converter the
    // missing-payload case.
    if (filled) {
        const FieldDescriptor* payload = familyMessage.GetDescriptor()->FindFieldByNumber(method + 1);
        fillAll(*r->MutableMessage(&familyMessage, payload), 0);
    }
    return envelope;
}

// Returns an empty string when the converter refuses the text, so callers must test for that
// before using the result as a seed.
std::string toEnvelope(const std::string& text) {
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    if (!engine::ConvertXMPP2PB(text.data(), static_cast<int32_t>(text.size()), buffer, length)) {
        return {};
    }
    // The bytes are copied before the converter's buffer is released, and with their length, since
    // an envelope may hold zero bytes.
    std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    engine::RecordFreeFunction(buffer);
    return bytes;
}

KRIMProtocol nestedNotice() {
    KRIMProtocol nested;
    nested.set_family_type(KRIMProtocol::MSG);
    nested.set_seq_id(5);
    nested.set_version("1.0");
    auto* family = nested.mutable_family_msg();
    family->set_method_type(FamilyMsg::MSG_NOTIFY);
    auto* notice = family->mutable_msg_notify();
    notice->mutable_header()->set_uid(7);
    notice->mutable_msg()->add_text()->set_c("hello\nworld");
    notice->mutable_msg()->add_text_index(0);
    return nested;
}

// The list-change acknowledgement and the recall notice, each with a nested envelope and a
// nested text packet; a batch notify whose body holds two length-prefixed envelopes.
std::vector<std::string> nestedEnvelopes() {
    std::vector<std::string> out;
    // The byte after a nested packet tells its form: 1 behind a serialized envelope, 0 behind
    // text.
    const std::string nestedBytes = nestedNotice().SerializeAsString() + "\x01"s;
    {
        KRIMProtocol envelope;
        envelope.set_family_type(KRIMProtocol::QUERY);
        envelope.set_seq_id(17);
        envelope.set_version("2.0");
        auto* family = envelope.mutable_family_query();
        family->set_method_type(FamilyQuery::GET_LIST_CHANGE_ACK);
        auto* ack = family->mutable_get_list_change_ack();
        ack->mutable_header()->set_code(200);
        auto* info = ack->mutable_result_set()->add_change_set();
        info->set_id(1);
        info->set_sign("two\nlines");
        info->add_latest_msg()->set_body(nestedBytes);
        // The s suffix matters: as a plain literal, the zero byte would end the string and nothing
        // would be appended.
        info->add_latest_msg()->set_body(kNestedText + "\x00"s);
        ack->mutable_result_set()->mutable_delete_set()->add_id_list(7);
        out.push_back(envelope.SerializeAsString());
    }
    {
        KRIMProtocol envelope;
        envelope.set_family_type(KRIMProtocol::MSG);
        envelope.set_seq_id(8);
        envelope.set_version("1.0");
        auto* family = envelope.mutable_family_msg();
        family->set_method_type(FamilyMsg::MSG_CANCEL_NOTIFY);
        auto* cancel = family->mutable_msg_cancel_notify()->add_msg_cancel();
        cancel->set_type(1);
        cancel->set_chat_id(2002);
        cancel->add_canceled_msg()->set_body(nestedBytes);
        cancel->add_canceled_msg()->set_body(kNestedText + "\x00"s);
        out.push_back(envelope.SerializeAsString());
    }
    {
        KRIMProtocol envelope;
        envelope.set_family_type(KRIMProtocol::USER);
        envelope.set_seq_id(9);
        envelope.set_version("1.0");
        auto* family = envelope.mutable_family_user();
        family->set_method_type(schema::FamilyUser::BATCH_NOTIFY);
        std::string items;
        for (int i = 0; i < 2; ++i) {
            // Items in the batch carry no form byte at the end; the length in front is what
            // separates them.
            const std::string item = nestedNotice().SerializeAsString();
            const auto size = static_cast<uint32_t>(item.size());
            // Writes the size as four bytes, lowest first: 300, or 0x12C, becomes 2C 01 00 00.
            for (int shift = 0; shift < 32; shift += 8) {
                items.push_back(static_cast<char>((size >> shift) & 0xff));
            }
            items += item;
        }
        family->mutable_batch_notify()->set_binary_data(items);
        out.push_back(envelope.SerializeAsString());
    }
    return out;
}

}  // namespace

std::vector<std::string> seedEnvelopes() {
    std::vector<std::string> out;
    // Following the handler map gives a newly registered method its two seeds without a change
    // here.
    for (const auto& [key, handler] : engine::pb_to_xmpp_handler_map()) {
        out.push_back(keyEnvelope(key, false).SerializeAsString());
        out.push_back(keyEnvelope(key, true).SerializeAsString());
    }
    for (const std::string& text : {packet("msg 1.0 R 42",
                                           "method:msg_request\r\nuid:1001\r\ntype:1\r\nto:2002\r\n"
                                           "ack2:5;6\r\nat_uids:7,8\r\n",
                                           kMessageBody)}) {
        // A refused text is dropped, so it does not turn into an empty seed.
        if (std::string bytes = toEnvelope(text); !bytes.empty()) {
            out.push_back(bytes);
        }
    }
    for (std::string& bytes : nestedEnvelopes()) {
        out.push_back(std::move(bytes));
    }
    return out;
}

std::vector<std::string> seedTextPackets() {
    std::vector<std::string> out;
    out.push_back(packet("msg 1.0 R 42",
                         "method:msg_request\r\nuid:1001\r\ntype:1\r\nto:2002\r\nack2:5;6\r\n"
                         "at_uids:7,8\r\n",
                         kMessageBody));
    out.push_back(packet("msg 1.0 N 43", "method:msg_notify\r\nfrom:5\r\n", kMessageBody));
    // Every inbound text, as the client would send it back.
    for (const std::string& bytes : seedEnvelopes()) {
        std::string text;
        // Envelopes the converter refuses add no text, so there can be fewer texts than envelopes.
        if (engine::ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), text)) {
            out.push_back(std::move(text));
        }
    }
    // Edges of the frame: a body length past the end, a negative one, a bare header.
    out.push_back("msg 1 R 9\r\nmethod:msg_cancel\r\ncontent-length:99\r\n\r\n<msg_cancel/>");
    out.push_back("msg 1 R 9\r\nmethod:msg_cancel\r\ncontent-length:-1\r\n\r\n<msg_cancel/>");
    // Here the length matches the three bytes of the body, but the body is not XML.
    out.push_back("conntest 1 N 1\r\nmethod:TU\r\ncontent-length:3\r\n\r\nabc");
    out.push_back(kNestedText);
    return out;
}

std::vector<std::string> packetWords() {
    // A set drops the repeats, as many keys can share a family, and its sorted order keeps the
    // dictionary the same from run to run.
    std::set<std::string> words = {"\r\n", "\r\n\r\n", "method:", "content-length:",
                                   "content-type:text", "content-type:binary", " R ", " A ",
                                   " N ", "&#x0A;", "&amp;", "=\"", "\" />", "</", "/>"};
    for (const auto& [key, handler] : engine::xmpp_to_pb_handler_map()) {
        // family_method_kind: the family is the first word, the kind the last letter.
        const size_t first = key.find('_');
        // The method may hold underscores itself, hence one search from each end. In
        // msg_msg_read_ack_R they stand at 3 and 16, which leaves the 12 characters of
        // msg_read_ack. The key needs both underscores for this split.
        const size_t last = key.rfind('_');
        words.insert(key.substr(0, first));
        words.insert("method:" + key.substr(first + 1, last - first - 1));
    }
    return {words.begin(), words.end()};
}

}  // namespace quenda::fuzz
