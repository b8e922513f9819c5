/*
 * Gives the pure virtual window actions bodies that only write a log line or return an empty
 * answer; none of them opens a window. A concrete class must still override them all, and these
 * bodies run only when called by their qualified name, as in
 * IChatWindowActions::addTopicMember(topic).
 */
#include "app/chat/ChatWindowActions.h"

#include <QString>
#include <string>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMTopic.h"
#include "model/runtime/log/LogHelper.h"
#include "platform/foundation/Error.h"

namespace quenda::app {
namespace {

// The uid ends the line, with 0 standing for no subject: addTopicMember on uid 42 logs "window
// action not available yet: addTopicMember 42".
void logAction(const char* name, const std::shared_ptr<ZuBMBaseCharacter>& subject) {
    LogHelper::log(std::string("window action not available yet: ") + name + " " +
                   std::to_string(subject ? subject->uid() : 0));
}

}  // namespace

void IChatWindowActions::showAddFriendWindowWithFriendInfo(
    const std::shared_ptr<ZuBMBaseCharacter>& peer) {
    logAction("showAddFriendWindowWithFriendInfo", peer);
}
void IChatWindowActions::createDiscussGroup(const std::shared_ptr<ZuBMBaseCharacter>& peer) {
    // Logged with a capital C, unlike the method's own name, which matters when searching the log.
    logAction("CreateDiscussGroup", peer);
}
void IChatWindowActions::addTopicMember(const std::shared_ptr<ZuBMTopic>& topic) {
    // An upcast, which needs the full ZuBMTopic type from its header; a null topic stays null and
    // logs 0.
    logAction("addTopicMember", std::static_pointer_cast<ZuBMBaseCharacter>(topic));
}
void IChatWindowActions::onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic) {
    logAction("onQuitTopic", std::static_pointer_cast<ZuBMBaseCharacter>(topic));
}
bool IChatWindowActions::isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>&) {
    return false;
}
bool IChatWindowActions::isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>&) {
    return false;
}
void IChatWindowActions::sendMailsForGroup(const std::shared_ptr<ZuBMGroup>& group) {
    logAction("sendMailsForGroup", std::static_pointer_cast<ZuBMBaseCharacter>(group));
}
void IChatWindowActions::sendMailsForTopic(const std::shared_ptr<ZuBMTopic>& topic) {
    logAction("sendMailsForTopic", std::static_pointer_cast<ZuBMBaseCharacter>(topic));
}
void IChatWindowActions::showPersonInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& person) {
    logAction("showPersonInfoWindow", person);
}
// The tab is ignored and does not appear in the log.
void IChatWindowActions::showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int) {
    logAction("showGroupInfoWindow", std::static_pointer_cast<ZuBMBaseCharacter>(group));
}
void IChatWindowActions::showPubInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& account) {
    logAction("showPubInfoWindow", account);
}
void IChatWindowActions::modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget*) {
    logAction("modifyTopicName", std::static_pointer_cast<ZuBMBaseCharacter>(topic));
}
void IChatWindowActions::showMainWindowToast(const QString& text) {
    // Does not go through logAction(), so the line has its own prefix and carries the text instead
    // of a uid.
    LogHelper::log("main window toast: " + text.toStdString());
}
void IChatWindowActions::showAddFriendWindow() {
    logAction("showAddFriendWindow", nullptr);
}
void IChatWindowActions::showAddPublicNoWindow() {
    logAction("showAddPublicNoWindow", nullptr);
}
void IChatWindowActions::showCreateGroupWindow() {
    logAction("showCreateGroupWindow", nullptr);
}
void IChatWindowActions::quitApplication() {
    logAction("quitApplication", nullptr);
}
// The search text is dropped; only the character's uid is logged.
void IChatWindowActions::showMessageManagerWindow(const QString&,
                                                  const std::shared_ptr<ZuBMBaseCharacter>& character) {
    logAction("showMessageManagerWindow", character);
}
void IChatWindowActions::showUserInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>& user) {
    logAction("showUserInfoWindow", user);
}
QString IChatWindowActions::operatorWebSite() const {
    return {};
}
void IChatWindowActions::showOperationFailure(const std::shared_ptr<const Error>& failure) {
    // A null failure is passed over, since logError() is given the object itself.
    if (failure)
        LogHelper::logError(*failure);
}

}  // namespace quenda::app
