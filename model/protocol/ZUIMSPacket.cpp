/*
 * Builds, parses and filters the text packets of the protocol. On the way out, addCmdLine sets the
 * first line, the add functions append finished "Name:Value" strings to headers, addTextContent
 * stores the filtered body, and getPacketBuffer joins them with CR LF. On the way in,
 * parseFromBuffer checks the first line, finds Content-Length, has buildHeaders collect the header
 * lines and copies the declared number of body bytes. Header values stay text; the getters search
 * the list and convert at each call.
 */
#include "model/protocol/ZUIMSPacket.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace quenda {

namespace {

constexpr std::string_view kCrlf = "\r\n";

// ASCII only, whatever the process locale: names and values of the protocol are ASCII, and a
// locale's table lookup per character is most of the cost of reading a packet's headers.
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Position of `needle` in `hay` from `from`, ignoring ASCII case; npos when absent.
size_t findIgnoringCase(std::string_view hay, std::string_view needle, size_t from = 0) {
    if (needle.empty() || hay.size() < needle.size()) {
        return std::string_view::npos;
    }
    const char first = lower(needle.front());
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        // Comparing the first character spares the full comparison where it cannot match.
        if (lower(hay[i]) == first && equalsIgnoringCase(hay.substr(i, needle.size()), needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isTrimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isTrimmed(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool validName(std::string_view name) {
    // The explicit length 3 puts the NUL into the search set; a plain literal would end before it.
    // A CR LF in a name would split the header line in two.
    return !name.empty() &&
           name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string withoutLineBreaks(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // The characters are removed, not replaced by a space: "a", CR, LF, "b" becomes "ab".
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') {
            out.push_back(c);
        }
    }
    return out;
}

// One UTF-8 sequence at `i`: the code point and its length, or length 0 for invalid bytes.
std::pair<uint32_t, size_t> decodeUtf8(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return {b0, 1};
    }
    size_t n = 0;
    uint32_t cp = 0;
    // The smallest code point that needs this many bytes; a lower result is an overlong form. C0
    // 80 decodes to 0, below 0x80, and is rejected.
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of the text is invalid, and the check keeps the loop below
    // inside it.
    if (i + n > s.size()) {
        return {0, 0};
    }
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return {0, 0};
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {0, 0};
    }
    return {cp, n};
}

// DEL and the controls from 0x80 to 0x9F fall between the ranges and are dropped. There is no
// upper bound because decodeUtf8 lets nothing above 0x10FFFF through.
bool keptCodePoint(uint32_t cp) {
    return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E) ||
           (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Fields of the first line: runs of bytes up to a space, CR or LF; only spaces separate.
bool fetchField(const uint8_t* data, size_t length, size_t start, size_t& begin, size_t& end) {
    size_t i = start;
    while (i < length && data[i] == ' ') {
        ++i;
    }
    begin = i;
    while (i < length && data[i] != ' ' && data[i] != '\r' && data[i] != '\n') {
        ++i;
    }
    end = i;
    // Empty when the scan stands at CR, LF or the end, so a field is never taken from the next
    // line.
    return end > begin;
}

}  // namespace

// 0x10001 gives "1.1", 0x10002 gives "2.1" and 4 gives "4.0".
std::string versionText(uint32_t version) {
    return std::to_string(version & 0xFFFF) + "." + std::to_string(version >> 16);
}

namespace PacketNumbers {

// Stops at the first character that is not a digit: " -12ab" gives -12 and "abc" gives 0.
int64_t leadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that the smallest value fits; saturate on overflow.
    int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        const int digit = text[i] - '0';
        // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 the
        // digit 8 still gives the smallest value, while 9 makes the limit -922337203685477579 and
        // stops the loop.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (overflow) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    if (!negative) {
        // The smallest value has no positive counterpart, so "9223372036854775808" saturates to
        // 9223372036854775807.
        return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                            : -value;
    }
    return value;
}

// Leading zeros are skipped so that the first other character decides: "+007" is true, "000" and
// "false" are false.
bool boolValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    while (i < text.size() && text[i] == '0') {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace PacketNumbers

namespace {
// Clamps rather than wraps: 4294967296 becomes 2147483647, where a plain cast would give 0.
int32_t toInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}
}  // namespace

ZUIMSPacket::ZUIMSPacket() {
    headers.reserve(2);
}

void ZUIMSPacket::addCmdLine(std::string_view cmd, uint32_t seq, bool isAck, uint32_t ver) {
    wsCmd = std::string(cmd);
    wsVersion = versionText(ver);
    bAck = isAck;
    iSeq = seq;
    // The number is written signed: sequence 4294967295 goes out as "-1", which parseFromBuffer
    // reads back as 4294967295.
    wsFirstLine = wsCmd + " " + wsVersion + " " + (isAck ? "A" : "R") + " " +
                  std::to_string(static_cast<int32_t>(seq));
}

bool ZUIMSPacket::addHeader(std::string_view name, std::string_view value) {
    if (!validName(name) || value.empty()) {
        return false;
    }
    headers.push_back(std::string(name) + ":" + withoutLineBreaks(value));
    return true;
}

bool ZUIMSPacket::addHeaderValueCanbeNull(std::string_view name, std::string_view value) {
    if (!validName(name)) {
        return false;
    }
    // addHeader would refuse the empty value, so the bare line is written here.
    if (value.empty()) {
        headers.push_back(std::string(name) + ":");
        return true;
    }
    return addHeader(name, value);
}

bool ZUIMSPacket::addIntHeader(std::string_view name, uint32_t value) {
    if (!validName(name)) {
        return false;
    }
    headers.push_back(std::string(name) + ":" + std::to_string(value));
    return true;
}

bool ZUIMSPacket::addLonglongHeader(std::string_view name, int64_t value) {
    if (!validName(name)) {
        return false;
    }
    headers.push_back(std::string(name) + ":" + std::to_string(value));
    return true;
}

bool ZUIMSPacket::addTextContent(std::string_view text) {
    // Without text nothing is added, not even Content-Length.
    if (text.empty()) {
        return false;
    }
    const std::string filtered = filterXML(text);
    pContent.assign(filtered.begin(), filtered.end());
    bodyContent = filtered;
    // Counts the bytes after filtering, which are the ones getPacketBuffer writes; parseFromBuffer
    // cuts the body by this number.
    addIntHeader("Content-Length", static_cast<uint32_t>(filtered.size()));
    addHeader("Content-Type", "text");
    return endHeader();
}

std::string ZUIMSPacket::getPacketHeadBuffer() const {
    std::string out = wsFirstLine;
    out += kCrlf;
    for (const auto& header : headers) {
        out += header;
        out += kCrlf;
    }
    return out;
}

std::string ZUIMSPacket::getPacketBuffer() const {
    std::string out = getPacketHeadBuffer();
    // The empty line is written with or without a body. When there is a Content-Length,
    // parseFromBuffer needs it to find where the body starts.
    out += kCrlf;
    out.append(reinterpret_cast<const char*>(pContent.data()), pContent.size());
    return out;
}

// The outputs are written only once every check has passed, so a refused line leaves them as they
// were. "query 1.1 R 7" with its CR LF gives cmd "query", version "1.1", isAck false and seq 7.
bool ZUIMSPacket::getKeyAttribute_NoParse(const uint8_t* data, int64_t length, int32_t& seq,
                                          std::string& version, std::string& cmd, bool& isAck) {
    if (data == nullptr || length <= 0) {
        return false;
    }
    const auto size = static_cast<size_t>(length);
    // A CR LF must come before any NUL and before the last byte.
    size_t lineEnd = std::string::npos;
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] == 0) {
            return false;
        }
        if (data[i] == '\r' && data[i + 1] == '\n') {
            lineEnd = i;
            break;
        }
    }
    if (lineEnd == std::string::npos) {
        return false;
    }
    size_t begin[4];
    size_t end[4];
    size_t from = 0;
    for (int f = 0; f < 4; ++f) {
        // Fewer than four fields end here, as fetchField finds nothing once it meets CR or LF. A
        // field of 30 bytes passes, one of 31 fails.
        if (!fetchField(data, size, from, begin[f], end[f]) ||
            end[f] - begin[f] > kMaxFieldLength) {
            return false;
        }
        from = end[f];
    }
    // Only the first byte of the third field counts, in either case.
    switch (data[begin[2]]) {
        case 'A':
        case 'a':
            isAck = true;
            break;
        case 'R':
        case 'r':
        case 'N':
        case 'n':
            isAck = false;
            break;
        default:
            return false;
    }
    auto text = [&](int f) {
        return std::string(reinterpret_cast<const char*>(data + begin[f]), end[f] - begin[f]);
    };
    seq = toInt32(PacketNumbers::leadingInteger(text(3)));
    cmd = text(0);
    version = text(1);
    return true;
}

bool ZUIMSPacket::buildHeaders(const uint8_t* data, size_t length) {
    if (data == nullptr) {
        return false;
    }
    const std::string_view block(reinterpret_cast<const char*>(data), length);
    size_t pos = 0;
    while (pos < block.size()) {
        const size_t end = block.find(kCrlf, pos);
        if (end == std::string_view::npos) {
            break;  // a last fragment without CR LF is dropped
        }
        if (end == pos) {
            break;  // the empty line ends the header block
        }
        const std::string_view line = block.substr(pos, end - pos);
        // A line holding bytes that are not valid UTF-8 is left out, and reading goes on with the
        // next line.
        bool valid = true;
        for (size_t i = 0; i < line.size() && valid;) {
            const auto [cp, n] = decodeUtf8(line, i);
            valid = n != 0;
            i += n == 0 ? 1 : n;
        }
        if (valid) {
            headers.emplace_back(line);
        }
        pos = end + kCrlf.size();
    }
    return true;
}

bool ZUIMSPacket::parseFromBuffer(const uint8_t* data, int64_t length) {
    if (data == nullptr || length <= 0 || length > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    const auto size = static_cast<size_t>(length);
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t firstEnd = all.find(kCrlf);
    if (firstEnd == std::string_view::npos) {
        return false;
    }
    wsFirstLine = std::string(all.substr(0, firstEnd));
    int32_t seq = 0;
    std::string version;
    std::string cmd;
    bool ack = false;
    if (!getKeyAttribute_NoParse(data, length, seq, version, cmd, ack)) {
        return false;
    }
    wsVersion = version;
    wsCmd = cmd;
    bAck = ack;
    iSeq = static_cast<uint32_t>(seq);

    // Suppose the rest is "Code:200", CR LF, "Content-Length:2", CR LF, CR LF, "hi". The name is
    // found at 10, its value at 25 and the empty line's search hits at 26, so the header block is
    // 30 long and exactly the 2 declared bytes remain.
    const size_t restStart = firstEnd + kCrlf.size();
    const std::string_view rest = all.substr(restStart);
    constexpr std::string_view kLengthName = "Content-Length:";
    const size_t at = findIgnoringCase(rest, kLengthName);
    // Without Content-Length no body is taken: buildHeaders stops at the empty line and later
    // bytes are ignored.
    if (at == std::string_view::npos) {
        return buildHeaders(data + restStart, rest.size());
    }
    size_t v = at + kLengthName.size();
    while (v < rest.size() && rest[v] == ' ') {
        ++v;
    }
    size_t valueEnd = v;
    while (valueEnd < rest.size() && rest[valueEnd] != '\r' && rest[valueEnd] != '\0') {
        ++valueEnd;
    }
    if (valueEnd - v > kMaxFieldLength) {
        return false;
    }
    const int64_t declared = PacketNumbers::leadingInteger(rest.substr(v, valueEnd - v));
    // A body is shorter than the packet that carries it, so a larger claim fails before the search
    // below.
    if (declared >= length) {
        return false;
    }
    // Starts at the end of the value, so an empty line directly behind Content-Length is found
    // too.
    const size_t blank = rest.find("\r\n\r\n", valueEnd);
    if (blank == std::string_view::npos) {
        return false;
    }
    // The 4 counts the line end of the last header and the empty line.
    const size_t headerBlockLength = blank + 4;
    // The body must lie inside the received bytes.
    if (declared > 0 && static_cast<uint64_t>(declared) > rest.size() - headerBlockLength) {
        return false;
    }
    if (!buildHeaders(data + restStart, headerBlockLength)) {
        return false;
    }
    pContent.clear();
    bodyContent.reset();
    // Zero and negative lengths leave the packet without a body. The range check above skips them,
    // because a negative value cast to unsigned would look huge.
    if (declared >= 1) {
        const uint8_t* body = data + restStart + headerBlockLength;
        pContent.assign(body, body + declared);
        bodyContent =
            std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(declared));
    }
    return true;
}

namespace {

// The trimmed value of the first header line whose name matches ignoring case, as a view into
// the line: the numeric reads take no copy.
std::optional<std::string_view> headerValue(const std::vector<std::string>& headers,
                                            std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    for (const auto& line : headers) {
        // The size test keeps the index in range, and the colon right after the name stops "From"
        // from matching "From-Id:5". A line "Name:" matches with an empty value.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            equalsIgnoringCase(std::string_view(line).substr(0, name.size()), name)) {
            // The view stays valid only while headers is unchanged.
            return trim(std::string_view(line).substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ZUIMSPacket::getHeader(std::string_view name) const {
    const auto value = headerValue(headers, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

bool ZUIMSPacket::getHeader(std::string_view name, int32_t& value) const {
    const auto text = headerValue(headers, name);
    // An absent header leaves value as the caller set it.
    if (!text) {
        return false;
    }
    value = toInt32(PacketNumbers::leadingInteger(*text));
    return true;
}

int32_t ZUIMSPacket::getIntHeader(std::string_view name, int32_t defaultValue) const {
    const auto text = headerValue(headers, name);
    // The default applies only to an absent header; an empty or non-numeric value reads 0, and
    // "3000000000" becomes 2147483647.
    return text ? toInt32(PacketNumbers::leadingInteger(*text)) : defaultValue;
}

int64_t ZUIMSPacket::getLonglongHeader(std::string_view name, int64_t defaultValue) const {
    const auto text = headerValue(headers, name);
    return text ? PacketNumbers::leadingInteger(*text) : defaultValue;
}

bool ZUIMSPacket::getBoolHeader(std::string_view name, bool defaultValue) const {
    const auto text = headerValue(headers, name);
    return text ? PacketNumbers::boolValue(*text) : defaultValue;
}

std::string ZUIMSPacket::getStringHeader(std::string_view name,
                                         std::string_view defaultValue) const {
    const auto text = getHeader(name);
    return text ? *text : std::string(defaultValue);
}

int32_t ZUIMSPacket::getResponseCode() const {
    // -1 means no Code header at all; a Code without digits reads 0.
    return getIntHeader("Code", -1);
}

int64_t ZUIMSPacket::getSourceI() const {
    return getLonglongHeader("From", 0);
}

std::optional<std::string> ZUIMSPacket::getCmd() const {
    return wsCmd.empty() ? std::nullopt : std::optional<std::string>(wsCmd);
}

std::optional<std::string> ZUIMSPacket::getVersion() const {
    return wsVersion.empty() ? std::nullopt : std::optional<std::string>(wsVersion);
}

bool ZUIMSPacket::isBinaryPacket() const {
    // A packet without this header counts as text.
    const auto value = getHeader("content-type");
    return value && equalsIgnoringCase(*value, "binary");
}

bool ZUIMSPacket::hasHeaderLine(std::string_view line) const {
    // Exact and case-sensitive, including any spaces kept after the colon.
    return std::find(headers.begin(), headers.end(), line) != headers.end();
}

std::optional<std::string> ZUIMSPacket::getTextContent() const {
    if (pContent.empty()) {
        return std::nullopt;
    }
    const std::string_view raw(reinterpret_cast<const char*>(pContent.data()), pContent.size());
    if (isBinaryPacket()) {
        // Binary bodies are handed over as they are.
        return std::string(raw);
    }
    // bodyContent is unset when only pContent was filled, and then the raw bytes are filtered
    // instead.
    return filterXML(bodyContent ? std::string_view(*bodyContent) : raw);
}

// Works in two passes: the first drops unwanted characters and invalid bytes, the second rewrites
// character references in what is left. "a&#x09;b&#x1F;c" becomes "a", four spaces, then "bc".
std::string ZUIMSPacket::filterXML(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // A run of kept ASCII characters goes over in one piece.
        size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80 &&
               keptCodePoint(static_cast<unsigned char>(text[run]))) {
            ++run;
        }
        if (run > i) {
            kept.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        const auto [cp, n] = decodeUtf8(text, i);
        if (n == 0) {
            // Skipping a single byte lets decoding resume at the next valid start.
            ++i;
            continue;
        }
        if (keptCodePoint(cp)) {
            kept.append(text.substr(i, n));
        }
        i += n;
    }
    if (kept.find('&') == std::string::npos) {
        return kept;  // no character reference to rewrite
    }
    std::string out;
    out.reserve(kept.size());
    for (size_t i = 0; i < kept.size();) {
        // The references handled here are six characters long, so the i + 6 test covers the
        // accesses below.
        if (kept[i] == '&' && i + 6 <= kept.size() && kept[i + 1] == '#' &&
            lower(kept[i + 2]) == 'x') {
            const std::string_view ref = std::string_view(kept).substr(i, 6);
            if (equalsIgnoringCase(ref, "&#x0a;")) {
                out.push_back('\n');
                i += 6;
                continue;
            }
            if (equalsIgnoringCase(ref, "&#x09;")) {
                out.append("    ");
                i += 6;
                continue;
            }
            // Any other control from 00 to 1F, such as "&#x0d;", is removed; "&#x20;" fails this
            // test and is copied as it stands.
            if ((ref[3] == '0' || ref[3] == '1') && isHex(ref[4]) && ref[5] == ';') {
                i += 6;
                continue;
            }
        }
        out.push_back(kept[i]);
        ++i;
    }
    return out;
}

}  // namespace quenda
