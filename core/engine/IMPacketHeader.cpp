/*
 * Reads and writes the header of a text packet: a first line of family, version, kind letter and
 * sequence number, then one "key:value" line per parameter. Parsing cuts the caller's buffer into
 * views with get_line, get_token and split_param_line, and copies them only when they are stored.
 * PacketParams keeps the items in order of arrival and, beside them, order_, a list of item
 * indexes sorted by key. The setters and appendTo refuse line breaks, so that one header cannot be
 * read back as several lines or packets.
 */
#include "core/engine/IMPacketHeader.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <tuple>

namespace quenda::engine {
namespace {

// Whitespace of the text packet format: space, tab, LF, VT, FF and CR. Bytes of 0x80 and above
// never count, whatever the locale says.
bool isPacketSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool holdsLineBreak(std::string_view text) {
    // A plain loop (find_first_of searches the set once per byte); nearly every byte is above
    // CR and takes one comparison.
    for (char c : text) {
        // As unsigned, bytes from 0x80 up are large and leave after the first comparison; as
        // negative chars they would need the others too.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= '\r' && (byte == '\r' || byte == '\n')) {
            return true;
        }
    }
    return false;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Returns a view into the same bytes. Text of white space only gives an empty view, as the first
// loop then runs up to end.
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

namespace {

// Byte-wise order of keys; most keys already differ in their first byte.
inline bool keyLess(const std::string& a, std::string_view b) {
    // The unsigned comparison matches the one char_traits makes below, so bytes from 0x80 up sort
    // after ASCII on both paths. A different order here would break the binary search.
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    }
    const size_t common = std::min(a.size(), b.size());
    const int order = common == 0 ? 0 : std::char_traits<char>::compare(a.data(), b.data(), common);
    // When one key is the start of the other, the shorter comes first: "ab" before "abc".
    return order != 0 ? order < 0 : a.size() < b.size();
}

}  // namespace

// Gives the rank in order_, not the index in items_, of the first key that is not less than `key`,
// or order_.size() when there is none. Callers must still check for equality.
size_t PacketParams::lowerBound(std::string_view key) const {
    // Parsed headers and written ones mostly come in key order: try the end first.
    if (order_.empty() || keyLess(items_[order_.back()].first, key)) {
        return order_.size();
    }
    // With the keys a, c, e and a search for d, middle 1 (c) moves low to 2, middle 2 (e) moves
    // high to 2, and the rank is 2.
    size_t low = 0;
    size_t high = order_.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (keyLess(items_[order_[middle]].first, key)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

PacketParams::const_iterator PacketParams::find(std::string_view key) const {
    const size_t rank = lowerBound(key);
    if (rank < order_.size() && items_[order_[rank]].first == key) {
        return begin() + static_cast<std::ptrdiff_t>(rank);
    }
    return end();
}

// Points at the stored value rather than a copy. Null means the key is absent, which tells it
// apart from an empty value.
const std::string* PacketParams::value(std::string_view key) const {
    // A usual header is short enough that a walk comparing lengths first beats the search.
    constexpr size_t kWalkLimit = 16;
    if (items_.size() <= kWalkLimit) {
        // Keys are unique, so the walk in order of arrival finds the same item as the search by
        // rank.
        for (const value_type& item : items_) {
            if (item.first.size() == key.size() &&
                std::char_traits<char>::compare(item.first.data(), key.data(), key.size()) == 0) {
                return &item.second;
            }
        }
        return nullptr;
    }
    const size_t rank = lowerBound(key);
    if (rank < order_.size() && items_[order_[rank]].first == key) {
        return &items_[order_[rank]].second;
    }
    return nullptr;
}

// `rank` must come from lowerBound for the same key, and the key must be absent, or order_ loses
// its sorting. With items b, d and order_ 0, 1, adding c at rank 1 gives items b, d, c and order_
// 0, 2, 1.
void PacketParams::insertAt(size_t rank, std::string_view key, std::string_view value) {
    items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(value));
    // The new item is the last one, so its index is known only after the emplace_back.
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(rank),
                  static_cast<uint32_t>(items_.size() - 1));
}

// A key already present keeps its first value; parse relies on the false to detect duplicates.
bool PacketParams::insert(std::string_view key, std::string_view value) {
    const size_t rank = lowerBound(key);
    if (rank < order_.size() && items_[order_[rank]].first == key) {
        return false;
    }
    insertAt(rank, key, value);
    return true;
}

// Replacing a value leaves the item in its place, so order_ needs no change.
void PacketParams::assign(std::string_view key, std::string_view value) {
    const size_t rank = lowerBound(key);
    if (rank < order_.size() && items_[order_[rank]].first == key) {
        items_[order_[rank]].second.assign(value);
        return;
    }
    insertAt(rank, key, value);
}

IMPacketHeader::IMPacketHeader(std::string family, int32_t kind, uint32_t seq, std::string version)
    : family_(std::move(family)), version_(std::move(version)), kind_(kind), seq_(seq) {}

// Returns -1 and stores nothing when the key or the value holds a CR or LF; otherwise an earlier
// value is overwritten.
int IMPacketHeader::setParam(std::string_view key, std::string_view value) {
    if (holdsLineBreak(key) || holdsLineBreak(value)) {
        return -1;
    }
    params_.assign(key, value);
    return 0;
}

// The comparison is by exact bytes and parse stores keys in lower case, so a parsed header must be
// asked with lower-case keys. An absent key and an empty value look the same here.
std::string IMPacketHeader::getParam(std::string_view key) const {
    const std::string* value = params_.value(key);
    return value != nullptr ? *value : std::string();
}

// Returns 0 when stored, 1 when the key exists and keeps its old value, and -1 for a line break.
int IMPacketHeader::insertParam(std::string_view key, std::string_view value) {
    if (holdsLineBreak(key) || holdsLineBreak(value)) {
        return -1;
    }
    return params_.insert(key, value) ? 0 : 1;
}

// The empty view stands for an invalid kind; formatType and appendTo turn it into their -1.
std::string_view IMPacketHeader::kindLetter(int32_t kind) {
    switch (kind) {
        case kKindRequest:
            return "R";
        case kKindAcknowledge:
            return "A";
        case kKindNotification:
            return "N";
        default:
            return {};
    }
}

int IMPacketHeader::formatType(int32_t kind, std::string& out) {
    const std::string_view letter = kindLetter(kind);
    if (letter.empty()) {
        return -1;
    }
    out.assign(letter);
    return 0;
}

// Accepts upper case only; parse_first_line converts the letter before it calls this.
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

namespace {

// The decimal digits of the value at the end of `buffer`; returns where they start.
char* formatDecimal(uint32_t value, char* end) {
    char* at = end;
    // Digits are written from the last to the first, and the body runs at least once, so 0 gives
    // "0". The largest value, 4294967295, fills the callers' ten bytes exactly.
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at;
}

}  // namespace

// Must follow the layout of appendTo, which reserves by it. "im 2 R 7" with its CR LF is 2 + 1 + 1
// + 6 = 10 bytes, and a parameter "a:b" adds 1 + 1 + 3 = 5.
size_t IMPacketHeader::formattedSize() const {
    char digits[10];
    const size_t seqLength =
        static_cast<size_t>(digits + sizeof digits - formatDecimal(seq_, digits + sizeof digits));
    size_t size = family_.size() + version_.size() + seqLength + 6;  // 3 blanks, letter, CR LF
    for (const auto& [key, value] : params_) {
        size += key.size() + value.size() + 3;  // colon, CR LF
    }
    return size;
}

// Adds to what `out` already holds and leaves it untouched on failure. The blank line that ends a
// header for parse is not written here.
int IMPacketHeader::appendTo(std::string& out) const {
    const std::string_view letter = kindLetter(kind_);
    // A header without a valid kind, or whose first line would break, is never written: the
    // peer would read it as another packet.
    if (letter.empty() || holdsLineBreak(family_) || holdsLineBreak(version_)) {
        return -1;
    }
    char digits[10];
    char* end = digits + sizeof digits;
    const char* seq = formatDecimal(seq_, end);
    out.reserve(out.size() + formattedSize());
    out.append(family_).append(1, ' ').append(version_).append(1, ' ').append(letter);
    out.append(1, ' ').append(seq, static_cast<size_t>(end - seq)).append("\r\n", 2);
    for (const auto& [key, value] : params_) {
        out.append(key).append(1, ':').append(value).append("\r\n", 2);
    }
    return 0;
}

// `out` is cleared first, so it is empty after a failure.
int IMPacketHeader::formatToString(std::string& out) const {
    out.clear();
    return appendTo(out);
}

std::ostream& operator<<(std::ostream& out, const IMPacketHeader& header) {
    std::string text;
    if (header.formatToString(text) != 0) {
        out.setstate(std::ios_base::failbit);
        return out;
    }
    return out << text;
}

// The members change only after all four tokens have proved valid. "im 2 r 15x" gives family "im",
// version "2", a request and the number 15.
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
    // Every valid kind is one letter, in any case.
    const char kindText = kind.size() == 1 ? asciiUpper(kind[0]) : '\0';
    int32_t parsedKind = parseType(std::string_view(&kindText, 1));
    if (parsedKind == kKindNone) {
        return -1;
    }
    // Leading digits make the number; anything after them is ignored.
    uint32_t parsedSeq = 0;
    auto [end, error] = std::from_chars(seq.data(), seq.data() + seq.size(), parsedSeq);
    // Fails without a leading digit, which includes a minus sign, and for numbers above 32 bits
    // such as 4294967296.
    if (error != std::errc() || end == seq.data()) {
        return -1;
    }
    family_.assign(family);
    version_.assign(version);
    kind_ = parsedKind;
    seq_ = parsedSeq;
    return 0;
}

// After success `position` is just past the blank line, or equals `length` when the data ends
// without one. After a failure in a parameter line, the new first line and the parameters read so
// far remain in the object.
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
    params_.reserve(24);
    std::string_view key;
    std::string_view value;
    std::string lowered;
    while (position < length) {
        // get_line takes at least one byte while any are left, so the loop ends.
        position += get_line(data + position, length - position, line);
        if (line.empty()) {
            break;
        }
        if (split_param_line(line, key, value) != 0) {
            return -1;
        }
        // Keys are compared in lower case; most already are, and need no copy.
        bool upper = false;
        for (char c : key) {
            upper = upper || (c >= 'A' && c <= 'Z');
        }
        if (upper) {
            lowered.assign(key);
            for (char& c : lowered) {
                c = asciiLower(c);
            }
            // The view stays valid until `lowered` is assigned again, and the insert below has
            // copied the key by then.
            key = lowered;
        }
        // Lines end at LF and keys at white space: only a CR inside the value can break the
        // header. A key given twice fails the parse.
        if (value.find('\r') != std::string_view::npos || !params_.insert(key, value)) {
            return -1;
        }
    }
    return 0;
}

// Returns the bytes taken including the LF, while `line` leaves out the LF and one CR before it:
// "a:1\r\nb" returns 5 with the line "a:1". Without an LF the rest of the data is the line.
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
    // The byte that ended the token is skipped too: "ab: 1" gives "ab" and position 3, past the
    // colon.
    position = end < line.size() ? end + 1 : end;
    return true;
}

int split_param_line(std::string_view line, std::string_view& key, std::string_view& value) {
    size_t position = 0;
    std::string_view token;
    if (!get_token(line, position, token)) {
        return -1;
    }
    // The key's end is computed from the token because `position` may already lie past the colon:
    // for "uid:7" it is 4, while keyEnd is 3 and the search finds the colon there.
    size_t keyEnd = static_cast<size_t>(token.data() + token.size() - line.data());
    size_t colon = line.find(':', keyEnd);
    if (colon == std::string_view::npos) {
        return -1;
    }
    key = token;
    // Only the first colon after the key separates, so "t: 10:30" gives the value "10:30". With
    // nothing after the colon the value is empty.
    value = trimPacketSpace(line.substr(colon + 1));
    return 0;
}

// Like split_param_line, but gives copies that outlive the line and a key in lower case. Both
// outputs stay unchanged on failure.
int parse_param_line(std::string_view line, std::string& key, std::string& value) {
    std::string_view keyView;
    std::string_view valueView;
    if (split_param_line(line, keyView, valueView) != 0) {
        return -1;
    }
    key.assign(keyView);
    for (char& c : key) {
        c = asciiLower(c);
    }
    value.assign(valueView);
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
