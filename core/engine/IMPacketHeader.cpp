#include "core/engine/IMPacketHeader.h"

#include <charconv>
#include <ostream>

namespace quenda::engine {
namespace {

// Whitespace of the text packet format: space, tab, LF, VT, FF and CR. Bytes of 0x80 and above
// never count, whatever the locale says.
bool isPacketSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool holdsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view trimPacketSpace(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isPacketSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isPacketSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

IMPacketHeader::IMPacketHeader(std::string family, int32_t kind, uint32_t seq, std::string version)
    : family_(std::move(family)), version_(std::move(version)), kind_(kind), seq_(seq) {}

int IMPacketHeader::setParam(const std::string& key, const std::string& value) {
    if (holdsLineBreak(key) || holdsLineBreak(value)) {
        return -1;
    }
    params_[key] = value;
    return 0;
}

std::string IMPacketHeader::getParam(const std::string& key) const {
    auto it = params_.find(key);
    return it == params_.end() ? std::string() : it->second;
}

int IMPacketHeader::insertParam(const std::string& key, const std::string& value) {
    if (holdsLineBreak(key) || holdsLineBreak(value)) {
        return -1;
    }
    return params_.emplace(key, value).second ? 0 : 1;
}

int IMPacketHeader::formatType(int32_t kind, std::string& out) {
    switch (kind) {
        case kKindRequest:
            out = "R";
            return 0;
        case kKindAcknowledge:
            out = "A";
            return 0;
        case kKindNotification:
            out = "N";
            return 0;
        default:
            return -1;
    }
}

int32_t IMPacketHeader::parseType(std::string_view text) {
    if (text == "R") {
        return kKindRequest;
    }
    if (text == "A") {
        return kKindAcknowledge;
    }
    if (text == "N") {
        return kKindNotification;
    }
    return kKindNone;
}

int IMPacketHeader::formatToString(std::string& out) const {
    out.clear();
    std::string kindLetter;
    // A header without a valid kind, or whose first line would break, is never written: the
    // peer would read it as another packet.
    if (formatType(kind_, kindLetter) != 0 || holdsLineBreak(family_) || holdsLineBreak(version_)) {
        return -1;
    }
    out.reserve(64 + params_.size() * 32);
    out.append(family_).append(" ").append(version_).append(" ").append(kindLetter);
    out.append(" ").append(value_to_string(seq_)).append("\r\n");
    for (const auto& [key, value] : params_) {
        out.append(key).append(":").append(value).append("\r\n");
    }
    return 0;
}

std::ostream& operator<<(std::ostream& out, const IMPacketHeader& header) {
    std::string text;
    if (header.formatToString(text) != 0) {
        out.setstate(std::ios_base::failbit);
        return out;
    }
    return out << text;
}

int IMPacketHeader::parse_first_line(std::string_view line) {
    size_t position = 0;
    std::string_view family;
    std::string_view version;
    std::string_view kind;
    std::string_view seq;
    if (!get_token(line, position, family) || !get_token(line, position, version) ||
        !get_token(line, position, kind) || !get_token(line, position, seq)) {
        return -1;
    }
    std::string kindText(kind);
    for (char& c : kindText) {
        c = asciiUpper(c);
    }
    int32_t parsedKind = parseType(kindText);
    if (parsedKind == kKindNone) {
        return -1;
    }
    // Leading digits make the number; anything after them is ignored.
    uint32_t parsedSeq = 0;
    auto [end, error] = std::from_chars(seq.data(), seq.data() + seq.size(), parsedSeq);
    if (error != std::errc() || end == seq.data()) {
        return -1;
    }
    family_.assign(family);
    version_.assign(version);
    kind_ = parsedKind;
    seq_ = parsedSeq;
    return 0;
}

int IMPacketHeader::parse(const char* data, size_t length, size_t& position) {
    position = 0;
    params_.clear();
    if (data == nullptr && length != 0) {
        return -1;
    }
    std::string_view line;
    position += get_line(data, length, line);
    if (parse_first_line(line) != 0) {
        return -1;
    }
    std::string key;
    std::string value;
    while (position < length) {
        position += get_line(data + position, length - position, line);
        if (line.empty()) {
            break;
        }
        if (parse_param_line(line, key, value) != 0 || insertParam(key, value) != 0) {
            return -1;
        }
    }
    return 0;
}

size_t get_line(const char* data, size_t length, std::string_view& line) {
    std::string_view rest(data, length);
    size_t lf = rest.find('\n');
    size_t consumed = lf == std::string_view::npos ? length : lf + 1;
    line = rest.substr(0, lf == std::string_view::npos ? length : lf);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return consumed;
}

bool get_token(std::string_view line, size_t& position, std::string_view& token) {
    size_t start = position;
    while (start < line.size() && isPacketSpace(line[start])) {
        ++start;
    }
    if (start >= line.size() || line[start] == '\0') {
        position = line.size();
        return false;
    }
    // The first byte belongs to the token whatever it is.
    size_t end = start + 1;
    while (end < line.size() && !isPacketSpace(line[end]) && line[end] != ':' &&
           line[end] != '\0') {
        ++end;
    }
    token = line.substr(start, end - start);
    position = end < line.size() ? end + 1 : end;
    return true;
}

int parse_param_line(std::string_view line, std::string& key, std::string& value) {
    size_t position = 0;
    std::string_view token;
    if (!get_token(line, position, token)) {
        return -1;
    }
    size_t keyEnd = static_cast<size_t>(token.data() + token.size() - line.data());
    size_t colon = line.find(':', keyEnd);
    if (colon == std::string_view::npos) {
        return -1;
    }
    key.assign(token);
    for (char& c : key) {
        c = asciiLower(c);
    }
    value.assign(trimPacketSpace(line.substr(colon + 1)));
    return 0;
}

std::string value_to_string(uint32_t value) {
    return std::to_string(value);
}
std::string value_to_string(uint64_t value) {
    return std::to_string(value);
}
std::string value_to_string(int32_t value) {
    return std::to_string(value);
}

}  // namespace quenda::engine
