#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/notifybox/NotifyBoxContext.h"
#include "app/notifybox/NotifyCellData.h"

namespace quenda::app {

// What every box converter uses: the anchors of persons and groups, the names stored with a
// box message and the start-chat buttons.
class ConvertHelper {
  public:
    // <a href="zu://cid=ID">NAME</a>; an empty name becomes the id; the name is XML-escaped.
    static QString toContactLink(int64_t uid, const QString& name);
    // <a href="zu://gid=ID">NAME(ID)</a>; with `noaction` the href carries group id 0.
    static QString toGroupLink(int64_t groupId, const QString& name, bool noaction = false);
    // The name stored under the id in the message's "nameDict", or nothing.
    static std::optional<QString> nameFromNotifyCache(int64_t uid, const nlohmann::json* dict);
    // Button 1 opens the chat with the person (looked up in the background).
    static void addPersonChatButton(int64_t uid, NotifyCellData& cell,
                                    const NotifyBoxContext& context);
    // Only for a group of the user's: button 1 opens the group's chat, if the user still is a
    // member at the click.
    static void addGroupChatButton(int64_t groupId, NotifyCellData& cell,
                                   const NotifyBoxContext& context);
    // The localised text of a key, and the text as a format filled in one pass.
    static QString text(const char* key);
    static QString format(const char* key, const QString& a);
    static QString format(const char* key, const QString& a, const QString& b);
};

// The stored text as a QString; an empty one when there is none.
QString optionalText(const std::optional<std::string>& text);

}  // namespace quenda::app
