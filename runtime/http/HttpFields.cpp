/*
 * Compares and checks header names and values, and writes headers, URLs and bodies in a form for
 * logs. Headers, query parameters, JSON keys and form fields are all judged by isSensitiveName, so
 * a change there reaches every one of them. No state is kept between calls.
 */
#include "runtime/http/HttpFields.h"

#include <algorithm>
#include <array>

namespace quenda {
namespace {

// Folds only A to Z, so unlike std::tolower the result does not depend on the locale.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

constexpr std::string_view kRedacted = "<redacted>";

bool isSensitive(std::string_view name);

// "a=1&token=2" with the values of sensitive names redacted.
std::string redactedPairs(std::string_view params) {
    std::string out;
    out.reserve(params.size());
    size_t pos = 0;
    while (pos <= params.size()) {
        size_t amp = params.find('&', pos);
        if (amp == std::string_view::npos) {
            amp = params.size();
        }
        const std::string_view pair = params.substr(pos, amp - pos);
        const size_t eq = pair.find('=');
        // Only the first "=" splits the pair, so "token=a=b" becomes "token=<redacted>". A pair
        // without "=" is copied whole.
        if (eq != std::string_view::npos && isSensitive(pair.substr(0, eq))) {
            out.append(pair.substr(0, eq + 1)).append(kRedacted);
        } else {
            out.append(pair);
        }
        // The last pair has no "&" after it; pos then becomes size + 1 and ends the loop.
        if (amp < params.size()) {
            out.push_back('&');
        }
        pos = amp + 1;
    }
    return out;
}

bool isSensitive(std::string_view name) {
    return HttpFields::isSensitiveName(name);
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    // A map takes two names as one key when neither is less, so "Cookie" and "cookie" share an
    // entry.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

namespace HttpFields {

bool isValidName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, a byte from 0x80 up would be negative without the cast and be
        // refused as a control character.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == ':';
    });
}

bool isValidValue(std::string_view value) {
    // The length 3 is needed: without it the view would end before the NUL and not search for it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isSensitiveName(std::string_view name) {
    const std::string n = lowered(name);
    // The passport's session id (krsid, KRSID, ZUKRSID), its verify-code handle, the
    // signature of a signed address, and what holds one of them.
    static constexpr std::array<std::string_view, 11> kParts = {
        "cookie", "auth",       "token", "session",  "ticket", "passw",
        "secret", "credential", "krsid", "vcodestr", "zusign"};
    // A part matches anywhere in the name, so "author" is sensitive through "auth". The parts must
    // be lower case, as the name has been lowered. "key" counts only at the end: "api_key"
    // matches, "keyboard" does not.
    for (std::string_view part : kParts) {
        if (n.find(part) != std::string::npos) {
            return true;
        }
    }
    // A form's or a link's signature ("sig=").
    return n == "sig" || endsWith(n, "key");
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string redactedValue(std::string_view name, std::string_view value) {
    if (!isSensitiveName(name)) {
        return std::string(value);
    }
    // Keeps the length, so a log still tells an empty value from a filled one; URLs and bodies get
    // the fixed text without it.
    return "<redacted " + std::to_string(value.size()) + " bytes>";
}

HeaderFields redacted(const HeaderFields& fields) {
    HeaderFields out;
    for (const auto& [name, value] : fields) {
        out.emplace(name, redactedValue(name, value));
    }
    return out;
}

std::string redactedURL(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    // User information ("user:password@") before the host.
    size_t start = 0;
    if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        const size_t authority = scheme + 3;
        const size_t authorityEnd = url.find_first_of("/?#", authority);
        const std::string_view host = url.substr(authority, authorityEnd == std::string_view::npos
                                                                ? std::string_view::npos
                                                                : authorityEnd - authority);
        out.append(url.substr(0, authority));
        // The last "@" ends the user information, since a password may hold one too: "u:p@ss@host"
        // becomes "<redacted>@host".
        if (const size_t at = host.rfind('@'); at != std::string_view::npos) {
            out.append(kRedacted).append(host.substr(at));
        } else {
            out.append(host);
        }
        start = authority + host.size();
    }
    // The search starts after the host. Without a "?" the rest is copied as it stands.
    const size_t query = url.find('?', start);
    if (query == std::string_view::npos) {
        out.append(url.substr(start));
        return out;
    }
    const size_t fragment = url.find('#', query);
    out.append(url.substr(start, query + 1 - start));
    // Takes the text between "?" and "#", or up to the end: "/x?token=2&a=1#top" becomes
    // "/x?token=<redacted>&a=1#top".
    out.append(redactedPairs(url.substr(query + 1, fragment == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : fragment - query - 1)));
    if (fragment != std::string_view::npos) {
        out.append(url.substr(fragment));
    }
    return out;
}

// Walks the text once and takes each string literal as a possible key, without parsing the JSON.
// {"token": "ab"} becomes {"token": "<redacted>"}.
std::string redactedBody(std::string_view text) {
    const size_t n = text.size();
    // The end of the string literal that opens at `open` (at its closing quote, or n).
    auto literalEnd = [&](size_t open) {
        size_t j = open + 1;
        while (j < n && text[j] != '"') {
            // Skips a backslash with the character after it, so an escaped quote does not end the
            // literal. In a text cut right after a backslash j passes n, hence the min below.
            j += text[j] == '\\' ? 2 : 1;
        }
        return std::min(j, n);
    };
    auto skipBlanks = [&](size_t k) {
        while (k < n && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) {
            ++k;
        }
        return k;
    };
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        const size_t keyEnd = literalEnd(i);
        const std::string_view key = text.substr(i + 1, keyEnd - i - 1);
        const size_t afterKey = std::min(keyEnd + 1, n);
        out.append(text.substr(i, afterKey - i));
        i = afterKey;
        size_t k = skipBlanks(i);
        // Without a colon the literal was a value or an array element. It is already copied, and
        // the scan goes on behind it.
        if (k >= n || text[k] != ':') {
            continue;
        }
        k = skipBlanks(k + 1);
        // i still stands right after the key, so the colon and the value are copied by the next
        // rounds, where nested objects are scanned too.
        if (k >= n || text[k] != '"' || !isSensitiveName(key)) {
            continue;
        }
        out.append(text.substr(i, k + 1 - i)).append(kRedacted);
        const size_t valueEnd = literalEnd(k);
        // A value cut off before its closing quote gets none in the output either.
        if (valueEnd < n) {
            out.push_back('"');
        }
        i = std::min(valueEnd + 1, n);
    }
    // Text that does not open like JSON but holds "=" is taken as form fields. The scan above
    // leaves form text without quotes unchanged.
    if (!out.empty() && out.front() != '{' && out.front() != '[' &&
        out.find('=') != std::string::npos) {
        return redactedPairs(out);
    }
    return out;
}

// Writes values as they are, so fields bound for a log go through redacted() first. No fields give
// "{}".
std::string describe(const HeaderFields& fields) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) {
            out.append(", ");
        }
        first = false;
        out.append(name).append(": ").append(value);
    }
    out.append("}");
    return out;
}

}  // namespace HttpFields
}  // namespace quenda
