#pragma once

// The application with the groups' windows against the test peer: demo (10001) signed in, demo2
// (10002, nicknamed 张三) a friend; the seeded directory gives groups and discussion groups.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <future>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/groups/GroupWindowsInstall.h"
#include "app/shell/UIManager.h"
#include "app/kernel/WindowSlots.h"
#include "app/toolkit/AppStrings.h"
#include "peer/MemberAnswers.h"
#include "peer/SeedAnswers.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app::test {

class GroupPeerFixture : public ChatPeerFixture {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override {
        installAppStrings(QStringLiteral("en"));
        installChatWindows(hooks.ui);
        installComposeEditor();
        installGroupWindows();
    }

    // Seeds demo's directory with demo2 among the friends and names demo2 张三.
    peer::SeedResult seed(int groups, int topics, int friends = 8) {
        peer::SeedPlan plan;
        plan.owner = kDemoUid;
        plan.friends = friends;
        plan.teams = 2;
        plan.groups = groups;
        plan.topics = topics;
        plan.alsoFriends = {kFriendUid};
        auto seeded = peer::seedDirectory(wire, plan);
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            // demo2 is a friend already: the seed's second entry for it goes.
            auto& friends = s.users[kDemoUid].friends;
            for (auto it = friends.begin(); it != friends.end(); ++it) {
                if (it->imid == kFriendUid) {
                    friends.erase(std::remove_if(std::next(it), friends.end(),
                                                 [](const peer::SocialFriend& f) {
                                                     return f.imid == kFriendUid;
                                                 }),
                                  friends.end());
                    break;
                }
            }
            s.persons[kFriendUid]["nickname"] = "张三";
            s.persons[kFriendUid]["status"] = "1";
            s.online.insert(kFriendUid);
            return 0;
        });
        return seeded;
    }

    // Runs a synchronous core call off the main thread while the main loop goes on.
    template <class F>
    auto offMain(F work) {
        auto future = std::async(std::launch::async, std::move(work));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            kWait));
        return future.get();
    }

    // The visible alert whose informative text is `text` (any when empty), or null.
    static QMessageBox* visibleAlert(const QString& text = {}) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && (text.isEmpty() || box->informativeText() == text))
                return box;
        }
        return nullptr;
    }
    static QMessageBox* waitForAlert(const QString& text = {}) {
        QMessageBox* box = nullptr;
        const bool shown =
            QTest::qWaitFor([&] { return (box = visibleAlert(text)) != nullptr; }, kWait);
        return shown ? box : nullptr;
    }
    static void press(QMessageBox* box, const QString& button) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << button.toStdString();
    }
    static QString tr(const char* key) { return ui::localized(QString::fromUtf8(key)); }
    // The widgets of a class under `root` (the groups' widgets have no meta-object of their own,
    // so they are told apart by their C++ type).
    template <class T>
    static std::vector<T*> widgetsOf(QWidget* root) {
        std::vector<T*> found;
        for (QWidget* widget : root->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<T*>(widget))
                found.push_back(typed);
        return found;
    }
    template <class T>
    static T* widgetOf(QWidget* root) {
        auto found = widgetsOf<T>(root);
        return found.empty() ? nullptr : found.front();
    }
};

}  // namespace quenda::app::test
