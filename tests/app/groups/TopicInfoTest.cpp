// The discussion group's information pane and rename sheet in the real main chat window, signed
// in as demo against the test peer: renaming from either reaches the peer and demo2's notice; an
// emptied name is not sent; the sheet refuses a 31st character and OK on an empty field.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/groups/TopicInfoViewController.h"
#include "app/groups/V2ModifyTopicNameWindowController.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicManager.h"
#include "tests/app/groups/GroupPeerFixture.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

class TopicInfoTest : public test::GroupPeerFixture {
  protected:
    std::string peerName(int64_t tid) {
        return wire.withFamily<peer::SocialState>(
            [&](peer::SocialState& s) { return s.topics[tid].name; });
    }
    int setInfoRequests() {
        return wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            return static_cast<int>(std::count_if(
                s.requests.begin(), s.requests.end(),
                [](const std::string& r) { return r.find("set_info") != std::string::npos; }));
        });
    }
    bool demo2Told(const std::string& name) {
        return wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            for (const auto& notice : s.waiting[kFriendUid])
                if (notice.find("set_info_notify") != std::string::npos &&
                    notice.find(name) != std::string::npos)
                    return true;
            return false;
        });
    }
};

TEST_F(TopicInfoTest, RenamingFromTheSheetAndFromThePane) {
    const auto seeded = seed(0, 1);
    const int64_t tid = seeded.topics.front();
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.topics[tid].members.push_back(kFriendUid);
        return 0;
    });
    ASSERT_NE(signedIn(), nullptr);
    auto main = mainWindow();
    ASSERT_NE(main, nullptr);
    auto topics = CoreAccess::current().topics;
    std::shared_ptr<ZuBMTopic> topic;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (topic = topics->getCachedTopicById(TopicId(tid))) != nullptr; }, kWait));

    // The sheet: the current name, focused; empty disables OK; 31 characters are refused;
    // Cancel sends nothing; Return confirms.
    facade.uiManager()->operations().modifyTopicName(topic, main->window());
    V2ModifyTopicNameWindowController* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sheet = widgetOf<V2ModifyTopicNameWindowController>(main->window());
            return sheet && sheet->isVisible();
        },
        kWait));
    EXPECT_EQ(sheet->txtInput()->text(), QString::fromStdString(topic->topicName().value_or("")));
    EXPECT_TRUE(sheet->btnOk()->isEnabled());
    sheet->txtInput()->clear();
    EXPECT_FALSE(sheet->btnOk()->isEnabled());
    QTest::keyClicks(sheet->txtInput(), QStringLiteral("r").repeated(31));
    EXPECT_EQ(sheet->txtInput()->text().size(), 30) << "the sheet took a 31st character";
    const int before = setInfoRequests();
    sheet->btnCancel()->click();
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(setInfoRequests(), before) << "Cancel sent the name";

    facade.uiManager()->operations().modifyTopicName(topic, main->window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, kWait));
    sheet->txtInput()->selectAll();
    sheet->txtInput()->insert(QStringLiteral("周会"));  // typed through the field's formatter
    quenda::test::saveScreenshot(sheet, QStringLiteral("rename-topic-sheet"));
    QTest::keyClick(sheet->txtInput(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return peerName(tid) == "周会"; }, kWait))
        << "the sheet's name never reached the peer: " << peerName(tid);
    EXPECT_TRUE(demo2Told("周会")) << "demo2 was not told of the new name";

    // The information pane: the name, the creator; editing ends commit; an emptied name is not
    // sent and the field shows the name again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return topics->getCachedTopicById(TopicId(tid))->topicName().value_or("") == "周会";
        },
        kWait));
    topic = topics->getCachedTopicById(TopicId(tid));
    main->onTopicSelectionChanged(topic);
    auto* pane = widgetOf<TopicInfoViewController>(main->window());
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->txtCreator()->text().isEmpty(); }, kWait));
    EXPECT_EQ(pane->txtTopicName()->text(), QStringLiteral("周会"));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());  // the layout takes the new line
    quenda::test::saveScreenshot(pane, QStringLiteral("topic-info-pane"));
    const int afterSheet = setInfoRequests();
    pane->txtTopicName()->setText(QString());
    pane->controlTextDidEndEditing();
    EXPECT_EQ(pane->txtTopicName()->text(), QStringLiteral("周会"));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(setInfoRequests(), afterSheet) << "an empty name was sent";
    pane->controlTextDidEndEditing();
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(setInfoRequests(), afterSheet) << "an unchanged name was sent";
    pane->txtTopicName()->setText(QStringLiteral("长").repeated(40));
    EXPECT_EQ(pane->txtTopicName()->text().size(), 30);
    pane->txtTopicName()->setText(QStringLiteral("月会"));
    pane->controlTextDidEndEditing();
    EXPECT_TRUE(QTest::qWaitFor([&] { return peerName(tid) == "月会"; }, kWait));
    EXPECT_TRUE(demo2Told("月会"));
}

}  // namespace
}  // namespace quenda::app
