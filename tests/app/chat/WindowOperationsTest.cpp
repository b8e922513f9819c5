// The UI manager's operations that ask first, over the real main chat window, signed in as
// demo against the test peer with a seeded directory.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "app/chat/ChatWindowInstall.h"
#include "app/shell/SessionServices.h"
#include "app/shell/UIManager.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicManager.h"
#include "peer/SeedAnswers.h"
#include "peer/SocialAnswers.h"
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
    peer::SeedSpec spec;
    spec.owner = kDemoUid;
    spec.friends = 2;
    spec.teams = 1;
    spec.groups = 0;
    spec.topics = 1;
    const peer::SeedResult seeded = peer::seedDirectory(wire, spec);
    ASSERT_EQ(seeded.topics.size(), 1u);
    const int64_t topicId = seeded.topics.front();
    ASSERT_TRUE(peerTopicHasDemo(topicId));

    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui && ui->mainChatWindow(); }, kWait));
    auto topics = CoreAccess::current().topics;
    std::shared_ptr<ZuBMTopic> topic;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (topic = topics->getCachedTopicById(topicId)) != nullptr; }, kWait))
        << "the topic never reached the cache";

    const QString ok = ui::localized(QStringLiteral("global_OK"));
    const QString cancel = ui::localized(QStringLiteral("global_Cancel"));
    answerNextAlertWith(cancel);
    ui->onQuitTopic(topic);
    EXPECT_EQ(seen, (QStringList{ui::localized(QStringLiteral("global_Tip")),
                                 ui::localized(QStringLiteral("uiManager_ExitTopicGroupTip")), ok,
                                 cancel}));
    QTest::qWait(500);
    EXPECT_TRUE(peerTopicHasDemo(topicId)) << "Cancel left the topic";

    answerNextAlertWith(ok);
    ui->onQuitTopic(topic);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !peerTopicHasDemo(topicId); }, kWait))
        << "the peer never saw the quit";
}

}  // namespace
}  // namespace quenda::app
