// The UI manager's operations that ask first, over the real main chat window, signed in as
// demo against the test peer with a seeded directory.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "app/chat/ChatWindowInstall.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "peer/SeedAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/WindowActionAnswers.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kWait;

class WindowOperationsTest : public test::ChatPeerFixture {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override { installChatWindows(hooks.ui); }

    // Answers the next confirmation alert with the button of that text, from inside the
    // alert's own event loop; records its texts.
    void answerNextAlertWith(const QString& button) {
        seen.clear();
        watch = std::make_unique<QTimer>();
        watch->setInterval(50);
        QObject::connect(watch.get(), &QTimer::timeout, [this, button] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible() || !seen.isEmpty())
                    continue;
                seen << box->text() << box->informativeText();
                for (QAbstractButton* b : box->buttons())
                    seen << b->text();
                quenda::test::saveScreenshot(box, QStringLiteral("confirm-alert"));
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() == button) {
                        b->click();
                        return;
                    }
                }
            }
        });
        watch->start();
    }

    bool peerTopicHasDemo(int64_t topicId) {
        return wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            auto it = s.topics.find(topicId);
            return it != s.topics.end() &&
                   std::find(it->second.members.begin(), it->second.members.end(), kDemoUid) !=
                       it->second.members.end();
        });
    }

    QStringList seen;
    std::unique_ptr<QTimer> watch;
};

// Leaving a discussion group asks "Note" with OK and Cancel: Cancel sends nothing, OK makes
// the peer drop demo from the topic.
TEST_F(WindowOperationsTest, LeavingADiscussionGroupAsksFirst) {
    peer::SeedPlan plan;
    plan.owner = kDemoUid;
    plan.friends = 2;
    plan.teams = 1;
    plan.groups = 0;
    plan.topics = 1;
    const peer::SeedResult seeded = peer::seedDirectory(wire, plan);
    ASSERT_EQ(seeded.topics.size(), 1u);
    const int64_t topicId = seeded.topics.front();
    ASSERT_TRUE(peerTopicHasDemo(topicId));

    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui && ui->mainChatWindow(); }, kWait));
    auto topics = CoreAccess::current().topics;
    std::shared_ptr<ZuBMTopic> topic;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (topic = topics->getCachedTopicById(TopicId(topicId))) != nullptr; }, kWait))
        << "the topic never reached the cache";

    const QString ok = ui::localized(QStringLiteral("global_OK"));
    const QString cancel = ui::localized(QStringLiteral("global_Cancel"));
    answerNextAlertWith(cancel);
    ui->operations().onQuitTopic(topic);
    EXPECT_EQ(seen, (QStringList{ui::localized(QStringLiteral("global_Tip")),
                                 ui::localized(QStringLiteral("uiManager_ExitTopicGroupTip")), ok,
                                 cancel}));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(peerTopicHasDemo(topicId)) << "Cancel left the topic";

    answerNextAlertWith(ok);
    ui->operations().onQuitTopic(topic);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !peerTopicHasDemo(topicId); }, kWait))
        << "the peer never saw the quit";
}

// Disbanding a group the user owns asks first; the server's refusals show their sheet (451 too
// many, 500 timed out, 403 and others the general text); an accepted one reaches the peer.
TEST_F(WindowOperationsTest, DisbandingAGroupAsksAndShowsTheServersRefusal) {
    peer::SeedPlan plan;
    plan.owner = kDemoUid;
    plan.friends = 2;
    plan.teams = 1;
    plan.groups = 1;  // the first seeded group is the owner's
    plan.topics = 0;
    const peer::SeedResult seeded = peer::seedDirectory(wire, plan);
    ASSERT_EQ(seeded.groups.size(), 1u);
    const int64_t gid = seeded.groups.front();

    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui && ui->mainChatWindow(); }, kWait));
    auto groups = CoreAccess::current().groups;
    std::shared_ptr<ZuBMGroup> group;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (group = groups->getCachedGroupById(GroupId(gid))) != nullptr; }, kWait))
        << "the group never reached the cache";
    const QString ok = ui::localized(QStringLiteral("global_OK"));

    answerNextAlertWith(ui::localized(QStringLiteral("global_Cancel")));
    ui->operations().disbandGroup(group);
    ASSERT_GE(seen.size(), 2);
    EXPECT_TRUE(seen[1].contains(QString::number(gid))) << seen[1].toStdString();
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(peer::disbandedGroups(wire).empty()) << "Cancel disbanded the group";

    // Each refusal: OK on the question, then the sheet with the code's text.
    const std::vector<std::pair<int, const char*>> refusals = {
        {451, "uiManager_DisbandGroupTooMany"},
        {500, "uiManager_SeverProcessTimeOut"},
        {403, "contactListMenuController_StrErrorTip"},
    };
    for (const auto& [code, key] : refusals) {
        SCOPED_TRACE(code);
        peer::scriptDisbandCode(wire, gid, code);
        answerNextAlertWith(ok);
        ui->operations().disbandGroup(group);
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(widget);
                    if (box && box->isVisible() &&
                        box->informativeText() == ui::localized(QString::fromUtf8(key)))
                        sheet = box;
                }
                return sheet != nullptr;
            },
            kWait))
            << "no sheet for " << code;
        QPointer<QMessageBox> shown(sheet);
        sheet->buttons().front()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, kWait));
    }

    answerNextAlertWith(ok);
    ui->operations().disbandGroup(group);
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer::disbandedGroups(wire).size() == 1; }, kWait))
        << "the peer never saw the disband";
}

// Renaming a discussion group to the name it has sends nothing; a new name reaches the peer.
TEST_F(WindowOperationsTest, RenamingADiscussionGroupToItsNameSendsNothing) {
    peer::SeedPlan plan;
    plan.owner = kDemoUid;
    plan.friends = 2;
    plan.teams = 1;
    plan.groups = 0;
    plan.topics = 1;
    const peer::SeedResult seeded = peer::seedDirectory(wire, plan);
    const int64_t topicId = seeded.topics.front();
    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui != nullptr; }, kWait));
    auto topics = CoreAccess::current().topics;
    std::shared_ptr<ZuBMTopic> topic;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (topic = topics->getCachedTopicById(TopicId(topicId))) != nullptr; }, kWait));
    auto setInfoRequests = [&] {
        return wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            return std::count_if(s.requests.begin(), s.requests.end(), [](const std::string& r) {
                return r.find("set_info") != std::string::npos;
            });
        });
    };
    auto peerName = [&] {
        return wire.withFamily<peer::SocialState>(
            [&](peer::SocialState& s) { return s.topics.at(topicId).name; });
    };

    ui->operations().updateTopicName(QString::fromStdString(topic->topicName().value_or("")),
                                     topic);
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(setInfoRequests(), 0);

    ui->operations().updateTopicName(QStringLiteral("周会 2"), topic);
    EXPECT_TRUE(QTest::qWaitFor([&] { return peerName() == "周会 2"; }, kWait))
        << peerName();
    // The rename has its answer before the test signs out: an operation the sign-out cut short
    // would fail, and its failure would be reported.
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(setInfoRequests(), 1);
}

}  // namespace
}  // namespace quenda::app
