#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/message/ZuBMMessageContent.h"
#include "platform/foundation/Result.h"

namespace quenda {

// The kind of a whole body (`bodyType`).
namespace ZuBMBodyType {
inline constexpr int32_t Normal = 1;
inline constexpr int32_t Picture = 2;  // a picture or custom emoticon
inline constexpr int32_t Cloud = 6;
inline constexpr int32_t System = 7;
inline constexpr int32_t GroupAt = 10;  // holds a mention
inline constexpr int32_t HdVoice = 11;
inline constexpr int32_t Video = 12;
inline constexpr int32_t NameCard = 13;
}  // namespace ZuBMBodyType

// The body of a message: its ordered contents and the kind of body they make.
class ZuBMMessageBody {
  public:
    ZuBMMessageBody() = default;
    explicit ZuBMMessageBody(std::vector<ZuBMMessageContentPtr> contents);

    const std::vector<ZuBMMessageContentPtr>& contents() const { return contents_; }
    void setContents(std::vector<ZuBMMessageContentPtr> contents);
    int32_t bodyType() const { return bodyType_; }

    // The body type the contents make: system, then mention, HD voice, video, name card,
    // cloud file, picture or custom emoticon, else ordinary.
    static int32_t bodyTypeOf(const std::vector<ZuBMMessageContentPtr>& contents);

  private:
    std::vector<ZuBMMessageContentPtr> contents_;
    int32_t bodyType_ = ZuBMBodyType::Normal;
};

// The XML form of a body: the root element "msg" with one child element per content, in
// content order (the element names and attributes of the message packets' body).
namespace MessageBodyXml {

// The body text of the contents, compact (no blanks between elements, no declaration), with
// the characters that XML does not allow left out of every value.
std::string write(const std::vector<ZuBMMessageContentPtr>& contents);

// The contents of a body text. `selfUid` is the signed-in user: mentions of that user get
// type 1, others 2. Elements of unknown names are skipped; a text that is not well-formed
// XML or has no "msg" element is an error.
Result<std::vector<ZuBMMessageContentPtr>> parse(std::string_view xml, int64_t selfUid = 0);

// The text without the characters XML 1.0 does not allow (controls other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, lone surrogates) and without bytes that are not
// UTF-8.
std::string removeInvalidCharacters(std::string_view text);

}  // namespace MessageBodyXml

}  // namespace quenda
