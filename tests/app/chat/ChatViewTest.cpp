// The chat view's header per kind of chat, its hint and mail timing on a clock the test moves,
// and the chat split view's window drag, on real widgets (offscreen) over a chat manager
// attached to a conversation list in memory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <map>

#include "app/chat/ChatClock.h"
#include "app/chat/ChatHeaderIcons.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatSplitView.h"
#include "app/chat/ChatWindowActions.h"
#include "app/chat/V2ChatViewController.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/IEntityServices.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/messaging/ConversationManager.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatWindowStandIns.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// The user's topics, as the topic manager would answer for them.
// The user's topics and the persons who may be written to without verification (friend type 1),
// as the managers would answer for them.
struct MemberOf : IEntityServices {
    // Ids that count as joined; any other topic is answered as one the user has left.
    std::set<int64_t> topics;
    // Uids answered with friend type 1; any other uid gets 0.
    std::set<int64_t> anyChat;
    bool isMyTopic(int64_t id) override { return topics.contains(id); }
    void getFriendType(int64_t uid, NumberCallback completion) override {
        // The answer is given before getFriendType returns, with a null error. A test must still
        // run the queued work, because the view takes the answer in through the GUI thread's
        // queue.
        completion(anyChat.contains(uid) ? 1 : 0, nullptr);
    }
};

// Says yes to the two mail questions and leaves the rest to NoChatWindowActions. Passing it to
// makeView is what brings the "sendmail" button into a group's header.
struct MailAllowed : NoChatWindowActions {
    bool isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>&) override { return true; }
    bool isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>&) override { return true; }
};

// Holds what a view needs around it: a manager attached to an in-memory conversation list, a clock
// moved by hand, and the membership answers. googletest makes a new fixture for each test, so the
// clock and the memberships never carry over from one test to the next.
class ChatViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        // The room is put into the services before attach hands them to the manager.
        core->room = test::roomOverConversations(std::make_shared<ConversationManager>());
        manager->attach(core);
    }
    // Views are locals of the test bodies, so they are destroyed before the manager is detached
    // here.
    void TearDown() override { manager->detach(); }

    std::unique_ptr<V2ChatViewController> makeView(std::shared_ptr<IChatWindowActions> actions = {}) {
        ChatWindowSlots factories;
        fillWithStandIns(factories);
        ChatSlotDeps deps{manager, nullptr, nullptr, nullptr};
        V2ChatViewController::Parts parts;
        parts.chatManager = manager;
        parts.page = factories.chatPage(deps);
        parts.compose = factories.compose(deps);
        parts.rightPanel = factories.rightPanel(deps);
        parts.actions = actions ? std::move(actions) : std::make_shared<NoChatWindowActions>();
        // The view shares the fixture's clock, so clock->advance in a test moves the view's own
        // timers.
        parts.clock = clock;
        auto view = std::make_unique<V2ChatViewController>(std::move(parts));
        view->resize(720, 600);
        return view;
    }
    // Gives the image names in button order, so that one comparison checks both which buttons
    // there are and how they are arranged.
    static QStringList images(V2ChatViewController& view) {
        QStringList out;
        for (auto* b : view.headerButtons())
            out << view.headerButtonImage(b);
        return out;
    }

    std::shared_ptr<ChatServices> core = std::make_shared<ChatServices>();
    std::shared_ptr<ChatManager> manager = ChatManager::create();
    std::shared_ptr<ManualChatClock> clock = std::make_shared<ManualChatClock>();
    std::shared_ptr<MemberOf> membership = std::make_shared<MemberOf>();
};

// Makes a person with a relation to the user. The tests use 2 for a friend and 0 or 1 for a
// stranger; the strangers also get services, through which their friend type is asked.
std::shared_ptr<ZuBMPerson> viewPerson(int64_t uid, int32_t relation, const char* name,
                                       std::shared_ptr<IEntityServices> services = nullptr) {
    auto p = std::make_shared<ZuBMPerson>(services);
    p->setUid(uid);
    p->setType(ZuBMCharacterType::Person);
    p->setRelation(relation);
    p->setCommentName(std::string(name));
    // The signature carries markup on purpose: the plain text test expects to see these tags
    // literally.
    p->setPersonalComment(std::string("<b>busy</b>"));
    return p;
}

// The header of each kind of chat: buttons in order, name colour, presence offset, signature.
TEST_F(ChatViewTest, TheHeaderFitsEachKindOfChat) {
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(300001);
    group->setType(ZuBMCharacterType::Group);
    group->setDisplayName(std::string("Team room"));
    group->setBulletin(std::string("Standup at 10"));
    auto topic = std::make_shared<ZuBMTopic>(membership);
    topic->setUid(500001);
    topic->setType(ZuBMCharacterType::Topic);
    topic->setDisplayName(std::string("Plans"));
    auto leftTopic = std::make_shared<ZuBMTopic>(membership);
    leftTopic->setUid(500002);
    leftTopic->setType(ZuBMCharacterType::Topic);
    leftTopic->setDisplayName(std::string("Old plans"));
    // Topic 500001 is listed and 500002 is not, so the second one stands for a topic the user has
    // left. Its view must be disabled, though it shows the same buttons as a joined one.
    membership->topics = {500001};
    // Friend type 1 for 10004 agrees with the any-chat mode its case switches on, so the answer
    // that arrives later leaves the mode on.
    membership->anyChat = {10004};
    auto withPanel = std::make_shared<ZuBMPublicAccount>();
    withPanel->setUid(700);
    withPanel->setType(ZuBMCharacterType::PublicAccount);
    withPanel->setDisplayName(std::string("News"));
    withPanel->setPanelUrl(std::string("https://example.invalid/panel"));
    auto noPanel = std::make_shared<ZuBMPublicAccount>();
    noPanel->setUid(701);
    noPanel->setType(ZuBMCharacterType::PublicAccount);
    noPanel->setDisplayName(std::string("Weather"));
    noPanel->setPanelUrl(std::string());

    const QColor coloured = QColor::fromRgb(V2ChatViewController::kColouredName);
    // One row of expectations. anyChat is set on the context before it is shown, and mail chooses
    // the actions given to the view. The offset is 68 where the presence dot is shown and 54 where
    // it is not, which the second loop checks against the dot itself.
    struct Case {
        const char* name;
        std::shared_ptr<ZuBMBaseCharacter> peer;
        bool anyChat;
        bool mail;
        QStringList buttons;
        bool colouredName;
        int offset;
        bool enabled;
    };
    const Case cases[] = {
        {"friend", viewPerson(10002, 2, "Bee"), false, false, {"create_topic"}, false, 68, true},
        {"stranger",
         viewPerson(10003, 0, "Cee", membership),
         false,
         false,
         {"stranger_add_friend"},
         false,
         68,
         true},
        {"stranger in any-chat",
         viewPerson(10004, 1, "Dee", membership),
         true,
         false,
         {"stranger_add_friend", "create_topic"},
         false,
         68,
         true},
        {"file assistant",
         viewPerson(ChatUIContext::kFileAssistantUid, 2, "Files"),
         false,
         false,
         {},
         true,
         54,
         true},
        {"group", group, false, false, {"filelist", "members"}, false, 54, true},
        {"group with mail",
         group,
         false,
         true,
         {"sendmail", "filelist", "members"},
         false,
         54,
         true},
        {"topic member",
         topic,
         false,
         false,
         {"create_topic", "quit", "filelist", "members"},
         false,
         54,
         true},
        {"topic left",
         leftTopic,
         false,
         false,
         {"create_topic", "quit", "filelist", "members"},
         false,
         54,
         false},
        {"service account with panel", withPanel, false, false, {"public_panel"}, true, 54, true},
        {"service account without panel", noPanel, false, false, {}, true, 54, true},
    };
    // Portraits from the fresh views, kept by case name as the reference for the reused view
    // below. The names therefore have to be unique.
    std::map<std::string, QImage> freshPortraits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new view here, so nothing can be left over from the case before.
        auto view = makeView(c.mail ? std::make_shared<MailAllowed>() : nullptr);
        auto context = std::make_shared<ChatUIContext>(c.peer);
        if (c.anyChat)
            context->setIsAnyChatModeEnabled(true);
        view->setContext(context);
        // The any-chat answer of a non-friend comes back through the GUI thread's queue.
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        EXPECT_EQ(images(*view), c.buttons);
        // The file assistant's context reports any-chat mode though the test never sets it. One
        // side is made a std::string because comparing two char pointers would compare addresses.
        EXPECT_EQ(context->isAnyChatModeEnabled(), c.anyChat || c.name == std::string("file assistant"));
        EXPECT_EQ(view->nameLabel()->palette().color(QPalette::WindowText) == coloured,
                  c.colouredName);
        EXPECT_EQ(view->nameOffset(), c.offset);
        EXPECT_EQ(view->isEnabled(), c.enabled);
        for (auto* b : view->headerButtons()) {
            EXPECT_EQ(b->isEnabled(), c.enabled);
            EXPECT_EQ(b->size(), QSize(24, 24));
        }
        // Looks at a second button only if there is one; friends have one button and the file
        // assistant has none. The left edges are 44 pixels apart: a 24 pixel button and a gap of
        // 20.
        if (view->headerButtons().size() > 1) {
            EXPECT_EQ(view->headerButtons()[1]->x() - view->headerButtons()[0]->x(), 24 + 20);
        }
        freshPortraits[c.name] = view->portraitView()->pixmap().toImage();
    }

    // One view switched through the kinds and back again shows each as a fresh view does: the
    // name's colour, the presence dot, the portrait and the buttons all follow the chat shown,
    // not the one before.
    auto view = makeView();
    view->show();
    // Nine of the ten cases go in; the mail case is left out because this one view has the default
    // actions. With the reverse order added the view is switched eighteen times, and the last case
    // comes twice in a row.
    std::vector<const Case*> order;
    for (const Case& c : cases)
        if (!c.mail)
            order.push_back(&c);
    // The reverse order is copied first, since a vector must not be given iterators into itself as
    // the range to insert.
    const std::vector<const Case*> back(order.rbegin(), order.rend());
    order.insert(order.end(), back.begin(), back.end());
    for (const Case* c : order) {
        SCOPED_TRACE(std::string("in turn: ") + c->name);
        // A new context for each step keeps an any-chat mode set on the way forward from showing
        // up on the way back.
        auto context = std::make_shared<ChatUIContext>(c->peer);
        if (c->anyChat)
            context->setIsAnyChatModeEnabled(true);
        view->setContext(context);
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        EXPECT_EQ(images(*view), c->buttons);
        EXPECT_EQ(view->nameLabel()->palette().color(QPalette::WindowText) == coloured,
                  c->colouredName);
        EXPECT_EQ(view->nameOffset(), c->offset);
        // isVisibleTo asks whether the dot would show if the view did, so the answer doesn't
        // depend on the window really being on screen.
        EXPECT_EQ(view->statusView()->isVisibleTo(view.get()), c->offset == 68);
        EXPECT_EQ(view->portraitView()->pixmap().toImage(), freshPortraits[c->name]);
        EXPECT_EQ(view->isEnabled(), c->enabled);
        for (auto* b : view->headerButtons())
            EXPECT_TRUE(b->isVisibleTo(view.get()));
    }
}

// The placeholder portrait's letter: the first character whole, upper case; "?" for no name.
TEST(ChatHeaderIconsTest, ThePlaceholdersLetterIsTheNamesFirstCharacterWhole) {
    // The last two names begin with a four-byte UTF-8 character, which takes two QChars in a
    // QString. Cutting after the first QChar would leave half a surrogate pair, so the expected
    // initial is both.
    const struct {
        QString name;
        QString initial;
    } cases[] = {
        {QString(), QStringLiteral("?")},
        {QStringLiteral("bee"), QStringLiteral("B")},
        {QStringLiteral("王五"), QStringLiteral("王")},
        {QString::fromUtf8("\xF0\x9F\x98\x80 smile"), QString::fromUtf8("\xF0\x9F\x98\x80")},
        {QString::fromUtf8("\xF0\xA0\x80\x80x"), QString::fromUtf8("\xF0\xA0\x80\x80")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameInitial(c.name), c.initial) << c.name.toStdString();
    // Kept pictures answer for their own name and size only.
    EXPECT_EQ(portraitPlaceholder(QStringLiteral("bee"), 40).toImage(),
              portraitPlaceholder(QStringLiteral("bee"), 40).toImage());
    EXPECT_NE(portraitPlaceholder(QStringLiteral("bee"), 40).toImage(),
              portraitPlaceholder(QStringLiteral("cee"), 40).toImage());
    EXPECT_EQ(portraitPlaceholder(QStringLiteral("bee"), 28).size(), QSize(28, 28));
    EXPECT_NE(presenceDot(true).toImage(), presenceDot(false).toImage());
}

// Texts from outside are shown as they are, tool tips included: markup is not read.
TEST_F(ChatViewTest, NamesAndSignaturesArePlainText) {
    auto view = makeView();
    auto peer = viewPerson(10002, 2, "<i>Bee</i>");
    view->setContext(std::make_shared<ChatUIContext>(peer));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->nameLabel()->text(), QStringLiteral("<i>Bee</i>"));
    EXPECT_EQ(view->signatureLabel()->text(), QStringLiteral("<b>busy</b>"));
    // A tool tip guesses by itself whether its text is rich, so the label's PlainText format does
    // not cover it and the signature has to be escaped there.
    EXPECT_TRUE(view->signatureLabel()->toolTip().contains(QStringLiteral("&lt;b&gt;busy")));
    EXPECT_FALSE(view->signatureLabel()->toolTip().contains(QStringLiteral("<b>")));
}

// The former-employee hint: shown 1.0 s after the first request (a second one changes nothing),
// hidden 10.0 s later; a hide before a pending show cancels it; another viewPerson's does nothing.
TEST_F(ChatViewTest, TheFormerEmployeeHintKeepsItsTimes) {
    auto view = makeView();
    view->show();
    auto peer = viewPerson(10002, 2, "Bee");
    view->setContext(std::make_shared<ChatUIContext>(peer));
    // The clock stands at 0 here. The hint is still hidden at 0.99, shown at 1.0, still shown at
    // 10.99 and hidden again at 11.0.
    view->showUnEmployeeHint(true, 10002);
    clock->advance(0.5);
    // If this second request restarted the delay, the hint would come at 1.5 and the check at 1.0
    // would fail.
    view->showUnEmployeeHint(true, 10002);
    clock->advance(0.49);
    EXPECT_FALSE(view->isHintShown());
    clock->advance(0.01);
    EXPECT_TRUE(view->isHintShown());
    clock->advance(9.99);
    EXPECT_TRUE(view->isHintShown());
    clock->advance(0.01);
    EXPECT_FALSE(view->isHintShown());

    view->showUnEmployeeHint(true, 10002);
    view->showUnEmployeeHint(false, 10002);
    clock->advance(2);
    EXPECT_FALSE(view->isHintShown());

    // The view shows chat 10002, so a request for uid 99 must not start a timer either; the check
    // for pending work at the end covers that.
    view->showUnEmployeeHint(true, 99);
    clock->advance(2);
    EXPECT_FALSE(view->isHintShown());
    EXPECT_EQ(clock->pending(), 0u);
}

// Mail: a second click for the same chat within 9 whole seconds is ignored; another chat's is not.
TEST_F(ChatViewTest, MailClicksAreThrottledPerChat) {
    auto view = makeView();
    EXPECT_TRUE(view->isCanClickMail(1));
    // 9.9 seconds count as 9 whole ones, so chat 1 is still refused, while chat 2 has had no click
    // yet and is accepted.
    clock->advance(9.9);
    EXPECT_FALSE(view->isCanClickMail(1));
    EXPECT_TRUE(view->isCanClickMail(2));
    // Ten seconds have passed since chat 2's accepted click, so it is accepted again, and once
    // more after another ten.
    clock->advance(10);
    EXPECT_TRUE(view->isCanClickMail(2));
    clock->advance(10);
    EXPECT_TRUE(view->isCanClickMail(2));
}

// A drag step: horizontal movement always follows; upwards the window stops below the top of
// the available area with one screen, and follows freely with two.
TEST(ChatSplitViewTest, DragStepsKeepTheTopBelowTheAvailableAreaWithOneScreen) {
    struct Case {
        const char* name;
        QPoint origin, previous, point;
        int screens;
        QPoint expected;
    };
    // The step is origin plus point minus previous. "Right and down" gives 100 + 30 - 10 = 120 and
    // 100 + 25 - 10 = 115. "Up to the top" would give y = 100 - 100 = 0, exactly the top passed as
    // 0, so y stays at 100 while x still moves to 105. With two screens the same sum may go
    // negative, as in 100 - 200 = -100.
    const Case cases[] = {
        {"right and down", {100, 100}, {10, 10}, {30, 25}, 1, {120, 115}},
        {"up within", {100, 100}, {10, 10}, {15, -40}, 1, {105, 50}},
        {"up to the top", {100, 100}, {10, 10}, {15, -90}, 1, {105, 100}},
        {"up past two screens", {100, 100}, {10, 10}, {15, -190}, 2, {105, -100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatSplitView::dragStep(c.origin, c.previous, c.point, 0, c.screens), c.expected);
    }
    EXPECT_EQ(ChatSplitView::kDividerThickness, 1);
    EXPECT_EQ(ChatSplitView::dividerColor(), QColor(220, 220, 220));
}

// A synthesised drag on the split view's background moves its window.
TEST(ChatSplitViewTest, DraggingTheBackgroundMovesTheWindow) {
    QWidget window;
    window.resize(400, 300);
    auto* split = new ChatSplitView(Qt::Horizontal, &window);
    split->setGeometry(0, 0, 400, 300);
    window.move(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The position is read once the window is exposed and compared as a difference, so it doesn't
    // matter if the platform placed the window elsewhere than asked.
    const QPoint start = window.pos();
    const QPoint local(50, 50);
    const QPoint global = split->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(split, &press);
    // A move event names no button as its cause; the held left button is in the button state, as
    // Qt sends it during a real drag.
    QMouseEvent move(QEvent::MouseMove, local + QPoint(30, 20), global + QPoint(30, 20),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(split, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPoint(30, 20), global + QPoint(30, 20),
                        Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(split, &release);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
    // After the release further moves change nothing.
    QMouseEvent late(QEvent::MouseMove, local + QPoint(60, 60), global + QPoint(60, 60),
                     Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(split, &late);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
}

}  // namespace
}  // namespace quenda::app
