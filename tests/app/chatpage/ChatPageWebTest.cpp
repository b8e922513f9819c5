// The chat page in the real web engine: the page's DOM against the native tree after each
// step, the bridge's calls both ways, the page's safety against outside values, a missing page,
// and the screenshots of the page and the portrait menu.

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineScriptCollection>
#include <nlohmann/json.hpp>

#include "app/chatpage/ChatWebPage.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/WebViewAdapter.h"
#include "app/chatpage/ZuWebView.h"
#include "app/messageobjects/ContentListBubbleMessageWebUIObject.h"
#include "app/messageobjects/MemberMenu.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/IMessageServices.h"
#include "model/message/ZuBMMessageContent.h"
#include "peer/PeerHttpServer.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chatpage/PageServicesForTest.h"
#include "tests/app/lists/ListFixtures.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

constexpr int kWait = 20000;

// Cards and portrait files as the group and image managers would give them.
class EntityServices : public IEntityServices {
  public:
    std::map<std::pair<int64_t, int64_t>, std::string> cards;
    std::map<std::string, std::string> heads;
    std::optional<std::string> getCachedUserGroupCardInfoById(int64_t groupId, int64_t uid,
                                                              const std::string& field) override {
        auto it = cards.find({groupId, uid});
        if (field != "name" || it == cards.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<std::string> getHeadResourcePath(const std::string& headPic) override {
        auto it = heads.find(headPic);
        if (it == heads.end())
            return std::nullopt;
        return it->second;
    }
};

nlohmann::json describe(const ui::PageElement& element) {
    if (element.tag() == "#text")
        return {{"tag", "#text"}, {"text", element.text()}};
    nlohmann::json children = nlohmann::json::array();
    if (!element.text().empty())
        children.push_back({{"tag", "#text"}, {"text", element.text()}});
    for (const auto& child : element.children())
        children.push_back(describe(*child));
    return {{"tag", element.tag()},
            {"id", element.id()},
            {"classes", element.classes()},
            {"attributes", element.attributes()},
            {"children", children}};
}

constexpr const char* kDescribePage = R"JS(
(function () {
  function d(n) {
    if (n.nodeType === 3) return { tag: '#text', text: n.data };
    var o = { tag: n.tagName.toLowerCase(), id: n.id, classes: Array.from(n.classList),
              attributes: {}, children: [] };
    Array.from(n.attributes).forEach(function (a) {
      if (a.name !== 'id' && a.name !== 'class') o.attributes[a.name] = a.value;
    });
    for (var c = n.firstChild; c; c = c.nextSibling) o.children.push(d(c));
    return o;
  }
  return JSON.stringify(d(document.body));
})()
)JS";

class ChatPageWebTest : public ::testing::Test {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("zh_CN"));
        services_ = std::make_shared<test::PageServicesForTest>();
        entities_ = std::make_shared<EntityServices>();
        me_ = person(services_->self, "demo");
        other_ = person(2000, "demo2");
        group_ = std::make_shared<ZuBMGroup>();
        group_->setUid(77);
        group_->setType(ZuBMCharacterType::Group);
        group_->setGroupName("team");
    }
    void TearDown() override { controller_.reset(); }

    std::shared_ptr<ZuBMBaseCharacter> person(int64_t uid, std::string name) {
        auto p = std::make_shared<ZuBMPerson>(entities_);
        p->setUid(uid);
        p->setType(ZuBMCharacterType::Person);
        p->setNickName(std::move(name));
        services_->persons[uid] = p;
        return p;
    }

    std::shared_ptr<ChatPageContext> context(bool inGroup) {
        auto c = std::make_shared<ChatPageContext>();
        c->chatType = inGroup ? ZUBMChatType::Group : ZUBMChatType::Person;
        c->target = inGroup ? std::static_pointer_cast<ZuBMBaseCharacter>(group_) : other_;
        c->uid = c->target->uid();
        c->services = services_;
        return c;
    }

    // A text message of `from` sent `seconds` after the test's epoch.
    ZuBMMessagePtr message(const std::shared_ptr<ZuBMBaseCharacter>& from, bool inGroup,
                           std::string text, int64_t seconds, int64_t subId = 0) {
        auto m = std::make_shared<ZuBMMessage>(messageServices_);
        const uint64_t millis = uint64_t(1765000000 + seconds) * 1000;
        m->setS_basemsgid(millis << 20);
        m->setMessageId(++lastMessageId_);
        m->setSubId(subId);
        m->setSendTime(Date{double(1765000000 + seconds)});
        m->setChatType(inGroup ? ZUBMChatType::Group : ZUBMChatType::Person);
        m->setAddresser(from);
        const auto peer = inGroup ? std::static_pointer_cast<ZuBMBaseCharacter>(group_)
                                  : (from == me_ ? other_ : me_);
        m->setAddressee(peer);
        m->setOpposite(inGroup ? peer : other_);
        m->setStatus(from == me_ ? ZuBMMessageStatus::Sent : ZuBMMessageStatus::Received);
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = std::move(text);
        m->setContents({content});
        return m;
    }

    ZuBMMessagePtr notice(std::string text, int64_t seconds) {
        auto m = message(other_, true, "", seconds);
        auto content = std::make_shared<ZuBMMessageContentSys>();
        content->comment = std::move(text);
        m->setContents({content});
        return m;
    }

    // Opens the page of a chat and waits for its first history request.
    void open(bool inGroup, const QString& folder = QStringLiteral(":/pages")) {
        controller_ = std::make_unique<V2ChatMessageViewController>(nullptr, folder);
        controller_->setContext(context(inGroup));
        controller_->messageView()->resize(520, 640);
        controller_->messageView()->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->htmlLoaded(); }, kWait));
        controller_->initChat();
        ASSERT_EQ(services_->historyRequests.size(), 1u);
    }
    void answerHistory(std::vector<ZuBMMessagePtr> page) {
        ASSERT_FALSE(services_->historyRequests.empty());
        auto done = std::move(services_->historyRequests.front());
        services_->historyRequests.pop_front();
        done(std::move(page), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->messageLoadingCount() == 0; }, kWait));
    }

    QVariant js(const QString& script) {
        const auto value =
            quenda::test::scriptValue(controller_->messageView()->page(), script, kWait);
        EXPECT_TRUE(value) << script.toStdString();
        return value.value_or(QVariant());
    }
    // The value a page expression's Promise settles with, as JSON: {"v": value} ({} for
    // undefined).
    nlohmann::json awaitJs(const QString& expression) {
        js(QStringLiteral("window.__answer = null; Promise.resolve(") + expression +
           QStringLiteral(").then(function (r) { window.__answer = JSON.stringify({ v: r }); });"));
        QString answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                answer = js(QStringLiteral("window.__answer")).toString();
                return !answer.isEmpty();
            },
            kWait));
        return nlohmann::json::parse(answer.toStdString(), nullptr, false);
    }
    void expectPageEqualsTree() {
        const QString page = js(QString::fromLatin1(kDescribePage)).toString();
        const nlohmann::json dom = nlohmann::json::parse(page.toStdString(), nullptr, false);
        const nlohmann::json tree = describe(controller_->adapter().document().body());
        EXPECT_EQ(dom, tree);
    }
    // Every picture of the page loaded and painted.
    void waitForPictures() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return js(QStringLiteral("Array.from(document.images).every(function (i) {"
                                         " return i.complete && i.naturalWidth > 0; })"))
                    .toBool();
            },
            kWait));
        ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));
    }
    ui::PageElement* element(const std::string& id) {
        return controller_->adapter().jQueryGetById(id);
    }
    static std::string idOf(const ZuBMMessagePtr& m) {
        return "msg_" + std::to_string(m->s_basemsgid());
    }
    static int labels(const ui::PageElement& message) {
        int n = 0;
        for (const auto& child : message.children())
            n += child->hasClass("time") ? 1 : 0;
        return n;
    }

    // What messages ask of the session: the signed-in user.
    struct MessageServices : IMessageServices {
        int64_t currentUserId() override { return 1000; }
    };
    std::shared_ptr<MessageServices> messageServices_ = std::make_shared<MessageServices>();
    std::shared_ptr<test::PageServicesForTest> services_;
    std::shared_ptr<EntityServices> entities_;
    // The signed-in user (uid 1000, online) as the member menus read it.
    test::SignedInUser signedIn_;
    std::shared_ptr<ZuBMBaseCharacter> me_;
    std::shared_ptr<ZuBMBaseCharacter> other_;
    std::shared_ptr<ZuBMGroup> group_;
    std::unique_ptr<V2ChatMessageViewController> controller_;
    int64_t lastMessageId_ = 0;
};

TEST_F(ChatPageWebTest, AGroupPageFollowsItsTreeThroughHistoryLiveLinesAndRecalls) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    expectPageEqualsTree();
    // A live line during the first-page request waits for it.
    auto live = message(other_, true, "live during loading", 900);
    const QDateTime asked = QDateTime::currentDateTime();
    controller_->addMessage(live);
    EXPECT_EQ(element(idOf(live)), nullptr);

    auto first = message(other_, true, "first", 0);
    auto second = message(other_, true, "second", 10);
    auto third = message(other_, true, "third", 20);
    auto fourth = message(other_, true, "fourth", 420);
    auto partB = message(me_, true, "part two", 430, 1);
    auto partA = message(me_, true, "part one ", 430, 0);
    partB->setS_basemsgid(partA->s_basemsgid());
    auto joined = notice("demo3 joined the group", 440);
    // Newest first, the parts of the split line in the wrong order.
    ASSERT_NO_FATAL_FAILURE(answerHistory({joined, partA, partB, fourth, third, second, first}));
    expectPageEqualsTree();
    for (const auto& [m, labelled] : std::vector<std::pair<ZuBMMessagePtr, int>>{
             {first, 1}, {second, 0}, {third, 0}, {fourth, 1}}) {
        ui::PageElement* line = element(idOf(m));
        ASSERT_NE(line, nullptr) << idOf(m);
        EXPECT_EQ(labels(*line), labelled) << idOf(m);
    }
    // The split line is one bubble, its parts in order.
    const auto split = js(QString::fromStdString("document.getElementById('" + idOf(partA) +
                                                 "').querySelector('.msg-bubble').textContent"));
    EXPECT_EQ(split.toString(), QStringLiteral("part one part two"));
    // Names in the group, the join notice centred.
    EXPECT_EQ(js(QString::fromStdString("document.getElementById('" + idOf(first) +
                                        "').querySelector('.displayName').textContent")).toString(),
              QStringLiteral("demo2"));
    EXPECT_NE(element("sysMsg_" + std::to_string(joined->s_basemsgid())), nullptr);

    // The live line shows a second after it came.
    ASSERT_TRUE(QTest::qWaitFor([&] { return element(idOf(live)) != nullptr; }, kWait));
    EXPECT_GE(asked.msecsTo(QDateTime::currentDateTime()), 900);
    expectPageEqualsTree();

    // The same message again calls no page function.
    js(QStringLiteral("window.__calls = []; ['preAppendMessage', 'postAppendMessage'].forEach("
                      "function (n) { var f = window[n]; window[n] = function () {"
                      " window.__calls.push(n); return f.apply(null, arguments); }; });"));
    controller_->addMessage(live);
    EXPECT_EQ(js(QStringLiteral("window.__calls.length")).toInt(), 0);
    auto more = message(me_, true, "mine", 1000);
    controller_->addMessage(more);
    EXPECT_EQ(js(QStringLiteral("window.__calls.join(',')")).toString(),
              QStringLiteral("preAppendMessage,postAppendMessage"));
    expectPageEqualsTree();

    // demo2's recall arrives: its line with its name.
    fourth->setIsCancel(false);
    controller_->onMessageRecalled(fourth);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QString::fromStdString("(document.getElementById('" + idOf(fourth) +
                                             "') || {}).textContent"))
                       .toString()
                       .contains(QStringLiteral("demo2撤回了一条消息"));
        },
        kWait));
    expectPageEqualsTree();

    // Older lines go on top in a set of their own; a line shown again leaves its old place.
    auto older = message(other_, true, "older", -600);
    auto olderStill = message(other_, true, "older still", -900);
    controller_->prependMessagesByDOM({MessageUIObj::withMessage(older),
                                       MessageUIObj::withMessage(olderStill)});
    ui::PageElement* list = controller_->listNode();
    ASSERT_NE(list, nullptr);
    const auto& top = *list->children().front();
    ASSERT_EQ(top.children().size(), 2u);
    EXPECT_EQ(top.children()[0]->id(), idOf(olderStill));
    EXPECT_EQ(top.children()[1]->id(), idOf(older));
    EXPECT_EQ(top.attribute("style"), nullptr);  // shown
    expectPageEqualsTree();
    waitForPictures();
    quenda::test::saveScreenshot(controller_->messageView(), QStringLiteral("chat-page-group"));
    controller_->prependMessagesByDOM({MessageUIObj::withMessage(older)});
    EXPECT_EQ(controller_->adapter().jQueryGetList(PageSelector::byId(idOf(older))).size(), 1u);
    expectPageEqualsTree();

    // An older line put on top keeps its time label unless the latest line before it (shown
    // or put on top) that was sent no later came within 299 s of it.
    const struct {
        const char* text;
        int64_t at;
        int labelled;
    } olderLines[] = {{"between the first lines", 5, 0},  // "first" was sent 5 s before
                      {"before everything", -2000, 1},
                      {"long after the earliest", -1000, 1},
                      {"just after the oldest shown", -850, 0}};  // "older still" at -900
    for (const auto& line : olderLines) {
        auto m = message(other_, true, line.text, line.at);
        controller_->prependMessagesByDOM({MessageUIObj::withMessage(m)});
        ui::PageElement* shown = element(idOf(m));
        ASSERT_NE(shown, nullptr) << line.text;
        EXPECT_EQ(labels(*shown), line.labelled) << line.text;
    }
    expectPageEqualsTree();

    // A look-up by id finds the object shown now: the same one while it stays, the new one
    // once its line is drawn again, none once the page is cleared.
    const auto shownFirst = controller_->getWebUIObjectById(idOf(first));
    ASSERT_NE(shownFirst, nullptr);
    EXPECT_EQ(controller_->getWebUIObjectById(idOf(first)), shownFirst);
    controller_->prependMessagesByDOM({MessageUIObj::withMessage(first)});
    const auto drawnAgain = controller_->getWebUIObjectById(idOf(first));
    ASSERT_NE(drawnAgain, nullptr);
    EXPECT_NE(drawnAgain, shownFirst);
    EXPECT_EQ(controller_->getWebUIObjectById(idOf(first)), drawnAgain);
    controller_->setMessagesByDOM({}, false);
    EXPECT_EQ(controller_->getWebUIObjectById(idOf(first)), nullptr);
}

// Live lines keep a reader at the end: a burst of lines is laid out and scrolled in the frame
// that shows it (not once per line), the page stands at its end after it, a reader of older
// lines stays where he is when the other side writes, and the user's own line brings him back.
TEST_F(ChatPageWebTest, LiveLinesKeepTheEndInViewOnceAFrameUnlessTheUserReadsOlderLines) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    std::vector<ZuBMMessagePtr> history;
    for (int i = 29; i >= 0; --i)
        history.push_back(message(other_, false, "older line " + std::to_string(i), i * 600));
    ASSERT_NO_FATAL_FAILURE(answerHistory(history));
    const QString fromEnd = QStringLiteral(
        "(function () { var s = document.scrollingElement;"
        " return s.scrollHeight - s.scrollTop - s.clientHeight; })()");
    ASSERT_GT(js(QStringLiteral("document.scrollingElement.scrollHeight - "
                                "document.scrollingElement.clientHeight"))
                  .toInt(),
              600)
        << "the history does not fill the page";
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(fromEnd).toInt() < 2; }, kWait));
    auto inPage = [&](const ZuBMMessagePtr& m) {
        return js(QString::fromStdString("document.getElementById('" + idOf(m) + "') !== null"))
            .toBool();
    };

    // Every read of the page's height lays the page out: counted while ten lines come at once.
    js(QStringLiteral(
        "window.__heightReads = 0; (function () { var s = document.scrollingElement;"
        " var d = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight');"
        " Object.defineProperty(s, 'scrollHeight', { configurable: true, get: function () {"
        " window.__heightReads++; return d.get.call(this); } }); })()"));
    std::vector<ZuBMMessagePtr> burst;
    for (int i = 0; i < 10; ++i) {
        burst.push_back(message(other_, false, "burst line " + std::to_string(i), 30000 + i));
        controller_->addMessage(burst.back());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return inPage(burst.back()); }, kWait));
    ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));  // the frames that show the burst
    EXPECT_LT(js(QStringLiteral("window.__heightReads")).toInt(), 10)
        << "the page was laid out for every line of the burst";
    js(QStringLiteral("delete document.scrollingElement.scrollHeight"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(fromEnd).toInt() < 2; }, kWait))
        << "the burst left the page above its end";
    expectPageEqualsTree();

    // The user reads older lines: demo2's line leaves him there, his own brings him to the end.
    js(QStringLiteral("document.scrollingElement.scrollTop = 0"));
    ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));
    auto theirs = message(other_, false, "while reading", 40000);
    controller_->addMessage(theirs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inPage(theirs); }, kWait));
    ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));
    EXPECT_EQ(js(QStringLiteral("document.scrollingElement.scrollTop")).toInt(), 0);
    auto mine = message(me_, false, "my answer", 40010);
    controller_->addMessage(mine);
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(fromEnd).toInt() < 2; }, kWait))
        << "the user's own line did not bring the end into view";
    expectPageEqualsTree();
}

// The page starts again (as when the connection comes back) while lines keep coming. A start
// whose request is refused (a load of the chat still ran, and its page came before the start)
// leaves the lines shown, not a blank page; a live line stays through a redraw from a page the session
// read before the line was stored, and shows once when the page has it too; once the page is
// asked again, what the session answers is what shows.
TEST_F(ChatPageWebTest, StartingAgainKeepsTheShownAndTheLiveLinesUntilTheSessionAnswers) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    auto first = message(other_, false, "first", 0);
    auto second = message(other_, false, "second", 10);
    ASSERT_NO_FATAL_FAILURE(answerHistory({second, first}));
    auto refused = [&] {
        ASSERT_FALSE(services_->historyRequests.empty());
        auto done = std::move(services_->historyRequests.front());
        services_->historyRequests.pop_front();
        done.fail(makeError("test", 999, "Message list retrieving already in progress."));
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
    };
    auto count = [&](const ZuBMMessagePtr& m) {
        return js(QString::fromStdString("document.querySelectorAll('#" + idOf(m) + "').length"))
            .toInt();
    };
    auto above = [&](const ZuBMMessagePtr& older, const ZuBMMessagePtr& newer) {
        return js(QString::fromStdString(
                      "(function () { var ids = Array.from(document.querySelectorAll("
                      "'[id^=msg_]')).map(function (e) { return e.id; }); return ids.indexOf('" +
                      idOf(older) + "') < ids.indexOf('" + idOf(newer) + "'); })()"))
            .toBool();
    };

    controller_->loadMessagesFromServer(V2ChatMessageViewController::kLoadWayFirst);
    ASSERT_NO_FATAL_FAILURE(refused());
    EXPECT_NE(element(idOf(first)), nullptr) << "the page was left blank";
    ASSERT_NE(element(idOf(second)), nullptr) << "the page was left blank";
    expectPageEqualsTree();

    auto live = message(other_, false, "after the restart", 20);
    controller_->addMessage(live);
    ASSERT_NE(element(idOf(live)), nullptr);
    // The synchronised page, with an older line the server filled in, read before the live
    // line was stored.
    auto older = message(other_, false, "older", -10);
    controller_->onChatViewNeedRefresh({second, first, older});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->messageLoadingCount() == 0; }, kWait));
    ASSERT_NE(element(idOf(older)), nullptr);
    ASSERT_NE(element(idOf(live)), nullptr) << "the redraw dropped the live line";
    expectPageEqualsTree();
    EXPECT_EQ(count(live), 1);
    EXPECT_TRUE(above(second, live));

    controller_->loadMessagesFromServer(V2ChatMessageViewController::kLoadWayFirst);
    ASSERT_NO_FATAL_FAILURE(refused());
    auto next = message(other_, false, "next", 30);
    controller_->addMessage(next);
    controller_->onChatViewNeedRefresh({next, live, second, first, older});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->messageLoadingCount() == 0; }, kWait));
    expectPageEqualsTree();
    EXPECT_EQ(count(next), 1);
    EXPECT_EQ(count(live), 1);
    EXPECT_TRUE(above(live, next));

    // Asked again (the history was cleared): the answer alone shows.
    controller_->loadMessagesFromServer(V2ChatMessageViewController::kLoadWayFirst);
    ASSERT_NO_FATAL_FAILURE(answerHistory({}));
    EXPECT_EQ(element(idOf(live)), nullptr);
    EXPECT_EQ(element(idOf(next)), nullptr);
    EXPECT_EQ(element(idOf(second)), nullptr);
    expectPageEqualsTree();
}

TEST_F(ChatPageWebTest, PortraitsMenusAndTheUsersOwnRecall) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    auto theirs = message(other_, true, "hello from demo2", 0);
    auto mine = message(me_, true, "hello from demo", 30);
    ASSERT_NO_FATAL_FAILURE(answerHistory({mine, theirs}));
    const auto portrait = [&](const ZuBMMessagePtr& m) {
        return element(idOf(m))->children().back()->children().front().get();
    };
    EXPECT_NE(portrait(theirs)->attribute("onclick"), nullptr);
    EXPECT_NE(portrait(theirs)->attribute("ondblclick"), nullptr);
    EXPECT_NE(portrait(mine)->attribute("onclick"), nullptr);
    EXPECT_EQ(portrait(mine)->attribute("ondblclick"), nullptr);

    // A double click on demo2's portrait opens the one-to-one chat; a click, the menu.
    js(QString::fromStdString("document.querySelector('#" + idOf(theirs) +
                              " .portraitImage').dispatchEvent(new MouseEvent('dblclick'))"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !services_->startedChats.empty(); }, kWait));
    EXPECT_EQ(services_->startedChats.front(), 2000);
    // The same event raised for the own line (its portrait offers none) opens no chat with
    // oneself; the page's events arrive in order, so demo2's that follows shows it was heard.
    for (const auto& m : {mine, theirs})
        js(QStringLiteral("onWebUIObjectEvent('onPortraitDoubleClick', '%1')")
               .arg(QString::fromStdString(idOf(m))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return services_->startedChats.size() >= 2; }, kWait));
    EXPECT_EQ(services_->startedChats, (std::vector<int64_t>{2000, 2000}));
    js(QString::fromStdString("document.querySelector('#" + idOf(theirs) +
                              " .portraitImage').click()"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->lastMenu() != nullptr; }, kWait));
    QStringList titles;
    for (QAction* action : controller_->lastMenu()->actions())
        titles << action->text();
    // The bubble's reply and mention among what every member menu shows for someone else who is
    // not a contact yet.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("回复"),
                                   ui::localized(QStringLiteral("topicMemberMenuController_SendMsg")),
                                   QStringLiteral("@TA"),
                                   ui::localized(QStringLiteral("topicMemberMenuController_ViewData")),
                                   ui::localized(QStringLiteral("topicMemberMenuController_AddContacts"))}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->lastMenu()->isVisible(); }, kWait));
    quenda::test::saveScreenshot(controller_->lastMenu(), QStringLiteral("portrait-menu"));
    controller_->lastMenu()->close();

    // Recalling the own line: the recalled line, the tip once; a 404 gives the time limit.
    auto bubble = std::dynamic_pointer_cast<BubbleMessageWebUIObject>(
        controller_->getWebUIObjectById(idOf(mine)));
    ASSERT_NE(bubble, nullptr);
    bubble->menuController()->open();
    ASSERT_TRUE(bubble->menuController()->click(8));
    ASSERT_EQ(services_->recalls.size(), 1u);
    services_->recalls.front()(nullptr);
    services_->recalls.pop_front();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QString::fromStdString("document.getElementById('" + idOf(mine) +
                                             "').textContent"))
                       .toString() == QStringLiteral("你撤回了一条消息");
        },
        kWait));
    EXPECT_EQ(services_->tips, std::vector<std::string>{"撤回成功！（部分旧版本不支持消息撤回功能）"});
    expectPageEqualsTree();

    auto later = message(me_, true, "too late", 60);
    controller_->addMessage(later);
    auto lateBubble = std::dynamic_pointer_cast<BubbleMessageWebUIObject>(
        controller_->getWebUIObjectById(idOf(later)));
    ASSERT_NE(lateBubble, nullptr);
    for (int64_t code : {404, 500}) {
        lateBubble->menuController()->open();
        ASSERT_TRUE(lateBubble->menuController()->click(8));
        ASSERT_EQ(services_->recalls.size(), 1u);
        services_->recalls.front().fail(makeError("recall", code));
        services_->recalls.pop_front();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return services_->onetimeLines.size() == 2; }, kWait));
    EXPECT_EQ(services_->onetimeLines,
              (std::vector<std::string>{"消息已发送超过2分钟，不能撤回", "撤回失败"}));
    EXPECT_EQ(services_->tips.size(), 1u);  // the tip only once
}

TEST_F(ChatPageWebTest, TheBridgeAnswersThePageAndReachesOnlyEventTables) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    auto mine = message(me_, false, "one-to-one", 0);
    auto theirs = message(other_, false, "reply", 5);
    ASSERT_NO_FATAL_FAILURE(answerHistory({theirs, mine}));
    expectPageEqualsTree();
    waitForPictures();
    quenda::test::saveScreenshot(controller_->messageView(), QStringLiteral("chat-page-person"));

    QTemporaryDir folder;
    EXPECT_EQ(awaitJs(QStringLiteral("executeNative('fileExist', %1)")
                          .arg(QString::fromStdString(nlohmann::json(folder.path().toStdString()).dump())))["v"],
              "1");
    EXPECT_EQ(awaitJs(QStringLiteral("executeNative('fileExist', '/no/such/file')"))["v"], "0");
    EXPECT_EQ(awaitJs(QStringLiteral("executeNative('somethingElse', 1)"))["v"], "somethingElse");
    EXPECT_EQ(awaitJs(QStringLiteral("executeNative('onPopMenuClick', '2000')"))["v"], "onPopMenuClick");
    EXPECT_EQ(controller_->atMsgImid(), "2000");
    const QString id = QString::fromStdString(idOf(mine));
    // Methods that are no page events do nothing.
    for (const char* name : {"onRecallClick", "deleteLater", "onReplyClick", "toDOMNode"}) {
        awaitJs(QStringLiteral("onWebUIObjectEvent('%1', '%2')").arg(QString::fromLatin1(name), id));
    }
    EXPECT_TRUE(services_->recalls.empty());
    EXPECT_NE(controller_->getWebUIObjectById(idOf(mine)), nullptr);
    EXPECT_EQ(awaitJs(QStringLiteral("executeUINative('%1', 'anything', 1)").arg(id)), nlohmann::json::object());
    EXPECT_EQ(awaitJs(QStringLiteral("native.closeUnEmployeeHint()")), nlohmann::json::object());
    // In one-to-one only the own portrait has a handler: a click opens its menu (recall).
    awaitJs(QStringLiteral("onWebUIObjectEvent('onPortraitClick', '%1')").arg(id));
    ASSERT_NE(controller_->lastMenu(), nullptr);
    EXPECT_EQ(controller_->lastMenu()->actions().size(), 1);

    // demo2's new portrait: its picture in the page follows, as a change of the tree.
    other_->setHeadPic(std::string("new-head"));
    entities_->heads["new-head"] = "/tmp/portraits/demo2 new.png";
    controller_->onPersonPortraitChanged(2000);
    controller_->onPersonPortraitChanged(3000);  // nobody shown: nothing
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QString::fromStdString("document.querySelector('#" + idOf(theirs) +
                                             " .portraitImage').getAttribute('src')"))
                       .toString() == QStringLiteral("file:///tmp/portraits/demo2%20new.png");
        },
        kWait));
    EXPECT_EQ(js(QString::fromStdString("document.querySelector('#" + idOf(mine) +
                                        " .portraitImage').getAttribute('src')"))
                  .toString(),
              QStringLiteral("./default_user_avatar.png"));
    expectPageEqualsTree();

    // A reload installs the bridge once again, no more.
    bool reloaded = false;
    controller_->adapter().loadLocalHtmlFile(QStringLiteral("chat.html"),
                                             [&](ErrorPtr error) { reloaded = !error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloaded; }, kWait));
    EXPECT_EQ(controller_->messageView()->page()->scripts().find(QStringLiteral("quenda-bridge")).size(), 1);
    EXPECT_EQ(js(QStringLiteral("typeof log + typeof logE + typeof onWebUIObjectEvent + "
                                "typeof executeNative + typeof executeUINative + typeof native.openUrl"))
                  .toString(),
              QStringLiteral("functionfunctionfunctionfunctionfunctionfunction"));
    EXPECT_EQ(awaitJs(QStringLiteral("executeNative('again', 1)"))["v"], "again");
}

// Each load is answered once: a load a newer one replaces hears so at once, the newer one hears
// its own end, and what the page does afterwards answers nobody again.
TEST_F(ChatPageWebTest, EachLoadOfThePageIsAnsweredOnce) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    auto& adapter = controller_->adapter();
    std::vector<int64_t> first, second;  // the error codes heard, 0 for success
    auto hear = [](std::vector<int64_t>& heard) {
        return [&heard](ErrorPtr error) { heard.push_back(error ? error->code : 0); };
    };
    adapter.loadLocalHtmlFile(QStringLiteral("chat.html"), hear(first));
    adapter.loadLocalHtmlFile(QStringLiteral("chat.html"), hear(second));
    EXPECT_EQ(first, std::vector<int64_t>{WebViewAdapter::kLoadReplacedCode});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.empty(); }, kWait));
    EXPECT_EQ(second, std::vector<int64_t>{0});
    EXPECT_TRUE(adapter.isLoaded());

    // A navigation the page starts itself is refused: it ends no load.
    auto* page = static_cast<ChatWebPage*>(controller_->messageView()->page());
    js(QStringLiteral("location.href = 'qrc:/pages/chat.html?again'"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->refusedNavigations() == 1; }, kWait));
    ASSERT_TRUE(quenda::test::pageRoundTrip(page));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second, std::vector<int64_t>{0});
    EXPECT_TRUE(adapter.isLoaded());
}

TEST_F(ChatPageWebTest, AMissingPageIsAnErrorAndTheNextInitChatLoadsIt) {
    QTemporaryDir folder;
    controller_ = std::make_unique<V2ChatMessageViewController>(nullptr, folder.path());
    // Told at once: there is nothing to load; nothing loads later either (the engine has
    // answered a script of the view's page and the queued work has run).
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    js(QStringLiteral("0"));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_FALSE(controller_->htmlLoaded());
    EXPECT_FALSE(controller_->adapter().isLoaded());
    for (const char* name : {"chat.html", "chat.js", "chat.css", "default_user_avatar.png"}) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(":/pages/") + QString::fromLatin1(name),
                                folder.filePath(QString::fromLatin1(name))));
    }
    controller_->setContext(context(false));
    controller_->initChat();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->htmlLoaded(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return services_->historyRequests.size() == 1; }, kWait));
}

// Lines out of sight hold a stand-in height until they come near the view. A long chat of
// lines of very different heights still ends exactly at its newest line, after the first page,
// a live line and a resize; older lines put on top leave the lines on screen where they were;
// and once the user has scrolled away from the bottom nothing takes the page back there.
TEST_F(ChatPageWebTest, ALongChatEndsExactlyAtItsNewestLineAndOlderLinesLeaveTheViewInPlace) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    // From one line to sixty: far from any stand-in height either way.
    auto text = [](int i) {
        std::string t = "line " + std::to_string(i);
        for (int k = 0; k < (i * 7) % 61; ++k)
            t += "\nmore of line " + std::to_string(i);
        return t;
    };
    std::vector<ZuBMMessagePtr> page;
    for (int i = 400; i >= 100; --i)
        page.push_back(message(i % 3 ? other_ : me_, true, text(i), i * 10));
    ASSERT_NO_FATAL_FAILURE(answerHistory(page));
    // The distance from the bottom once the page has drawn a few frames after its last change.
    auto settled = [&](const QString& expression) {
        js(
            QStringLiteral("window.__frames = 0; (function tick() { if (++window.__frames < 8)"
                           " requestAnimationFrame(tick); })();"));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return js(QStringLiteral("window.__frames")).toInt() >= 8; }, kWait));
        return js(expression).toDouble();
    };
    const QString toBottom = QStringLiteral(
        "(function (s) { return s.scrollHeight - s.scrollTop - s.clientHeight; })"
        "(document.scrollingElement)");
    EXPECT_LE(std::abs(settled(toBottom)), 1.0);
    EXPECT_GT(js(QStringLiteral("document.scrollingElement.scrollHeight")).toDouble(), 20000);

    auto live = message(other_, true, text(60), 5000);
    controller_->addMessage(live);
    ASSERT_TRUE(QTest::qWaitFor([&] { return element(idOf(live)) != nullptr; }, kWait));
    EXPECT_LE(std::abs(settled(toBottom)), 1.0);
    controller_->messageView()->resize(360, 640);
    EXPECT_LE(std::abs(settled(toBottom)), 1.0);

    // The user scrolls up to the top: older lines go above the lines on screen.
    js(QStringLiteral("document.scrollingElement.scrollTop = 0;"));
    const std::string topId = idOf(page.back());
    const QString where = QString::fromStdString("document.getElementById('" + topId +
                                                 "').getBoundingClientRect().top");
    const double before = settled(where);
    controller_->loadChatList(nlohmann::json::object());
    std::vector<ZuBMMessagePtr> older;
    for (int i = 99; i >= 85; --i)
        older.push_back(message(other_, true, text(i), i * 10));
    ASSERT_NO_FATAL_FAILURE(answerHistory(older));
    ASSERT_TRUE(QTest::qWaitFor([&] { return element(idOf(older.back())) != nullptr; }, kWait));
    EXPECT_NEAR(settled(where), before, 1.0);
    // Scrolled away, the view stays put when a line comes or a picture grows the page.
    auto another = message(other_, true, text(30), 5010);
    controller_->addMessage(another);
    ASSERT_TRUE(QTest::qWaitFor([&] { return element(idOf(another)) != nullptr; }, kWait));
    EXPECT_NEAR(settled(where), before, 1.0);
    EXPECT_GT(settled(toBottom), 10000);
    expectPageEqualsTree();
}

// A page drawn from the store (after a reconnection: its newest lines first, the older ones put
// on top when the user scrolls up) shows the time labels where the first drawing of the same
// lines, one after another as they came, put them: a run of lines that crosses the border of the
// two pages has its label above its first line, not above the first line of the newer page.
TEST_F(ChatPageWebTest, APageDrawnFromTheStoreLabelsItsLinesWhereTheFirstDrawingDid) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_NO_FATAL_FAILURE(answerHistory({}));
    // Seconds: runs start at 0, 700 and 1400; 1010 is 310 s after the run's first line.
    const int64_t at[] = {0, 100, 200, 700, 750, 800, 850, 1010, 1400};
    std::vector<ZuBMMessagePtr> lines;
    for (size_t i = 0; i < std::size(at); ++i)
        lines.push_back(message(i % 2 ? me_ : other_, false, "run line " + std::to_string(i), at[i]));
    // The labels of the lines, in the tree and in the page alike.
    const auto labelled = [&] {
        std::vector<int> out;
        for (const auto& m : lines) {
            ui::PageElement* shown = element(idOf(m));
            out.push_back(shown ? labels(*shown) : -1);
        }
        return out;
    };
    for (const auto& m : lines)
        controller_->addMessage(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return element(idOf(lines.back())) != nullptr; }, kWait));
    const std::vector<int> firstDrawing = labelled();
    EXPECT_EQ(firstDrawing, (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 1, 1}));
    expectPageEqualsTree();

    // A reconnection draws the chat again from the store: its newest page, then the older one.
    controller_->loadMessagesFromServer(1);
    ASSERT_NO_FATAL_FAILURE(answerHistory({lines[8], lines[7], lines[6], lines[5], lines[4]}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return element(idOf(lines[4])) != nullptr; }, kWait));
    EXPECT_EQ(element(idOf(lines[3])), nullptr);
    // The newer page's first line loses its label below; the rest of it stays as drawn.
    const QString shownLine =
        QStringLiteral("document.querySelector('#%1 .item')").arg(QString::fromStdString(idOf(lines[4])));
    js(shownLine + QStringLiteral(".keptSinceDrawn = true"));
    controller_->loadChatList(nlohmann::json::object());
    ASSERT_NO_FATAL_FAILURE(answerHistory({lines[3], lines[2], lines[1], lines[0]}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return element(idOf(lines[0])) != nullptr; }, kWait));
    EXPECT_EQ(labelled(), firstDrawing);
    expectPageEqualsTree();
    EXPECT_TRUE(js(shownLine + QStringLiteral(".keptSinceDrawn === true")).toBool())
        << "a line whose label changed was drawn again whole";
    waitForPictures();
    quenda::test::saveScreenshot(controller_->messageView(), QStringLiteral("chat-page-labels-redrawn"));
}

// A replacement of many lines reaches the page in parts while the old lines stay on screen:
// afterwards the page holds the new lines alone, in order, with the time labels of the whole
// list (the 300 s rule holds across the parts), and looks by id find their objects.
TEST_F(ChatPageWebTest, AReplacementInPartsShowsTheWholeListInOrderAndNothingOfTheOldOne) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    std::vector<ZuBMMessagePtr> old;
    for (int i = 29; i >= 0; --i)
        old.push_back(message(other_, false, "old line " + std::to_string(i), i * 60));
    ASSERT_NO_FATAL_FAILURE(answerHistory(old));

    // Newest first, as history answers; lines 10 s apart but every ninth, which comes 400 s
    // after the one before it: labels fall inside parts, and the first lines of parts go
    // without.
    const int count = 460;
    std::vector<int64_t> at(count);
    for (int i = 1; i < count; ++i)
        at[i] = at[i - 1] + (i % 9 == 0 ? 400 : 10);
    std::vector<MessageUIObjPtr> entries;
    std::vector<ZuBMMessagePtr> lines;
    for (int i = count - 1; i >= 0; --i) {
        lines.push_back(
            message(i % 2 ? me_ : other_, false, "line " + std::to_string(i), 100000 + at[i]));
        entries.push_back(MessageUIObj::withMessage(lines.back()));
    }
    controller_->setMessagesByDOM(entries, false);

    std::vector<std::string> expected;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        expected.push_back(idOf(*it));
    const QString shownIds = QStringLiteral(
        "JSON.stringify(Array.from(document.querySelectorAll('.message')).map(function (m) {"
        " return m.id; }))");
    const auto inPage = [&] {
        return nlohmann::json::parse(js(shownIds).toString().toStdString(), nullptr, false);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return inPage() == nlohmann::json(expected); }, kWait))
        << inPage().dump().substr(0, 400);
    for (int i = 0; i < count; ++i) {
        ui::PageElement* shown = element(expected[i]);
        ASSERT_NE(shown, nullptr) << i;
        EXPECT_EQ(labels(*shown), i == 0 || i % 9 == 0 ? 1 : 0) << "line " << i;
    }
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('.msg-to-hide, .msg-to-show, "
                                "[style]').length"))
                  .toInt(),
              0);
    expectPageEqualsTree();
    const auto late = controller_->getWebUIObjectById(expected[count - 3]);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->objId(), expected[count - 3]);

    // Replaced again by a short list: the parts of the long one go as a whole.
    controller_->setMessagesByDOM({MessageUIObj::withMessage(old.front())}, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return inPage() == nlohmann::json::array({idOf(old.front())}); }, kWait))
        << inPage().dump().substr(0, 400);
    EXPECT_EQ(controller_->getWebUIObjectById(expected[count - 3]), nullptr);
    expectPageEqualsTree();
}

// Outside values in every field the page shows: each shows as it is, no handler runs
// anything of them, nothing loads from the network and nothing navigates.
TEST_F(ChatPageWebTest, OutsideValuesStayTextInEveryField) {
    // The peer's canary: any load of its addresses is recorded.
    quenda::peer::PeerHttpServer canary;
    ASSERT_TRUE(canary.start());
    const std::vector<std::string> values = {
        "<img src=x onerror=__pwned=1>",
        "');__pwned=1;//",
        "\"><svg onload=__pwned=1>",
        "trailing\\",
        "line\u2028separator",
        "%27);__pwned=1;//",
        "x');background:url(" + canary.url("/canary/") + ")",
        std::string(5000, 'w'),
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value.substr(0, 60));
        services_ = std::make_shared<test::PageServicesForTest>();
        entities_ = std::make_shared<EntityServices>();
        me_ = person(services_->self, "demo");
        other_ = person(2000, value);                 // display name
        auto carded = person(3000, "carded");          // group card name
        entities_->cards[{77, 3000}] = value;
        other_->setHeadPic(std::string("head"));       // portrait path
        entities_->heads["head"] = value;
        ASSERT_NO_FATAL_FAILURE(open(true));
        auto text = message(other_, true, value, 0);    // message text
        auto card = message(carded, true, "by card", 10);
        auto sys = notice(value, 20);                   // notice text
        ASSERT_NO_FATAL_FAILURE(answerHistory({sys, card, text}));
        auto info = MessageUIObj::withInfo(value, 0, sys->s_basemsgid() + 1, Date{1});  // one-time
        controller_->addMessageUIObj(info, false);
        controller_->adapter().flush();
        expectPageEqualsTree();

        std::string shown = value;  // setText turns U+2028 into a line break
        for (size_t at; (at = shown.find("\u2028")) != std::string::npos;)
            shown.erase(at, 3);
        const auto textOf = [&](const std::string& selector) {
            return js(QString::fromStdString("(document.querySelector(" +
                                             nlohmann::json(selector).dump() +
                                             ") || {}).textContent"))
                .toString()
                .toStdString();
        };
        EXPECT_EQ(textOf("#" + idOf(text) + " .msg-bubble"), shown);
        EXPECT_EQ(textOf("#" + idOf(text) + " .displayName"), value);
        EXPECT_EQ(textOf("#" + idOf(card) + " .displayName"), value);
        EXPECT_EQ(textOf("#sysMsg_" + std::to_string(sys->s_basemsgid())), shown);
        EXPECT_EQ(textOf("#sysMsg_" + std::to_string(info->s_basemsgid())), shown);
        EXPECT_EQ(js(QString::fromStdString("document.querySelector('#" + idOf(text) +
                                            " .portraitImage').getAttribute('src')"))
                      .toString()
                      .toStdString(),
                  value);
        // Every handler clicked.
        js(QStringLiteral("document.querySelectorAll('[onclick],[ondblclick]').forEach(function (e) {"
                          " e.dispatchEvent(new MouseEvent('click')); e.dispatchEvent(new MouseEvent('dblclick')); });"));
        ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
        EXPECT_EQ(js(QStringLiteral("typeof window.__pwned")).toString(), QStringLiteral("undefined"));
        auto* page = static_cast<ChatWebPage*>(controller_->messageView()->page());
        EXPECT_EQ(page->refusedNavigations(), 0);
        EXPECT_TRUE(page->url().scheme() == QStringLiteral("qrc") || page->url().scheme() == QStringLiteral("data"))
            << page->url().toString().toStdString();
        for (QMenu* menu : controller_->messageView()->findChildren<QMenu*>())
            menu->close();
        controller_.reset();
    }
    // A request a page sent before it went may still be on its way to the canary: no event
    // marks the last of them, so a time is given for one to arrive.
    QTest::qWait(200);
    EXPECT_TRUE(canary.canaryRequests().empty());
    // The canary hears what does reach it: a request from outside the page.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> probe(
        network.get(QNetworkRequest(QUrl(QString::fromStdString(canary.url("/canary/probe"))))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe->isFinished(); }, kWait));
    EXPECT_EQ(canary.canaryRequests().size(), 1u);
}

}  // namespace
}  // namespace quenda::app
