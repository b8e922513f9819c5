/*
 * Turns header parameters, decimal text and XML bodies into values for the outbound converters,
 * and counts what was consumed so that strict mode can refuse leftovers. A converter starts the
 * envelope, takes parameters through a ParamReader, has parseXmlBody fill a document and walks its
 * elements through ElementReaders. The counters live in those readers, so finish has to come after
 * the last read on each of them. parseXmlBody runs xmlWithinDepth before TinyXML, because the
 * parser recurses with the nesting.
 */
#include "core/outbound/OutboundPacket.h"

#include <limits>

namespace quenda::engine {
namespace {

// White space as the classic locale's stream extraction skips it.
bool isStreamSpace(char c) {
    // A fixed set of bytes, unlike std::isspace, whose answer depends on the global locale and
    // which must not be given a negative char.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// The magnitude is gathered in the unsigned twin of T and the sign applied last, so no step can
// overflow a signed type.
template <typename T>
T string_to_value(std::string_view text) {
    using Unsigned = std::make_unsigned_t<T>;
    size_t at = 0;
    while (at < text.size() && isStreamSpace(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // The largest magnitude the type can take with this sign.
    Unsigned limit = std::numeric_limits<Unsigned>::max();
    if constexpr (std::is_signed_v<T>) {
        // For int32_t the limit is 2147483647, or 2147483648 after a minus, so "-2147483648" is
        // read exactly instead of counting as too small.
        limit = static_cast<Unsigned>(std::numeric_limits<T>::max()) + (negative ? 1U : 0U);
    }
    Unsigned magnitude = 0;
    bool digits = false;
    bool overflow = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        digits = true;
        auto digit = static_cast<Unsigned>(text[at] - '0');
        // This is magnitude * 10 + digit > limit, rearranged so that it cannot wrap. For uint32_t
        // at magnitude 429496729, digit 5 still fits (4294967290 / 10 = 429496729), while digit 6
        // gives 429496728 and marks the overflow.
        if (overflow || magnitude > (limit - digit) / 10) {
            overflow = true;
            continue;
        }
        magnitude = static_cast<Unsigned>(magnitude * 10 + digit);
    }
    if (!digits) {
        return 0;
    }
    // Overflow is settled before the sign is applied, so "-99999999999" read as uint32_t gives
    // 4294967295 and is not negated.
    if (overflow) {
        if constexpr (std::is_signed_v<T>) {
            return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        } else {
            return std::numeric_limits<T>::max();
        }
    }
    // Negation happens modulo the unsigned range: "-5" becomes 4294967291, which the cast to
    // int32_t turns into -5; as uint32_t, "-1" stays 4294967295.
    return static_cast<T>(negative ? static_cast<Unsigned>(Unsigned{0} - magnitude) : magnitude);
}

// The template body is visible only in this source, so a schema field of another integer type
// fails to link until its instantiation is added here.
template uint32_t string_to_value<uint32_t>(std::string_view text);
template uint64_t string_to_value<uint64_t>(std::string_view text);
template int32_t string_to_value<int32_t>(std::string_view text);

// Nothing is trimmed and no other spelling counts: "True" is true, while "1" and " true" are
// false.
bool string_to_bool(std::string_view text) {
    static constexpr std::string_view kTrue = "TRUE";
    if (text.size() != kTrue.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (asciiUpper(text[i]) != kTrue[i]) {
            return false;
        }
    }
    return true;
}

// Compares totals, not names. With method, content-length, uid and type in the header and only uid
// converted, 1 + 2 = 3 is below 4, so type is reported as left over.
bool is_convert_param_success(const IMPacketHeader& header, int converted) {
    const auto& params = header.params();
    int64_t accounted = converted;
    for (const char* key : {"method", "content-length", "content-type"}) {
        if (params.count(key) != 0) {
            ++accounted;
        }
    }
    return accounted >= static_cast<int64_t>(params.size());
}

// Siblings are compared by address, so an equal-looking element elsewhere in the document does not
// match.
int get_xml_element_index(const TiXmlElement* parent, const TiXmlElement* child) {
    if (parent == nullptr || child == nullptr) {
        return -1;
    }
    int index = 0;
    for (const TiXmlElement* e = parent->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement(), ++index) {
        if (e == child) {
            return index;
        }
    }
    return -1;
}

int get_child_element_count(const TiXmlElement* element) {
    int count = 0;
    if (element != nullptr) {
        for (const TiXmlElement* e = element->FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            ++count;
        }
    }
    return count;
}

int get_attribute_count(const TiXmlElement* element) {
    int count = 0;
    if (element != nullptr) {
        for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
            ++count;
        }
    }
    return count;
}

// Counts each successful call, not each distinct key, so a converter should take a key once: a
// second take would stand in for a parameter nobody read.
const std::string* ParamReader::take(const char* key) {
    const std::string* value = header_.findParam(key);
    if (value != nullptr) {
        ++converted_;
    }
    return value;
}

int ParamReader::finish(bool strict) const {
    if (strict && !is_convert_param_success(header_, converted_)) {
        return kOutboundExtraParam;
    }
    return kOutboundOk;
}

const char* ElementReader::attribute(const char* name) {
    // The walk of TiXmlElement::Attribute, with the first byte compared before the rest.
    for (const TiXmlAttribute* a = element_.FirstAttribute(); a != nullptr; a = a->Next()) {
        const std::string& candidate = a->NameTStr();
        // The emptiness test must come first, as front() is undefined on an empty string. The
        // pointer returned below refers to the attribute's own storage and lives no longer than
        // the document.
        if (!candidate.empty() && candidate.front() == name[0] && candidate == name) {
            ++attributes_;
            return a->Value();
        }
    }
    return nullptr;
}

// Counts one child even when several share the name, so in strict mode a second one makes finish
// fail; repeated children belong in forEachChild.
const TiXmlElement* ElementReader::child(const char* name) {
    const TiXmlElement* found = element_.FirstChildElement(name);
    if (found != nullptr) {
        ++children_;
    }
    return found;
}

// Demands exact equality, so reading the same attribute twice fails just like leaving one out. It
// covers this element alone; each nested element needs a reader and a finish of its own.
int ElementReader::finish(bool strict) const {
    if (!strict) {
        return kOutboundOk;
    }
    if (get_child_element_count(&element_) != children_) {
        return kOutboundExtraChild;
    }
    if (get_attribute_count(&element_) != attributes_) {
        return kOutboundExtraAttribute;
    }
    return kOutboundOk;
}

bool xmlWithinDepth(std::string_view text, size_t maxDepth) {
    size_t depth = 0;
    size_t at = 0;
    // Moves `at` past the next `end`, or to the end of the text.
    auto skipPast = [&text, &at](std::string_view end) {
        const size_t found = text.find(end, at);
        at = found == std::string_view::npos ? text.size() : found + end.size();
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        // Comments and CDATA must be tested before the plain "<!" branch, since both begin with
        // those two bytes. Stepping over the whole opener first keeps its own dashes from being
        // taken for part of the end mark.
        if (rest.starts_with("<!--")) {
            at += 4;
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at += 9;
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            at += 2;
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            // A declaration; its internal subset in brackets may hold '>'.
            size_t brackets = 0;
            for (++at; at < text.size(); ++at) {
                const char c = text[at];
                if (c == '[') {
                    ++brackets;
                } else if (c == ']' && brackets > 0) {
                    --brackets;
                } else if (c == '>' && brackets == 0) {
                    break;
                }
            }
            // Without a closing '>' this leaves `at` one past the size; find then returns npos and
            // the loop ends.
            ++at;
        } else if (rest.starts_with("</")) {
            // A stray end tag must not wrap the unsigned depth, or the elements after it would be
            // counted too low.
            if (depth > 0) {
                --depth;
            }
            at += 2;
            skipPast(">");
        } else {
            // A start tag: quoted values may hold '>'; "/>" closes it at once.
            char quote = 0;
            char last = 0;
            for (++at; at < text.size(); ++at) {
                const char c = text[at];
                if (quote != 0) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                last = c;
            }
            ++at;
            // `last` is the byte just before '>'. A slash there opens no level, but a slash inside
            // a quoted value does not count, because the closing quote follows it. With maxDepth
            // 2, a third element opened inside two open ones makes depth 3 and stops the scan.
            if (last != '/' && ++depth > maxDepth) {
                return false;
            }
        }
    }
    return true;
}

int parseXmlBody(const char* body, int32_t length, TiXmlDocument& document) {
    // Has to precede the casts to size_t below, where -1 would become an enormous length.
    if (length < 0) {
        return kOutboundNegativeLength;
    }
    if (length == 0 || body == nullptr) {
        return kOutboundOk;
    }
    if (!xmlWithinDepth(std::string_view(body, static_cast<size_t>(length)))) {
        return kOutboundTooDeep;
    }
    // The parser reads up to a NUL: hand it exactly the body, never the bytes behind it.
    // In UTF-8 mode it steps over a whole multi-byte character at once, so a lead byte among
    // the last bytes of the body would take it past a single terminating NUL into the heap
    // behind it; the extra NULs stop it wherever such a step lands.
    constexpr size_t kLongestCharacterStep = 4;
    std::string text;
    text.reserve(static_cast<size_t>(length) + kLongestCharacterStep);
    text.assign(body, static_cast<size_t>(length));
    text.append(kLongestCharacterStep, '\0');
    // No row and column bookkeeping: nothing reads them, and it walks every byte once more.
    document.SetTabSize(0);
    // TinyXML copies names and values into its nodes, so `text` may go away on return while the
    // document stays usable.
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // A document needs one element; comments or declarations alone are no XML body.
    if (document.Error() || document.RootElement() == nullptr) {
        return kOutboundBadXml;
    }
    return kXmlParsed;
}

void startEnvelope(const IMPacketHeader& header, schema::KRIMProtocol& envelope,
                   schema::KRIMProtocol::FamilyType family) {
    envelope.set_family_type(family);
    envelope.set_seq_id(header.seq());
    envelope.set_version(header.version());
}

schema::FamilyMsg* startMsgEnvelope(const IMPacketHeader& header, schema::KRIMProtocol& envelope,
                                    schema::FamilyMsg::MethodType method) {
    startEnvelope(header, envelope, schema::KRIMProtocol::MSG);
    // The mutable call creates the family, so it is present even if the converter fills nothing
    // else. The envelope owns it; the returned pointer must not outlive the envelope.
    schema::FamilyMsg* family = envelope.mutable_family_msg();
    family->set_method_type(method);
    return family;
}

}  // namespace quenda::engine
