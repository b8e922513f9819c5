#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quenda::app {

// The parts the history pages show for a stored message body, read here so that the page
// parses nothing: a JSON array of small arrays, each [kind, values...], all values texts:
//   ["text", c]        a text content
//   ["face", id, n]    an emoticon (the page looks the id up in its face table)
//   ["img", md5]       a picture; ["cface", md5] a custom emoticon
//   ["file", name]     a file or cloud file ("" when it has no name)
//   ["share", title]   a shared link or news card ("" when it has no title)
//   ["other", text]    another element's "c" or its own text (left out when empty)
//   ["sys", text]      a system notice (its body is JSON): its comment or text
//   ["raw", text]      a body that is not well-formed: shown as it is
// Only a system notice's body is read as JSON (through the bounded reader); a message's body is
// XML, and one that is not (a text that begins with "{" included) is shown as it is.
// Nothing here is markup: the page makes each part an element whose text or data attribute
// holds the value, and checks picture and emoticon names itself before making a path.
enum class HistoryBody { Message, SystemNotice };
nlohmann::json historyBodyParts(std::string_view body, HistoryBody kind);

// Adds "parts" beside the "msgBody" text of each item of the array (items without a text body
// get none); the items are messages.
void addHistoryBodyParts(nlohmann::json& items);

}  // namespace quenda::app
