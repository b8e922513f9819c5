/*
 * Turns the text of an answer into a response object, and the XML body of some answers into named
 * fields. parserResponse cuts the input at the first empty line and cleans the body, then parse
 * reads the head and returns null if it is malformed. The typed responses are constructed from
 * such a parsed object, copy its common fields and load the body themselves. Their constructors
 * dereference the pointer they get, so a null result has to be caught before.
 */
#include "core/engine/BaseResponse.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "core/engine/TokenVector.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {
namespace {

constexpr std::string_view kSeparator = "\r\n\r\n";

// The leading decimal digits as an unsigned 32-bit value (wrapping), 0 when none.
uint32_t leadingDigits(std::string_view text) {
    // "12ab" gives 12, and 4294967296 wraps to 0.
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

// A decimal number after optional whitespace and sign, as atoi reads it.
int32_t decimal(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// pugixml answers a missing node or attribute with an empty handle whose value is "", so callers
// need no check before reading.
std::string attribute(const pugi::xml_node& node, const char* name) {
    return node.attribute(name).value();
}

}  // namespace

// The unused int only sets this apart from the copy constructor. headers_ and rawBody_ are not
// copied, so a typed response cannot look up the other headers of the answer it came from.
BaseResponse::BaseResponse(const BaseResponse& parsed, int)
    : family_(parsed.family_),
      version_(parsed.version_),
      kind_(parsed.kind_),
      sequence_(parsed.sequence_),
      method_(parsed.method_),
      code_(parsed.code_),
      contentLength_(parsed.contentLength_),
      contentType_(parsed.contentType_),
      body_(parsed.body_) {}

// Drops the start of hexadecimal character references whose first digit is 0 or 1 and whose second
// is also hexadecimal. The five characters go and the rest stays: "a&#x1F;b" becomes "a;b", while
// "&#x1;" is kept whole.
std::string BaseResponse::filtrationString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // The length test comes before the two index reads, so a reference cut off at the end of
        // the text is copied as it is.
        if (text.compare(i, 3, "&#x") == 0 && i + 4 < text.size() &&
            (text[i + 3] == '0' || text[i + 3] == '1') &&
            std::isxdigit(static_cast<unsigned char>(text[i + 4])) != 0) {
            i += 5;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::shared_ptr<BaseResponse> BaseResponse::parserResponse(std::string_view text) {
    const size_t cut = text.find(kSeparator);
    if (cut == std::string_view::npos) {
        return parse(text, {}, {});
    }
    const std::string_view rest = text.substr(cut + kSeparator.size());
    // The body ends at its first NUL; without one, find gives npos and substr keeps everything.
    return parse(text.substr(0, cut), filtrationString(rest.substr(0, rest.find('\0'))), {});
}

std::shared_ptr<BaseResponse> BaseResponse::parserResponse(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) {
        // A null pointer is treated as empty input and so ends in a null response.
        length = 0;
    }
    const std::string_view all(reinterpret_cast<const char*>(bytes), length);
    // The separator is searched as in a NUL-terminated text: a NUL before it ends the search.
    const std::string_view text = all.substr(0, all.find('\0'));
    const size_t cut = text.find(kSeparator);
    if (cut == std::string_view::npos) {
        return parse(text, {}, {});
    }
    // Taken from all the bytes, not from the text that stops at the first NUL, so the raw body
    // keeps its NULs and what follows them. The cut fits both views because the text is a prefix
    // of the bytes.
    const std::string_view rest = all.substr(cut + kSeparator.size());
    std::vector<uint8_t> raw(rest.begin(), rest.end());
    return parse(text.substr(0, cut), filtrationString(rest.substr(0, rest.find('\0'))),
                 std::move(raw));
}

std::shared_ptr<BaseResponse> BaseResponse::parse(std::string_view header, std::string body,
                                                  std::vector<uint8_t> rawBody) {
    TokenVector lines("\r\n", header);
    if (lines.size() == 0 || (lines.size() == 1 && lines[0].empty())) {
        return nullptr;
    }
    TokenVector words(" \t", lines[0]);
    // Family, version, kind and sequence number are required in this order; further words are
    // ignored.
    if (words.size() < 4) {
        return nullptr;
    }
    std::shared_ptr<BaseResponse> response(new BaseResponse);
    response->family_ = words[0];
    response->version_ = words[1];
    response->kind_ = words[2];
    // Read as unsigned and then stored as signed, so 4294967295 becomes -1.
    response->sequence_ = static_cast<int32_t>(leadingDigits(words[3]));
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            continue;
        }
        TokenVector pieces(":", lines[i]);
        // A single non-empty line without a key and a value rejects the whole answer, not just
        // that line.
        if (pieces.size() < 2) {
            return nullptr;
        }
        const std::string& key = pieces[0];
        const std::string& value = pieces[1];
        // These four keys go to their own fields and not into headers_, so getHeadValue finds none
        // of them. When repeated, the last one counts, whereas for other keys emplace keeps the
        // first.
        if (key == "code") {
            response->code_ = decimal(value);
        } else if (key == "method") {
            response->method_ = value;
        } else if (key == "content-length") {
            response->contentLength_ = decimal(value);
        } else if (key == "content-type") {
            response->contentType_ = value;
        } else {
            response->headers_.emplace(key, value);
        }
    }
    response->body_ = std::move(body);
    response->rawBody_ = std::move(rawBody);
    return response;
}

// An absent header and one with an empty value look the same to the caller.
std::string BaseResponse::getHeadValue(const std::string& key) const {
    const auto it = headers_.find(key);
    return it != headers_.end() ? it->second : std::string();
}

// --- LoginResponse -----------------------------------------------------------------------------

LoginResponse::LoginResponse(const std::shared_ptr<BaseResponse>& parsed)
    : BaseResponse(*parsed, 0) {
    if (body().empty()) {
        return;
    }
    pugi::xml_document doc;
    if (!doc.load_string(body().c_str())) {
        return;
    }
    const pugi::xml_node login = doc.child("login");
    // Records whether the root element was there. The reads below run either way and give empty
    // strings without it.
    bodyLoaded_ = static_cast<bool>(login);
    imid = attribute(login, "imid");
    server_time = attribute(login, "server_time");
    firstuse = attribute(login, "firstuse");
    visible_ip = attribute(login, "visible_ip");
    priority = attribute(login, "priority");
    korvaer = attribute(login, "korvaer");
    korvaer_info = attribute(login, "korvaer_info");
    krsid = attribute(login, "krsid");
    ptoken = attribute(login, "ptoken");
    stoken = attribute(login, "stoken");
    sessionid = attribute(login, "sessionid");
    // The hint fields are filled for this code alone; for others they stay untouched even if the
    // body has them.
    if (code() == 404) {
        hint_url = attribute(login, "hint_url");
        fail_hint = attribute(login, "fail_hint");
    }
}

// --- LoginVerifyResponse -----------------------------------------------------------------------

LoginVerifyResponse::LoginVerifyResponse(const std::shared_ptr<BaseResponse>& parsed)
    : BaseResponse(*parsed, 0) {
    // Read from the parsed answer because the copied base has no headers, and before the body test
    // so that an answer without a body still delivers it.
    lid_type = parsed->getHeadValue("lid_type");
    if (body().empty()) {
        return;
    }
    pugi::xml_document doc;
    if (!doc.load_string(body().c_str())) {
        return;
    }
    const pugi::xml_node verify = doc.child("verify");
    v_url = attribute(verify, "v_url");
    v_time = attribute(verify, "v_time");
    v_period = attribute(verify, "v_period");
    v_code = attribute(verify, "v_code");
    PrintLog("\nlid_type:%s", lid_type.c_str());
    PrintLog("\nv_url:%s ", v_url.c_str());
    PrintLog("\nv_time:%s ", v_time.c_str());
    PrintLog("\nv_period:%s ", v_period.c_str());
    // A verification code is a one-time secret: its length only.
    PrintLog("\nv_code:(%zu chars) ", v_code.size());
}

// --- UserQueryResponse -------------------------------------------------------------------------

UserQueryResponse::UserQueryResponse(const std::shared_ptr<BaseResponse>& parsed)
    : BaseResponse(*parsed, 0) {
    if (body().empty()) {
        return;
    }
    pugi::xml_document doc;
    if (!doc.load_string(body().c_str())) {
        PrintLog("UserQueryResponse line %d", 35);
        return;
    }
    const pugi::xml_node user = doc.child("user");
    if (!user) {
        PrintLog("\nUserQueryResponse: user node NULL");
        return;
    }
    // A user element without an account child leaves the key empty, with no log line, unlike a
    // missing user element.
    key = attribute(user.child("account"), "key");
}

}  // namespace quenda::engine
