/*
 * Turns loosely typed JSON replies into plain fields. A member is looked up with publicMember,
 * which gives null instead of failing; changeToString reduces it to text, and the integer and flag
 * readers parse that text, so 7, "7" and " 7" read alike. The contact, list and search objects
 * fill themselves this way, and a missing field ends as "", 0 or false rather than as an error.
 * Profile and menu stay JSON, copied so that they outlive the reply.
 */
#include "model/publicaccount/PublicAccountRecords.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace quenda {

namespace {

// The equal lengths let one index serve both texts. Characters pass through unsigned char because
// std::tolower is undefined for negative values other than EOF.
bool equalsIgnoringCase(const std::string& text, std::string_view other) {
    if (text.size() != other.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(other[i]))) {
            return false;
        }
    }
    return true;
}

// Skips white space, takes one optional sign, then reads digits up to the first other character: "
// -12.7" gives -12, while "abc" and "" give 0. Values out of range stop at the nearest int64_t
// limit instead of wrapping.
int64_t leadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before the multiplication, since value * 10 + digit could already have wrapped
        // past UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) {
            return negative ? INT64_MIN : INT64_MAX;  // saturate like the platform's reader
        }
        value = value * 10 + digit;
    }
    if (negative) {
        // The negative side reaches one further: a magnitude of 2^63 is still valid and becomes
        // INT64_MIN. The negation is unsigned because that magnitude does not fit a signed value.
        return value > static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                            : static_cast<int64_t>(0 - value);
    }
    return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

// A missing member and a JSON null both become a null pointer, so holders need one test only.
JsonValuePtr copyOf(const nlohmann::json* value) {
    if (value == nullptr || value->is_null()) {
        return nullptr;
    }
    return std::make_shared<const nlohmann::json>(*value);
}

std::vector<ZUPContactObjPtr> contactsOf(const nlohmann::json& result) {
    std::vector<ZUPContactObjPtr> contacts;
    const auto* list = publicMember(result, "contacts");
    if (list != nullptr && list->is_array()) {
        // An element that is not an object still gives a contact, with empty and zero fields, so
        // the count matches the received list.
        for (const auto& element : *list) {
            contacts.push_back(std::make_shared<ZUPContactObj>(element));
        }
    }
    return contacts;
}

}  // namespace

std::string changeToString(const nlohmann::json* value) {
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? "1" : "0";
    }
    if (value->is_number()) {
        return value->dump();
    }
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        return equalsIgnoringCase(text, "(null)") ? std::string() : text;
    }
    return {};
}

bool stringIsNil(const nlohmann::json* value) {
    return value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty();
}

int64_t publicIntegerValue(const nlohmann::json* value) {
    return leadingInteger(changeToString(value));
}

bool publicFlagValue(const nlohmann::json* value) {
    const std::string text = changeToString(value);
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i < text.size()) {
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        // Letters are tested first because leadingInteger gives 0 for "yes" and "true". Thus " Y"
        // and "2" are true, "no" and "0" false.
        if (first == 'Y' || first == 'T') {
            return true;
        }
    }
    return leadingInteger(text) != 0;
}

std::vector<std::string> splitPublicText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept: "a,,b" gives "a", "" and "b", and a trailing separator adds an empty
    // last part. Callers that test the number of parts count these too.
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// The result points into the object, so it must not be used after that object is destroyed or
// changed.
const nlohmann::json* publicMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

nlohmann::json ZUIMSEnterpriseServiceListParameters::parameters() const {
    // Set up as an object so that a request with no field present gives {} rather than null.
    nlohmann::json out = nlohmann::json::object();
    if (result_type)
        out["result_type"] = *result_type;
    if (page_size)
        out["page_size"] = *page_size;
    if (current_page)
        out["current_page"] = *current_page;
    if (md5)
        out["md5"] = *md5;
    return out;
}

void ZUPContactObj::initWithPContactInfo(const nlohmann::json& info) {
    auto text = [&](const char* key) { return changeToString(publicMember(info, key)); };
    auto integer = [&](const char* key) { return publicIntegerValue(publicMember(info, key)); };
    puid = integer("puid");
    last_update_time = integer("last_update_time");
    name = text("name");
    desc = text("description");
    const auto* pic = publicMember(info, "pic_url");
    // Kept apart from pic_url, whose text is "" both for a missing address and for an empty one.
    hasPicUrl = pic != nullptr && !pic->is_null();
    pic_url = text("pic_url");
    verify_info = text("verify_info");
    block = static_cast<int32_t>(integer("block"));
    order = integer("order");
    func = integer("func");
    profile = copyOf(publicMember(info, "profile"));
    menu = copyOf(publicMember(info, "menu"));
    panelUrl = text("panel_url");
    panelWidth = integer("panel_width");
    followed = publicFlagValue(publicMember(info, "followed"));
}

ZUPListResultObj::ZUPListResultObj(const nlohmann::json& result)
    : result_type(static_cast<uint32_t>(publicIntegerValue(publicMember(result, "result_type")))),
      page_size(static_cast<uint32_t>(publicIntegerValue(publicMember(result, "page_size")))),
      current_page(static_cast<uint32_t>(publicIntegerValue(publicMember(result, "current_page")))),
      contacts(contactsOf(result)) {}

ZUPSearchObj::ZUPSearchObj(const nlohmann::json& result)
    : code(static_cast<uint32_t>(publicIntegerValue(publicMember(result, "code")))),
      contacts(contactsOf(result)) {}

}  // namespace quenda
