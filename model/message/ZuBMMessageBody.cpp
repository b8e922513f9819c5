/*
 * Holds the contents of a chat message with the body type derived from them, and turns such a list
 * into a "msg" XML text and back. Writing walks the list and sends one content at a time through a
 * forward-only stream writer, so calls must come in document order: attributes of an element
 * first, then its children. Parsing builds a pugixml tree over a private copy of the text and maps
 * the children of "msg" to content objects, passing over what it does not know. The two directions
 * mirror each other: an element name, attribute or JSON key changed on one side has to change on
 * the other.
 */
#include "model/message/ZuBMMessageBody.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "runtime/base/JsonReader.h"
#include "platform/foundation/Check.h"

namespace quenda {

// Goes through setContents so that a new body drops null entries and gets its type the same way as
// one that is refilled later.
ZuBMMessageBody::ZuBMMessageBody(std::vector<ZuBMMessageContentPtr> contents) {
    setContents(std::move(contents));
}

// The one place here where the list and its type change together. Assigning contents_ elsewhere
// would leave bodyType_ describing the old list.
void ZuBMMessageBody::setContents(std::vector<ZuBMMessageContentPtr> contents) {
    contents_ = std::move(contents);
    // Null entries go before the list is stored for use, so code that walks contents_ after this
    // call finds no null pointers in it.
    std::erase(contents_, nullptr);
    bodyType_ = bodyTypeOf(contents_);
}

// Picks one type for a mixed list by rank, not by position. The loop only notes which kinds occur,
// and the tests below it decide: mention, HD voice, video, name card, cloud file, picture. A
// picture followed by a mention therefore gives GroupAt, and so does the reverse order. An empty
// list gives Normal.
int32_t ZuBMMessageBody::bodyTypeOf(const std::vector<ZuBMMessageContentPtr>& contents) {
    bool mention = false, hdVoice = false, video = false, card = false, cloud = false,
         picture = false;
    for (const auto& content : contents) {
        // This function also accepts lists that did not pass through setContents, so it skips null
        // entries itself.
        if (!content) {
            continue;
        }
        switch (content->contentType()) {
            case ZuBMContentType::System:
            case ZuBMContentType::SystemOld:
                // A system content outranks the rest, so the scan can stop here whatever was noted
                // before it.
                return ZuBMBodyType::System;
            case ZuBMContentType::GroupAt:
                mention = true;
                break;
            case ZuBMContentType::HdVoice:
                hdVoice = true;
                break;
            case ZuBMContentType::Video:
                video = true;
                break;
            case ZuBMContentType::NameCard:
                card = true;
                break;
            case ZuBMContentType::Cloud:
                cloud = true;
                break;
            case ZuBMContentType::Picture:
            // Both image kinds share one flag, so a body with only a CFace counts as a Picture
            // body.
            case ZuBMContentType::CFace:
                picture = true;
                break;
            // Kinds without a flag, such as Text, Face or plain Voice, leave the result at Normal
            // unless another content raises it.
            default:
                break;
        }
    }
    // The order of these tests is the ranking itself. Moving one changes the type of mixed bodies.
    if (mention)
        return ZuBMBodyType::GroupAt;
    if (hdVoice)
        return ZuBMBodyType::HdVoice;
    if (video)
        return ZuBMBodyType::Video;
    if (card)
        return ZuBMBodyType::NameCard;
    if (cloud)
        return ZuBMBodyType::Cloud;
    if (picture)
        return ZuBMBodyType::Picture;
    return ZuBMBodyType::Normal;
}

namespace MessageBodyXml {
namespace {

// The marker a "text" element carries when it wraps a mention.
constexpr char kMentionMarker[] = "cf5";
// Contents without an element of their own travel as JSON in the "c" of a "text" element whose
// "cf6" marker names the kind; older readers show nothing for them.
constexpr char kKindMarker[] = "cf6";
// The values of the kind marker. The writers below store them and readNews compares against them,
// so a changed value would make bodies already written read as plain news.
constexpr const char* kNewsKind = "news";
constexpr const char* kNewsBusKind = "news_bus";
constexpr const char* kNewsToDoKind = "news_todo";

// The character ranges of XML 1.0. Below 0x20 only tab, line feed and carriage return pass; the
// surrogates 0xD800 to 0xDFFF and the values 0xFFFE and 0xFFFF fall in the gaps.
bool validXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the UTF-8 sequence at s (0 when malformed), with its code point.
size_t decodeUtf8(const unsigned char* s, size_t n, uint32_t& cp) {
    // Reads the first byte unconditionally, so n must be at least 1. Both callers test their index
    // against the size first.
    const unsigned char b = s[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t len;
    // The smallest code point that needs this many bytes. It exposes overlong forms, which spell a
    // character with more bytes than necessary.
    uint32_t min;
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, and the bytes past the end
    // are not touched.
    if (len > n) {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits. For E2 82 AC the lead gives 0x2, then 0x82, then
        // 0x20AC, with length 3.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum 0x80, and is refused. Surrogates and values above
    // 0x10FFFF are not refused here; they come back with their length, and validXmlChar has to
    // sort them out.
    return cp < min ? 0 : len;
}

// A streaming XML writer with the shape of a tree builder: a node takes its attributes, then
// its children. An element's start tag stays open until its first child or its end, so an
// element without children is written in the short form. Values are escaped and lose the
// characters XML does not allow on the way out.
class XmlStream {
  public:
    class Node {
      public:
        // Closes whatever is still open below this node and then opens the new element, so asking
        // a parent for its next child ends the previous child for good. A node closed that way
        // must not be used again.
        Node append_child(std::string_view name) const { return stream_->child(depth_, name); }
        // The attribute goes to the start tag that is open at the moment; the node's own depth is
        // not consulted. Set attributes right after creating the node, before it or another node
        // gets a child.
        void set(std::string_view name, std::string_view value) const {
            stream_->attribute(name, value, false);
        }
        // The same, but no attribute at all when nothing of the value is left to write.
        void setIfAny(std::string_view name, std::string_view value) const {
            stream_->attribute(name, value, true);
        }

      private:
        friend class XmlStream;
        Node(XmlStream* stream, size_t depth) : stream_(stream), depth_(depth) {}
        XmlStream* stream_;
        // The number of open elements counting this one, so closing down to this depth leaves the
        // node itself open.
        size_t depth_;
    };

    XmlStream() = default;
    // buf_ may point into the object's own local_, and nodes hold the address of the stream. A
    // copied stream would write into the buffer of the other one.
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    Node root(std::string_view name) { return child(0, name); }
    // The text written, once every element is closed.
    std::string finish() {
        // Closing to depth 0 also ends the root, so this belongs after the last element.
        // Afterwards the text is copied out of the working buffer.
        closeTo(0);
        return std::string(buf_, len_);
    }

  private:
    // Room for n more bytes at out_[len_].
    char* reserve(size_t n) {
        // Does not advance len_; the caller does that once its bytes are in place. The returned
        // pointer holds only until the next reserve, which may move the buffer. With 1024 bytes of
        // room, 1000 used and 100 wanted, the capacity becomes 2048; with 3000 wanted it becomes
        // 4000.
        if (len_ + n > cap_) {
            // Past the local buffer: on to the heap.
            std::string grown(std::max(cap_ * 2, len_ + n), '\0');
            // Copy before the move: from the second growth on buf_ points into heap_, and the
            // assignment below gives up that storage.
            std::memcpy(grown.data(), buf_, len_);
            heap_ = std::move(grown);
            // The buffer address and the capacity have to follow heap_ together, or the next write
            // would go to the old place.
            buf_ = heap_.data();
            cap_ = heap_.size();
        }
        return buf_ + len_;
    }
    void put(std::string_view text) {
        std::memcpy(reserve(text.size()), text.data(), text.size());
        len_ += text.size();
    }
    void put(char c) {
        *reserve(1) = c;
        ++len_;
    }

    Node child(size_t parentDepth, std::string_view name) {
        // Ends the earlier children of the parent first. If a start tag is still open after that,
        // it is the parent's own, and this is its first child, so the tag gets its ">" now: "<msg"
        // becomes "<msg>" before "<text" follows.
        closeTo(parentDepth);
        if (openTag_) {
            put('>');
            openTag_ = false;
        }
        put('<');
        put(name);
        // The body's elements nest five deep at most (msg, text, todomsg, recipients,
        // recipient); anything deeper is a fault of this file.
        QUENDA_CHECK(depth_ < stack_.size());
        // Keeps a view of the name, not a copy, for the end tag written later. Names must outlive
        // the stream; the callers here pass string literals.
        stack_[depth_++] = name;
        openTag_ = true;
        // depth_ was already raised, so the node carries the depth that includes itself.
        return Node(this, depth_);
    }
    void closeTo(size_t depth) {
        while (depth_ > depth) {
            // Only the innermost element can have an open start tag. It ends in the short form and
            // clears the flag, so its ancestors get full end tags: closing "<text><video><thumb"
            // to depth 0 adds "/></video></text>".
            if (openTag_) {
                put("/>");
                openTag_ = false;
            } else {
                put("</");
                put(stack_[depth_ - 1]);
                put('>');
            }
            --depth_;
        }
    }
    void attribute(std::string_view name, std::string_view value, bool onlyIfAny) {
        // The most a value can take once escaped: six bytes for each byte.
        char* p = reserve(name.size() + 4 + value.size() * 6);
        // From here on the bytes go straight to the buffer without further room checks, and len_
        // stays put until the attribute is complete. The 4 in the reservation covers the space,
        // the equals sign and two quotes. For name "t" and value "a&b" 23 bytes are reserved and
        // 12 are used.
        char* const begin = p;
        *p++ = ' ';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = '=';
        *p++ = '"';
        char* const valueStart = p;
        p = escape(p, value);
        // A value made up only of dropped characters ends up here. Since len_ has not moved, the
        // half-written attribute does not exist for the stream, and the next write covers its
        // bytes.
        if (onlyIfAny && p == valueStart) {
            return;
        }
        *p++ = '"';
        len_ += static_cast<size_t>(p - begin);
    }
    // Writes the escaped value at p and returns the position after it. It checks no room: the
    // caller must have reserved six bytes per input byte, the length of the longest entity,
    // "&quot;". Multi-byte characters are copied at their own length or dropped, so they stay
    // within that bound.
    static char* escape(char* p, std::string_view value) {
        const auto* s = reinterpret_cast<const unsigned char*>(value.data());
        const size_t n = value.size();
        size_t i = 0;
        while (i < n) {
            // The run of bytes that pass unchanged.
            const size_t run = i;
            while (i < n && !kSpecial[s[i]]) {
                ++i;
            }
            // Plain stretches are copied in one go, which makes the common value without special
            // characters a single copy.
            std::memcpy(p, value.data() + run, i - run);
            p += i - run;
            if (i == n) {
                break;
            }
            const unsigned char c = s[i];
            // Bytes from 0x80 up are decoded instead of copied blindly, because one malformed
            // sequence could make a strict reader reject the whole document.
            if (c >= 0x80) {
                uint32_t cp = 0;
                const size_t len = decodeUtf8(s + i, n - i, cp);
                if (len == 0) {
                    // Advances a single byte, so a valid character right after a broken lead byte
                    // is still found and kept.
                    ++i;  // a byte that begins no UTF-8 sequence
                } else {
                    // A well-formed sequence for a code point outside the XML ranges, such as a
                    // surrogate, is dropped as a unit, while the index still passes over its whole
                    // length.
                    if (validXmlChar(cp)) {
                        std::memcpy(p, value.data() + i, len);
                        p += len;
                    }
                    i += len;
                }
                continue;
            }
            std::string_view entity;
            switch (c) {
                // Tab and line breaks are written as character references because an XML parser
                // may turn literal ones inside an attribute value into spaces. As references, the
                // lines of a text survive the trip.
                case '\t':
                    entity = "&#9;";
                    break;
                case '\n':
                    entity = "&#10;";
                    break;
                case '\r':
                    entity = "&#13;";
                    break;
                case '&':
                    entity = "&amp;";
                    break;
                case '<':
                    entity = "&lt;";
                    break;
                case '>':
                    entity = "&gt;";
                    break;
                case '"':
                    entity = "&quot;";
                    break;
                default:
                    break;  // a control character XML does not allow
            }
            // An empty entity marks a control character to leave out: nothing is written, and the
            // index still moves on.
            if (!entity.empty()) {
                std::memcpy(p, entity.data(), entity.size());
                p += entity.size();
            }
            ++i;
        }
        return p;
    }

    // Bytes that are escaped, left out or begin a multi-byte character.
    static constexpr auto kSpecial = [] {
        // Filled at compile time. The apostrophe needs no entry because values are always put in
        // double quotes, and 0x7F passes because XML 1.0 allows it.
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c) {
            table[c] = c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"';
        }
        return table;
    }();

    // Most bodies fit the local buffer, which spares clearing and growing a string.
    std::array<char, 1024> local_;
    // Stays empty until the text outgrows local_; after that it holds the whole text, not just the
    // overflow.
    std::string heap_;
    // Points to local_ or into heap_, and cap_ is the size of whichever it is. Only reserve
    // changes the two.
    char* buf_ = local_.data();
    size_t cap_ = local_.size();
    // Counts finished bytes only. What lies beyond it in the buffer is scratch space.
    size_t len_ = 0;
    // Names of the open elements, outermost first; the first depth_ entries are in use.
    std::array<std::string_view, 8> stack_{};
    size_t depth_ = 0;
    // True while the start tag of the innermost element still lacks its closing bracket, the only
    // time attributes may be written.
    bool openTag_ = false;
};

using OutNode = XmlStream::Node;

// Appends an attribute only for a value with something to write.
inline void attr(OutNode node, std::string_view name, const std::string& value) {
    // Settles the plain empty case before room is reserved. setIfAny then catches values that
    // become empty once the disallowed characters are gone.
    if (!value.empty()) {
        node.setIfAny(name, value);
    }
}
// Unlike attr, this always writes the attribute, so a zero travels as "0".
template <class N>
inline void number(OutNode node, std::string_view name, N value) {
    // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run
    // out of room and its error code needs no look.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    node.set(name, std::string_view(buf, static_cast<size_t>(end - buf)));
}

// Element and attribute names are short: an inline comparison beats a library call.
inline bool same(const char* a, const char* b) {
    // Stops at the first difference or at the end of a. The final comparison is true only when
    // both strings end together: "voice" against "voices" stops at the terminator and the "s" and
    // gives false. Both arguments must be non-null and terminated.
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The value of an attribute ("" when absent).
const char* value(pugi::xml_node node, const char* name) {
    // The first attribute of that name wins. A null node has no attributes, so it gives "" as
    // well. The pointer refers to the parsed document, so callers copy the value into a string of
    // their own.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (same(a.name(), name)) {
            return a.value();
        }
    }
    return "";
}
// Tells an absent attribute from an empty or zero one, which value and num cannot. "mode" and
// "tdid" depend on that difference.
bool hasAttribute(pugi::xml_node node, const char* name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (same(a.name(), name)) {
            return true;
        }
    }
    return false;
}
// Returns a null node when there is no such element. Lookups on a null node give "" or 0, so the
// readers chain calls such as child and value without checks in between.
pugi::xml_node child(pugi::xml_node node, const char* name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && same(c.name(), name)) {
            return c;
        }
    }
    return {};
}

// Reads the string attributes of an element in one pass over them: the first attribute of each
// name goes into its field.
struct StringField {
    // Must match the attribute name exactly, case included.
    const char* name;
    std::string* target;
};
template <size_t N>
void readStrings(pugi::xml_node node, const StringField (&fields)[N]) {
    // Remembers which fields are filled, so a repeated attribute cannot overwrite the first one. A
    // field whose attribute is absent keeps the value it had.
    bool seen[N] = {};
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const char* name = a.name();
        for (size_t i = 0; i < N; ++i) {
            if (!seen[i] && same(name, fields[i].name)) {
                *fields[i].target = a.value();
                seen[i] = true;
                break;
            }
        }
    }
}

std::string text(pugi::xml_node node, const char* name) {
    return value(node, name);
}
// Numbers read leniently: leading digits, 0 when none.
template <class N>
N num(pugi::xml_node node, const char* name) {
    const char* v = value(node, name);
    // The zero start value is also the answer on failure, since from_chars leaves it alone then.
    // "12px" gives 12, " 12" gives 0 because leading blanks are not skipped, and "4294967296" read
    // as 32 bits overflows and gives 0.
    N out{};
    std::from_chars(v, v + std::strlen(v), out);
    return out;
}

OutNode wrapper(OutNode msg, const std::string& c = {}) {
    // The "c" is written before the element is returned, and its start tag is still open, so
    // callers can add a marker first and the wrapped element after it.
    OutNode t = msg.append_child("text");
    attr(t, "c", c);
    return t;
}

// A double (a time, a size) as an unsigned whole number of type N: 0 below 0 or NaN, the largest
// N above it.
template <class N>
N wholeNumber(double value) {
    // Written as a negation so that NaN, for which each comparison is false, takes this way out
    // too.
    if (!(value >= 0)) {
        return 0;
    }
    // Must come before the cast, which is undefined for a double beyond the range of N. The
    // largest 64-bit value rounds up to 2 to the 64th as a double, and the "or equal" catches
    // exactly that.
    if (value >= static_cast<double>(std::numeric_limits<N>::max())) {
        return std::numeric_limits<N>::max();
    }
    return static_cast<N>(value);
}

// The id of a 32-bit user field as written: unsigned 32-bit decimal.
uint32_t userField(int64_t uid) {
    // Keeps the low 32 bits: -1 becomes 4294967295 and 4294967301 becomes 5.
    return static_cast<uint32_t>(uid);
}

void writeNews(OutNode msg, const ZuBMMessageContentNewsMsg& news) {
    // Starts as an array, not as a null value, so a news content without items is written as "[]"
    // and readNews still accepts it.
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : news.items) {
        items.push_back({{"title", item.title},
                         {"time", item.time},
                         {"desc", item.desc},
                         {"picUrl", item.picUrl},
                         {"originUrl", item.originUrl},
                         {"newsSubType", item.newsSubType}});
    }
    // The replace handler puts a replacement character where a string holds invalid UTF-8. With
    // the default handler dump would throw, and the whole message could not be written.
    OutNode t = wrapper(msg, items.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The bus variant is a subclass with the same content type, so only the runtime type can
    // choose the marker.
    const bool bus = dynamic_cast<const ZuBMMessageContentNewsMsgScheduledBus*>(&news) != nullptr;
    t.set(kKindMarker, bus ? kNewsBusKind : kNewsKind);
}

void writeNewsToDo(OutNode msg, const ZuBMMessageContentNewsMsgToDo& news) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : news.items) {
        // The keys and their JSON types must match what readNews looks for; a field of another
        // type reads back as empty or 0 there.
        items.push_back({{"tdid", item.tdid},
                         {"type", item.type},
                         {"editor", item.editor},
                         {"creator", item.creator},
                         {"editorName", item.editorName},
                         {"creatorName", item.creatorName},
                         {"editTime", item.editTime},
                         {"createTime", item.createTime},
                         {"deadline", item.deadline},
                         {"title", item.title},
                         {"content", item.content},
                         {"memberCount", item.memberCount},
                         {"coworker", item.coworker}});
    }
    OutNode t = wrapper(msg, items.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    t.set(kKindMarker, kNewsToDoKind);
}

// Writes one content as one child of "msg". The static casts trust contentType(), so a class that
// reports a type must be the class cast to here or derive from it.
void writeContent(OutNode msg, const ZuBMMessageContent& content) {
    switch (content.contentType()) {
        case ZuBMContentType::Text: {
            const auto& c = static_cast<const ZuBMMessageContentText&>(content);
            // A run of text always has its "c", empty or not.
            msg.append_child("text").set("c", c.text);
            return;
        }
        case ZuBMContentType::Face: {
            const auto& c = static_cast<const ZuBMMessageContentFace&>(content);
            OutNode f = msg.append_child("face");
            attr(f, "n", c.name);
            attr(f, "id", c.nodeID);
            return;
        }
        case ZuBMContentType::CFace: {
            const auto& c = static_cast<const ZuBMMessageContentCFace&>(content);
            OutNode f = msg.append_child("cface");
            attr(f, "n", c.name);
            attr(f, "md5", c.fileID);
            attr(f, "t", c.type);
            // Always 0 on the way out; readElement does not look at it.
            number(f, "o", 0);
            return;
        }
        case ZuBMContentType::Picture: {
            const auto& c = static_cast<const ZuBMMessageContentPicture&>(content);
            OutNode i = msg.append_child("img");
            attr(i, "md5", c.fileID);
            attr(i, "t", c.type);
            attr(i, "n", c.name);
            return;
        }
        case ZuBMContentType::Reply: {
            const auto& c = static_cast<const ZuBMMessageContentReply&>(content);
            OutNode r = msg.append_child("reply");
            // A negative type goes out as its unsigned 32-bit pattern, and the reader casts it
            // back: -1 travels as 4294967295 and returns as -1.
            number(r, "t", static_cast<uint32_t>(c.type));
            attr(r, "c", c.content);
            attr(r, "n", c.nodeID);
            return;
        }
        case ZuBMContentType::Href: {
            const auto& c = static_cast<const ZuBMMessageContentHref&>(content);
            OutNode u = msg.append_child("url");
            attr(u, "ref", c.ref);
            attr(u, "c", c.text);
            attr(u, "linkid", c.linkID);
            return;
        }
        case ZuBMContentType::GroupAt: {
            const auto& c = static_cast<const ZuBMMessageContentGroupAt&>(content);
            OutNode t = wrapper(msg, c.username);
            // Has to stand before the "at" child, which closes the start tag of the "text"
            // element. Reading recognises a mention by that child, not by this marker.
            t.set(kMentionMarker, "1");
            number(t.append_child("at"), "imid", userField(c.imid));
            return;
        }
        case ZuBMContentType::Voice:
        case ZuBMContentType::HdVoice: {
            // HD voice derives from voice, so the shared fields are read through the base for
            // both. Only the name needs the derived class.
            const auto& c = static_cast<const ZuBMMessageContentVoice&>(content);
            const bool hd = content.contentType() == ZuBMContentType::HdVoice;
            OutNode v = wrapper(msg).append_child(hd ? "hdvoice" : "voice");
            attr(v, "fid", c.fid);
            attr(v, "t", c.type);
            attr(v, "md5", c.fileID);
            number(v, "d", c.duration);
            if (hd) {
                attr(v, "n", static_cast<const ZuBMMessageContentHdVoice&>(content).name);
            }
            return;
        }
        case ZuBMContentType::Cloud: {
            const auto& c = static_cast<const ZuBMMessageContentCloud&>(content);
            // Shared files of groups and topics travel as shared files, the others as cloud
            // files; the mode says which storage.
            const bool shared = c.transType == 5 || c.transType == 7;
            OutNode f =
                wrapper(msg, c.customDec).append_child(shared ? "share_file" : "cloud_file");
            attr(f, "fid", c.fileID);
            attr(f, "name", c.name);
            attr(f, "type", c.type);
            attr(f, "c_path", c.cPath);
            // Cast to unsigned for the text; readText casts back, so the 64-bit pattern is kept.
            number(f, "size", static_cast<uint64_t>(c.size));
            number(f, "mode", static_cast<uint32_t>(c.transType));
            // Only shared files carry a thumbnail element, and only when there is data for it.
            if (shared && !c.thumbData.empty()) {
                attr(f.append_child("thumb"), "thumbdata", c.thumbData);
            }
            return;
        }
        case ZuBMContentType::Video: {
            const auto& c = static_cast<const ZuBMMessageContentVideo&>(content);
            OutNode v = wrapper(msg).append_child("video");
            attr(v, "fid", c.fid);
            attr(v, "name", c.name);
            attr(v, "type", c.type);
            number(v, "size", static_cast<uint64_t>(c.size));
            number(v, "d", static_cast<uint32_t>(c.duration));
            attr(v, "md5", c.fileID);
            // Written even without a thumbnail, with width and height as numbers. It comes last
            // because it closes the start tag of "video" to further attributes.
            OutNode thumb = v.append_child("thumb");
            attr(thumb, "md5", c.thumbMd5);
            number(thumb, "w", wholeNumber<uint32_t>(c.thumbSize.first));
            number(thumb, "h", wholeNumber<uint32_t>(c.thumbSize.second));
            return;
        }
        case ZuBMContentType::Share: {
            const auto& c = static_cast<const ZuBMMessageContentShareMsg&>(content);
            OutNode s = wrapper(msg).append_child("sharemsg");
            // The four children are created even when their value is empty, in which case they
            // stand as bare elements such as "<title/>".
            attr(s.append_child("title"), "c", c.title);
            attr(s.append_child("digest"), "c", c.description);
            attr(s.append_child("thumb"), "url", c.picUrl);
            attr(s.append_child("content"), "url", c.originUrl);
            return;
        }
        case ZuBMContentType::NameCard: {
            const auto& c = static_cast<const ZuBMMessageContentNameCardMsg&>(content);
            OutNode s = wrapper(msg).append_child("shareinfo");
            attr(s.append_child("title"), "c", c.title);
            attr(s.append_child("digest"), "c", c.digest);
            attr(s.append_child("thumb"), "url", c.head_Url);
            // Kept in a variable because it takes three attributes, while the siblings above need
            // one each.
            OutNode body = s.append_child("content");
            number(body, "ctype", c.cardtype);
            attr(body, "md5", c.head_Md5);
            number(body, "param", c.id);
            return;
        }
        case ZuBMContentType::ToDo: {
            const auto& c = static_cast<const ZuBMMessageContentToDo&>(content);
            OutNode t = wrapper(msg).append_child("todomsg");
            // The id is held as text but travels as a number. If it does not begin with digits, or
            // overflows, the attribute is left out, and the reader then leaves the field as it
            // was.
            uint64_t tdid = 0;
            if (std::from_chars(c.tdid.data(), c.tdid.data() + c.tdid.size(), tdid).ec ==
                std::errc{}) {
                number(t, "tdid", tdid);
            }
            OutNode creator = t.append_child("creator");
            number(creator, "uid", userField(c.creatorUID));
            attr(creator, "name", c.creatorName);
            OutNode info = t.append_child("info");
            number(info, "create_time", wholeNumber<uint64_t>(c.infoCreateTime));
            attr(info, "title", c.infoTitle);
            attr(info, "content", c.infoContent);
            number(info, "deadline", wholeNumber<uint64_t>(c.infoDeadline));
            OutNode recipients = t.append_child("recipients");
            for (const std::string& uid : c.recipicents) {
                // Text that does not convert leaves 0, and the entry is written all the same, so
                // the number of recipients stays the same.
                uint32_t value = 0;
                std::from_chars(uid.data(), uid.data() + uid.size(), value);
                number(recipients.append_child("recipient"), "uid", value);
            }
            return;
        }
        // Two separate classes report this type, so the runtime type decides. The first cast also
        // takes the bus variant, which writeNews tells apart itself.
        case ZuBMContentType::News:
            if (const auto* news = dynamic_cast<const ZuBMMessageContentNewsMsg*>(&content)) {
                writeNews(msg, *news);
            } else if (const auto* todo =
                           dynamic_cast<const ZuBMMessageContentNewsMsgToDo*>(&content)) {
                writeNewsToDo(msg, *todo);
            }
            return;
        default:
            // System contents travel as the JSON body of their message, never in XML.
            return;
    }
}

// Rebuilds a news content from the JSON in "c". Null means the JSON is not an array, and readText
// then keeps the element as ordinary text.
std::shared_ptr<ZuBMMessageContent> readNews(const std::string& kind, const std::string& c) {
    nlohmann::json items = JsonReader::read(c);
    if (!items.is_array()) {
        return nullptr;
    }
    // These three helpers take a field only if it exists with a fitting type and otherwise give an
    // empty string or 0, so one odd field does not lose the item or raise an exception.
    auto str = [](const nlohmann::json& o, const char* key) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto i64 = [](const nlohmann::json& o, const char* key) -> int64_t {
        auto it = o.find(key);
        // Takes JSON integers only: 3 is read, while 3.0 counts as a floating-point value and
        // gives 0. The helper below takes both.
        return it != o.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
    };
    auto dbl = [](const nlohmann::json& o, const char* key) -> double {
        auto it = o.find(key);
        return it != o.end() && it->is_number() ? it->get<double>() : 0;
    };
    if (kind == kNewsToDoKind) {
        auto news = std::make_shared<ZuBMMessageContentNewsMsgToDo>();
        for (const auto& o : items) {
            if (!o.is_object()) {
                continue;
            }
            ZuBMMessageContentItemToDo item;
            item.tdid = i64(o, "tdid");
            item.type = i64(o, "type");
            item.editor = i64(o, "editor");
            item.creator = i64(o, "creator");
            item.editorName = str(o, "editorName");
            item.creatorName = str(o, "creatorName");
            item.editTime = dbl(o, "editTime");
            item.createTime = dbl(o, "createTime");
            item.deadline = dbl(o, "deadline");
            item.title = str(o, "title");
            item.content = str(o, "content");
            item.memberCount = static_cast<int32_t>(i64(o, "memberCount"));
            if (auto it = o.find("coworker"); it != o.end() && it->is_array()) {
                for (const auto& uid : *it) {
                    // Entries that are not integers are skipped, so the list may come out shorter
                    // than the JSON array.
                    if (uid.is_number_integer()) {
                        item.coworker.push_back(uid.get<int64_t>());
                    }
                }
            }
            news->items.push_back(std::move(item));
        }
        return news;
    }
    // Only the bus kind is told apart here. Another marker, even an unknown one, gives plain news
    // as long as its JSON is an array.
    std::shared_ptr<ZuBMMessageContentNewsMsg> news =
        kind == kNewsBusKind ? std::make_shared<ZuBMMessageContentNewsMsgScheduledBus>()
                             : std::make_shared<ZuBMMessageContentNewsMsg>();
    for (const auto& o : items) {
        // Entries that are not objects are skipped, and the rest of the list is kept.
        if (!o.is_object()) {
            continue;
        }
        ZuBMMessageContentItem item;
        item.title = str(o, "title");
        item.time = str(o, "time");
        item.desc = str(o, "desc");
        item.picUrl = str(o, "picUrl");
        item.originUrl = str(o, "originUrl");
        item.newsSubType = static_cast<int32_t>(i64(o, "newsSubType"));
        news->items.push_back(std::move(item));
    }
    return news;
}

// The first child element of a "text" that wraps a content of its own (none for a text run).
pugi::xml_node wrappedContent(pugi::xml_node node) {
    // The names readText has a branch for. A new wrapped kind needs an entry here and a branch
    // there; without the entry its "text" element would be read as a plain text run.
    static constexpr const char* kWrapped[] = {"at",       "cloud_file", "share_file",
                                               "voice",    "hdvoice",    "video",
                                               "sharemsg", "shareinfo",  "todomsg"};
    // The order of the children decides, not the order of the names: the first child with a listed
    // name wins, and later ones are ignored.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        for (const char* name : kWrapped) {
            if (same(child.name(), name)) {
                return child;
            }
        }
    }
    return {};
}

// Turns a "text" element into the content it stands for. The wrapped child picks the class;
// without one the element is a text run or JSON news. Fields may lie on both levels: "c" is on the
// outer element, the rest on the child.
std::shared_ptr<ZuBMMessageContent> readText(pugi::xml_node node, int64_t selfUid) {
    const pugi::xml_node wrapped = wrappedContent(node);
    const char* kind = wrapped ? wrapped.name() : "";
    auto is = [&](const char* name) { return same(kind, name); };
    if (!wrapped) {
        // A run of text, or a content that travels as JSON under a kind marker.
        auto c = std::make_shared<ZuBMMessageContentText>();
        std::string marker;
        readStrings(node, {{"c", &c->text}, {kKindMarker, &marker}});
        if (!marker.empty()) {
            // If the JSON cannot be used, the raw "c" is returned as text below, so the content is
            // not lost.
            if (auto news = readNews(marker, c->text)) {
                return news;
            }
        }
        return c;
    }
    // The null node makes the condition false, so this both tests the kind and names the node for
    // the block. The branches below work the same way.
    if (pugi::xml_node at = is("at") ? wrapped : pugi::xml_node()) {
        auto c = std::make_shared<ZuBMMessageContentGroupAt>();
        // The name is on the surrounding "text" element, not on "at". The writer stores only this
        // name, so the display name is filled from it too.
        c->username = value(node, "c");
        c->displayname = c->username;
        c->imid = num<uint32_t>(at, "imid");
        // 1 when the mentioned id equals selfUid, 2 for anyone else.
        c->type = c->imid == selfUid ? 1 : 2;
        return c;
    }
    // Both elements have the same layout and give the same class; the name only matters for the
    // default mode.
    for (const char* name : {"cloud_file", "share_file"}) {
        if (pugi::xml_node f = is(name) ? wrapped : pugi::xml_node()) {
            auto c = std::make_shared<ZuBMMessageContentCloud>();
            c->customDec = value(node, "c");
            c->fileID = value(f, "fid");
            c->name = value(f, "name");
            c->type = value(f, "type");
            c->cPath = value(f, "c_path");
            c->size = static_cast<int64_t>(num<uint64_t>(f, "size"));
            const bool shared = name[0] == 's';
            // Without a mode the element name decides: 5 for "share_file", 3 for "cloud_file". A
            // mode that is present is kept even if it is 0. The writer uses "share_file" for 5 and
            // 7, so these defaults write back under the same name.
            c->transType = hasAttribute(f, "mode") ? static_cast<int32_t>(num<uint32_t>(f, "mode"))
                                                   : (shared ? 5 : 3);
            c->thumbData = text(child(f, "thumb"), "thumbdata");
            return c;
        }
    }
    for (const char* name : {"voice", "hdvoice"}) {
        if (pugi::xml_node v = is(name) ? wrapped : pugi::xml_node()) {
            std::shared_ptr<ZuBMMessageContentVoice> c;
            // The first letter tells the two names apart. The HD object is filled with its extra
            // name first and then handled through the base pointer for the shared fields.
            if (name[0] == 'h') {
                auto hd = std::make_shared<ZuBMMessageContentHdVoice>();
                hd->name = text(v, "n");
                c = hd;
            } else {
                c = std::make_shared<ZuBMMessageContentVoice>();
            }
            c->fid = value(v, "fid");
            c->type = value(v, "t");
            c->fileID = value(v, "md5");
            c->duration = num<int64_t>(v, "d");
            return c;
        }
    }
    if (pugi::xml_node v = is("video") ? wrapped : pugi::xml_node()) {
        auto c = std::make_shared<ZuBMMessageContentVideo>();
        c->fid = value(v, "fid");
        c->name = value(v, "name");
        c->type = value(v, "type");
        c->size = static_cast<int64_t>(num<uint64_t>(v, "size"));
        c->duration = num<uint32_t>(v, "d");
        c->fileID = value(v, "md5");
        // May be null, in which case the digest is empty and both sides are 0.
        pugi::xml_node thumb = child(v, "thumb");
        c->thumbMd5 = value(thumb, "md5");
        c->thumbSize = {num<uint32_t>(thumb, "w"), num<uint32_t>(thumb, "h")};
        return c;
    }
    if (pugi::xml_node s = is("sharemsg") ? wrapped : pugi::xml_node()) {
        auto c = std::make_shared<ZuBMMessageContentShareMsg>();
        c->title = text(child(s, "title"), "c");
        c->description = text(child(s, "digest"), "c");
        c->picUrl = text(child(s, "thumb"), "url");
        c->originUrl = text(child(s, "content"), "url");
        return c;
    }
    if (pugi::xml_node s = is("shareinfo") ? wrapped : pugi::xml_node()) {
        auto c = std::make_shared<ZuBMMessageContentNameCardMsg>();
        c->title = text(child(s, "title"), "c");
        c->digest = text(child(s, "digest"), "c");
        c->head_Url = text(child(s, "thumb"), "url");
        pugi::xml_node body = child(s, "content");
        c->cardtype = num<int64_t>(body, "ctype");
        c->head_Md5 = value(body, "md5");
        c->id = num<int64_t>(body, "param");
        return c;
    }
    if (pugi::xml_node t = is("todomsg") ? wrapped : pugi::xml_node()) {
        auto c = std::make_shared<ZuBMMessageContentToDo>();
        // An absent id leaves the field untouched instead of turning it into "0", the counterpart
        // of the omission in writeContent.
        if (hasAttribute(t, "tdid")) {
            c->tdid = std::to_string(num<uint64_t>(t, "tdid"));
        }
        pugi::xml_node creator = child(t, "creator");
        c->creatorUID = num<uint32_t>(creator, "uid");
        c->creatorName = value(creator, "name");
        pugi::xml_node info = child(t, "info");
        c->infoCreateTime = static_cast<double>(num<uint64_t>(info, "create_time"));
        c->infoTitle = value(info, "title");
        c->infoContent = value(info, "content");
        c->infoDeadline = static_cast<double>(num<uint64_t>(info, "deadline"));
        // Gathers the recipients of each "recipients" element in document order, though the writer
        // creates just one. Ids become text again after passing through a 32-bit number.
        for (pugi::xml_node recipients : t.children("recipients")) {
            for (pugi::xml_node r : recipients.children("recipient")) {
                c->recipicents.push_back(std::to_string(num<uint32_t>(r, "uid")));
            }
        }
        return c;
    }
    auto c = std::make_shared<ZuBMMessageContentText>();
    c->text = value(node, "c");
    return c;
}

// Maps one child of "msg" to a content. Only "text" needs selfUid, for its mentions. Names are
// compared exactly, so a name in other letter case is not recognised.
std::shared_ptr<ZuBMMessageContent> readElement(pugi::xml_node node, int64_t selfUid) {
    const char* name = node.name();
    if (same(name, "text")) {
        return readText(node, selfUid);
    }
    if (same(name, "face")) {
        auto c = std::make_shared<ZuBMMessageContentFace>();
        readStrings(node, {{"n", &c->name}, {"id", &c->nodeID}});
        return c;
    }
    if (same(name, "img")) {
        auto c = std::make_shared<ZuBMMessageContentPicture>();
        readStrings(node, {{"md5", &c->fileID}, {"t", &c->type}, {"n", &c->name}});
        return c;
    }
    if (same(name, "cface")) {
        auto c = std::make_shared<ZuBMMessageContentCFace>();
        readStrings(node, {{"n", &c->name}, {"md5", &c->fileID}, {"t", &c->type}});
        return c;
    }
    if (same(name, "url")) {
        auto c = std::make_shared<ZuBMMessageContentHref>();
        readStrings(node, {{"ref", &c->ref}, {"c", &c->text}, {"linkid", &c->linkID}});
        return c;
    }
    if (same(name, "reply")) {
        auto c = std::make_shared<ZuBMMessageContentReply>();
        c->type = static_cast<int32_t>(num<uint32_t>(node, "t"));
        c->content = value(node, "c");
        c->nodeID = value(node, "n");
        return c;
    }
    return nullptr;  // "font" and names of no content
}

}  // namespace

// The contents appear in list order. Nulls are skipped, and a list without contents gives
// "<msg/>", which parse reads back as an empty list.
std::string write(const std::vector<ZuBMMessageContentPtr>& contents) {
    XmlStream stream;
    OutNode msg = stream.root("msg");
    for (const auto& content : contents) {
        if (content) {
            writeContent(msg, *content);
        }
    }
    return stream.finish();
}

// Error code 1 means the text is not well-formed XML, 2 that it has no "msg" root. Below that
// level reading is lenient: unknown elements are skipped and bad numbers become 0.
Result<std::vector<ZuBMMessageContentPtr>> parse(std::string_view xml, int64_t selfUid) {
    // The parser works in place on a copy; a short body is copied to the stack.
    std::array<char, 2048> local;
    // Both buffers are declared before the document, so they are destroyed after it. The tree
    // points into them, and must not outlive them.
    std::unique_ptr<char[]> heap;
    char* buffer = local.data();
    if (xml.size() > local.size()) {
        heap.reset(new char[xml.size()]);
        buffer = heap.get();
    }
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!xml.empty()) {
        std::memcpy(buffer, xml.data(), xml.size());
    }
    pugi::xml_document doc;
    // Only entity decoding: white space in values (line breaks of a text) stays as it is.
    const pugi::xml_parse_result parsed = doc.load_buffer_inplace(
        buffer, xml.size(), pugi::parse_minimal | pugi::parse_escapes, pugi::encoding_utf8);
    if (!parsed) {
        return makeError("MessageBodyXml", 1, parsed.description());
    }
    pugi::xml_node msg = doc.child("msg");
    if (!msg) {
        return makeError("MessageBodyXml", 2, "no msg element");
    }
    std::vector<ZuBMMessageContentPtr> contents;
    size_t count = 0;
    // Counts children of other node types too, so the reservation is an upper bound and the list
    // does not grow while it is filled.
    for (pugi::xml_node node = msg.first_child(); node; node = node.next_sibling()) {
        ++count;
    }
    contents.reserve(count);
    for (pugi::xml_node node = msg.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) {
            continue;
        }
        // Null stands for an element with no content of its own. It is skipped, so parse adds no
        // null entries.
        if (auto content = readElement(node, selfUid)) {
            contents.push_back(std::move(content));
        }
    }
    return contents;
}

// Applies the same character rules as the escaping in XmlStream but writes no entities: the result
// is plain text, with tabs, line breaks and "&" as they were. "a", a 0x01 byte and "b" give "ab".
std::string removeInvalidCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        // A run of ASCII characters that XML allows goes over in one piece.
        size_t run = i;
        // From 0x20 up only the test for ASCII is needed; below that validXmlChar lets tab, line
        // feed and carriage return through.
        while (run < text.size() && (s[run] >= 0x20 ? s[run] < 0x80 : validXmlChar(s[run]))) {
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i == text.size()) {
            break;
        }
        // What stops a run is a control character or a byte from 0x80 up. A control character
        // decodes with length 1 and then fails the check below, so it is dropped without a branch
        // of its own.
        uint32_t cp = 0;
        const size_t len = decodeUtf8(s + i, text.size() - i, cp);
        if (len == 0) {
            ++i;  // a byte that begins no UTF-8 sequence
            continue;
        }
        if (validXmlChar(cp)) {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace MessageBodyXml
}  // namespace quenda
