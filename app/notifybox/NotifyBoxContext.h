#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <initializer_list>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class INotifyBoxService;

// The window operations the notify box asks for. An empty one is logged and does nothing.
struct NotifyBoxActions {
    std::function<void(std::shared_ptr<ZuBMPerson>)> showPersonInfoWindow;
    std::function<void(std::shared_ptr<ZuBMGroup>, int tab)> showGroupInfoWindow;
    // The friend-group chooser as a sheet on the main chat window: the block gets 1 and the
    // chosen group's id as decimal text for OK, 0 for Cancel.
    std::function<void(std::function<void(int code, QString teamId)>)> showSelectTeam;
    // The error sheet for a failed group operation's server code.
    std::function<void(int64_t code)> processCommonExceptionCode;
    // Opens and activates the chat with the character.
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat;
    // Rebuilds the chat list (its two box rows).
    std::function<void()> refreshRecentChats;
};

// What the converters, the box and its cards work with: the session's box service and the
// window operations.
struct NotifyBoxContext {
    std::shared_ptr<INotifyBoxService> service;
    std::shared_ptr<NotifyBoxActions> actions;
};

// An id of a message's parameters: a number, or decimal text; anything else (missing, other
// text, other types) is 0.
int64_t notifyParamId(const nlohmann::json& param, const char* key);
// A flag of the parameters: a boolean, a number (not 0) or the text "1"/"true".
bool notifyParamFlag(const nlohmann::json& param, const char* key);
// A text of the parameters; empty for anything but text (numbers are written in decimal).
std::string notifyParamText(const nlohmann::json& param, const char* key);

// Runs `work` on the background queue, then answers `done` once on the GUI thread: null when
// it returned, else the error of what it raised (a quenda::Exception's raw error).
void runNotifyTask(std::function<void()> work, Completion<void> done);
// Runs `operation` on the background queue, then answers `done` once on the GUI thread with the
// error it answered or raised (null when it succeeded).
void runNotifyOperation(std::function<Result<void>()> operation, Completion<void> done);
// The server's code of an answer's error, or nothing (none, or a refusal or loss made on this
// side).
std::optional<int64_t> notifyFailureCode(const ErrorPtr& error);

}  // namespace quenda::app

namespace quenda::app {

// The box service of the user signed in now, for the parts made without a window (the tip
// handlers the chat manager makes by name, the message centre): set when the notify box is
// installed; null while nobody is signed in.
void setNotifyBoxServiceSource(std::function<std::shared_ptr<INotifyBoxService>()> source);
std::shared_ptr<INotifyBoxService> currentNotifyBoxService();

// Fills "%@" and "%lld" placeholders in order in one pass: a value holding either stays as
// typed.
std::string fillSentence(std::string_view format, std::initializer_list<std::string> values);

}  // namespace quenda::app
