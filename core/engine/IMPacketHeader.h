#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quenda::engine {

// The parameters of a header: one (key, value) pair per key, read in byte-wise key order.
// Headers hold a dozen or two short pairs: they are kept in one flat list in the order they came
// (short texts inline, no node per pair), with a list of their positions in key order beside
// it, so that adding a pair moves one number per later key instead of two strings. Lookups take
// a string_view and build no key. As with a vector, iterators and value pointers hold until the
// next change.
class PacketParams {
  public:
    using value_type = std::pair<std::string, std::string>;
    using size_type = size_t;

    // Walks the pairs in key order.
    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = PacketParams::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return items_[*at_]; }
        pointer operator->() const { return &items_[*at_]; }
        reference operator[](difference_type n) const { return items_[at_[n]]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++at_;
            return old;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator old = *this;
            --at_;
            return old;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.at_ - b.at_;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.at_ == b.at_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.at_ <=> b.at_;
        }

      private:
        friend class PacketParams;
        const_iterator(const value_type* items, const uint32_t* at) : items_(items), at_(at) {}

        const value_type* items_ = nullptr;
        const uint32_t* at_ = nullptr;
    };
    using iterator = const_iterator;

    const_iterator begin() const { return {items_.data(), order_.data()}; }
    const_iterator end() const { return {items_.data(), order_.data() + order_.size()}; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    // The pair of that key, or end().
    const_iterator find(std::string_view key) const;
    size_t count(std::string_view key) const { return value(key) != nullptr ? 1 : 0; }
    bool contains(std::string_view key) const { return value(key) != nullptr; }
    // The value of that key, or null.
    const std::string* value(std::string_view key) const;

    // Inserts the pair unless the key is present; true when inserted.
    bool insert(std::string_view key, std::string_view value);
    // Inserts the pair or replaces the value of a present key.
    void assign(std::string_view key, std::string_view value);
    void clear() {
        items_.clear();
        order_.clear();
    }
    void reserve(size_t count) {
        items_.reserve(count);
        order_.reserve(count);
    }

  private:
    // The position in order_ of the first key not less than `key`.
    size_t lowerBound(std::string_view key) const;
    void insertAt(size_t rank, std::string_view key, std::string_view value);

    std::vector<value_type> items_;
    std::vector<uint32_t> order_;  // positions in items_, in key order
};

// The header part of a text packet: the first line "family version kind seq" and one
// "key:value" line per parameter, each ended by CR LF. The empty line and the body that follow
// are not part of it.
//
// Parameters are kept in byte-wise key order, which is also the order they are written in.
// Keys and values that hold CR or LF are refused, so a value coming from the network can never
// smuggle extra header lines into a packet.
class IMPacketHeader {
  public:
    // Packet kinds; 0 means no valid kind is set.
    static constexpr int32_t kKindNone = 0;
    static constexpr int32_t kKindRequest = 1;       // "R"
    static constexpr int32_t kKindAcknowledge = 2;   // "A"
    static constexpr int32_t kKindNotification = 3;  // "N"

    using ParamMap = PacketParams;

    // An empty header (empty texts, kind 0, sequence 0), for parsing into.
    IMPacketHeader() = default;
    IMPacketHeader(std::string family, int32_t kind, uint32_t seq, std::string version);

    const std::string& family() const { return family_; }
    const std::string& version() const { return version_; }
    int32_t kind() const { return kind_; }
    uint32_t seq() const { return seq_; }
    const ParamMap& params() const { return params_; }

    void setFamily(std::string family) { family_ = std::move(family); }
    void setVersion(std::string version) { version_ = std::move(version); }
    void setKind(int32_t kind) { kind_ = kind; }
    void setSeq(uint32_t seq) { seq_ = seq; }

    // Inserts the pair or replaces the value of a present key. Returns 0, or -1 (and stores
    // nothing) when the key or the value holds CR or LF.
    int setParam(std::string_view key, std::string_view value);
    int setParam(std::string_view key, const std::string& value) {
        return setParam(key, std::string_view(value));
    }
    int setParam(std::string_view key, const char* value) {
        return setParam(key, std::string_view(value != nullptr ? value : ""));
    }
    // Any other value is stored as a default-formatted text stream writes it.
    template <typename T>
    requires(!std::is_convertible_v<const T&, std::string> &&
             !std::is_convertible_v<const T&, std::string_view>) int setParam(std::string_view key,
                                                                              const T& value) {
        std::ostringstream text;
        text << value;
        return setParam(key, text.str());
    }

    // Room for that many parameters without growing the list.
    void reserveParams(size_t count) { params_.reserve(count); }

    // The stored value, or an empty text when the key is absent. Keys match exactly.
    std::string getParam(std::string_view key) const;
    // The stored value, or null when the key is absent; no copy is made.
    const std::string* findParam(std::string_view key) const { return params_.value(key); }

    // Inserts only: 1 when the key is already present (nothing changes), 0 when inserted,
    // -1 when the key or the value holds CR or LF.
    int insertParam(std::string_view key, std::string_view value);

    // 1, 2, 3 -> "R", "A", "N" and 0; any other kind -1 with `out` unchanged.
    static int formatType(int32_t kind, std::string& out);
    // "R", "A", "N" for 1, 2, 3; an empty text for any other kind.
    static std::string_view kindLetter(int32_t kind);
    // 1 for exactly "R", 2 for "A", 3 for "N", otherwise 0.
    static int32_t parseType(std::string_view text);

    // Replaces `out` with the header text and returns 0. Returns -1 with `out` empty when the
    // kind is not valid or the family or version holds CR or LF.
    int formatToString(std::string& out) const;
    // The same text appended to `out`, which keeps what it held; on -1 nothing is appended.
    int appendTo(std::string& out) const;
    // The number of bytes formatToString writes (for a header it would write).
    size_t formattedSize() const;

    // Reads a header from the start of `data`. Returns 0 and sets `position` to the offset of
    // the body (the byte after the empty line, or `length` when there is none); -1 on failure,
    // in which case the header holds what was read before the failing line.
    int parse(const char* data, size_t length, size_t& position);
    // The first line alone: family, version, kind (any letter case) and sequence number.
    int parse_first_line(std::string_view line);

  private:
    std::string family_;
    std::string version_;
    int32_t kind_ = kKindNone;
    uint32_t seq_ = 0;
    ParamMap params_;
};

// Writes the same text as formatToString; on failure writes nothing and sets failbit.
std::ostream& operator<<(std::ostream& out, const IMPacketHeader& header);

// --- steps of IMPacketHeader::parse ------------------------------------------------------------

// Reads the line at the start of [data, data + length): up to the first LF, which is consumed
// but not part of the line; one CR before it is dropped. Without an LF the line is the whole
// rest (a final CR dropped). Returns the number of bytes consumed.
size_t get_line(const char* data, size_t length, std::string_view& line);

// Reads the next token of `line` from `position`: whitespace is skipped, the token ends before
// whitespace, a colon, a NUL byte or the line's end, and its delimiter is consumed with it.
// Returns false when no token is left.
bool get_token(std::string_view line, size_t& position, std::string_view& token);

// Splits a "key : value" line into views of `line`: the key is the first token as it stands, the
// value what follows the first colon after the key, trimmed. Returns 0, or -1 without a key or
// colon.
int split_param_line(std::string_view line, std::string_view& key, std::string_view& value);

// Splits a "key : value" line: the key is the first token, lower-cased; the value is what
// follows the first colon after the key, trimmed. Returns 0, or -1 without a key or colon.
int parse_param_line(std::string_view line, std::string& key, std::string& value);

// Decimal texts of integers.
std::string value_to_string(uint32_t value);
std::string value_to_string(uint64_t value);
std::string value_to_string(int32_t value);

}  // namespace quenda::engine
