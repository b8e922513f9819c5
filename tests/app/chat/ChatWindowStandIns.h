#pragma once

// What a test or benchmark program's main chat window shows in a slot whose family the program
// does not install (the application installs every family): the left panel's three lists
// (recent chats, contacts, groups and topics), a plain message list for the chat page, and
// empty right panel, panes and compose area that keep what they are given.

#include <QStringList>
#include <memory>

#include "app/chat/ChatWindowActions.h"
#include "app/chat/ChatWindowSlots.h"

namespace quenda::app {

// Fills every empty factory of `slots` with its stand-in.
void fillWithStandIns(ChatWindowSlots& slots);

// The window operations of a program without the UI manager's windows: none opens, no mail is
// offered, no failure is shown.
class NoChatWindowActions : public IChatWindowActions {
  public:
    void showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMBaseCharacter>&) override {}
    void createDiscussGroup(const std::shared_ptr<ZuBMBaseCharacter>&) override {}
    void addTopicMember(const std::shared_ptr<ZuBMTopic>&) override {}
    void onQuitTopic(const std::shared_ptr<ZuBMTopic>&) override {}
    bool isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>&) override { return false; }
    bool isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>&) override { return false; }
    void sendMailsForGroup(const std::shared_ptr<ZuBMGroup>&) override {}
    void sendMailsForTopic(const std::shared_ptr<ZuBMTopic>&) override {}
    void showPersonInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>&) override {}
    void showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>&, int) override {}
    void showPubInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>&) override {}
    void modifyTopicName(const std::shared_ptr<ZuBMTopic>&, QWidget*) override {}
    void showMainWindowToast(const QString&) override {}
    void showAddFriendWindow() override {}
    void showAddPublicNoWindow() override {}
    void showCreateGroupWindow() override {}
    void quitApplication() override {}
    void showMessageManagerWindow(const QString&,
                                  const std::shared_ptr<ZuBMBaseCharacter>&) override {}
    void showUserInfoWindow(const std::shared_ptr<ZuBMBaseCharacter>&) override {}
    QString operatorWebSite() const override { return {}; }
    void showOperationFailure(const std::shared_ptr<const Error>&) override {}
};

// The stand-in chat page's rows and the stand-in chat list's rows, for tests.
QStringList standInPageRows(IChatPage& page);
QStringList standInChatListRows(ILeftPanel& panel);

}  // namespace quenda::app
