// The add window, its pages, the result sheet, the join window and the window of a group the
// user is not in, as real windows offscreen over services that answer from fixed entities (the
// look-ups run on the real background queue). The same windows against the test peer are in
// SearchPeerTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <set>
#include <any>
#include <thread>

#include "app/search/AddController.h"
#include "app/search/AddGroupController.h"
#include "app/search/FindPages.h"
#include "app/search/NotMyGroupInfoViewController.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/base/ExceptionHelper.h"
#include "app/kernel/CoreEventRelay.h"
#include "runtime/events/EventPort.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/StringTable.h"
#include "tests/app/lists/ListFixtures.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using namespace std::chrono_literals;
using test::makeGroup;
using test::makePerson;

// Looks the key up in the string table that SetUp installs, the same one the windows take their
// texts from. Expected texts are therefore compared by key, and a change of wording in the table
// does not break a test.
QString tr(const char* key) {
    return ui::localized(QString::fromUtf8(key));
}

// The web engine runs as root here and without a GPU.
[[maybe_unused]] const bool kWebEngineFlags = [] {
    // Set while statics are initialised, before main builds the application, because the engine
    // reads its flags only when it starts. Setting them in a fixture could come too late.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// The id that currentUserId answers. The person "self" carries it too, which is how the test
// reaches the refusal to add oneself.
constexpr int64_t kSelf = 1000;
// Upper limit in milliseconds for QTest::qWaitFor, which runs the event loop and returns as soon
// as its condition holds. Raising it slows down failing tests only.
constexpr int kWait = 5000;

// A person the directory answers.
std::shared_ptr<ZuBMPerson> stranger(int64_t uid, const std::string& account,
                                     const std::string& nick) {
    auto person = makePerson(uid, nick, 1, 0, 0);
    person->setUserName(account);
    person->setNickName(nick);
    // The first test expects the female text for this value.
    person->setGender(2);
    // A fixed birthday means the age shown grows with the calendar, so no test may compare it with
    // a fixed number.
    person->setBirthday(std::string("1990-01-01"));
    return person;
}

// The directory behind the add window: persons by account name or e-mail, groups by number;
// the calls are recorded. A look-up can be held until the test lets it go.
class Directory {
  public:
    // Fills the fixed answers, one entity for each outcome the tests need. Both maps are left
    // alone after this, so the background look-ups can read them while other threads run.
    Directory() {
        // The status port stands for the login manager's: its events reach the windows as the
        // core's do, through the session's hub.
        relay.relay<PresenceChanged>(statusPort);
        persons["lisi"] = stranger(7, "lisi", "李四");
        // The same entity under its e-mail address, so both ways of searching find uid 7 and
        // differ only in the type passed to findFriend.
        persons["lisi@quenda.test"] = persons["lisi"];
        persons["self"] = stranger(kSelf, "self", "我");
        auto contact = stranger(8, "wangwu", "王五");
        // Relation 2 makes this person count as a contact already; the window must refuse with the
        // "already your friend" text.
        contact->setRelation(2);
        persons["wangwu"] = contact;
        auto closed = stranger(9, "zhaoliu", "赵六");
        // Level 1 alone makes the person one who cannot be added. Compare "sunqi" below, who has
        // the same level and is still offered.
        closed->setFriendlyLevel(1);
        persons["zhaoliu"] = closed;
        auto known = stranger(10, "sunqi", "孙七");
        known->setFriendlyLevel(1);
        // The friendee relation 2 outweighs level 1: this person is shown as found, where
        // "zhaoliu" is refused.
        known->setFriendee_relation(2);
        persons["sunqi"] = known;
        // A nickname of blanks only counts as none: the name line is then "blank", the bare
        // account, with no brackets.
        persons["blank"] = stranger(11, "blank", "   ");
        // A nickname that looks like QString::arg placeholders. The line must read "%1 %2
        // (percent)"; filling in the nickname first and the account by a second arg call would
        // replace the nickname's own markers.
        persons["percent"] = stranger(12, "percent", "%1 %2");
        groups[42] = makeGroup(42, "项目群", 1);
        auto gone = makeGroup(43, "旧群", 1);
        // Group 43 is answered but marked as no longer existing, while 44 is not in the map at
        // all. Both must end in the same "group does not exist" text.
        gone->setIsExisting(false);
        groups[43] = gone;
    }
    // Builds the services from lambdas that hold a pointer to this directory, so it has to outlive
    // each window made from them. They read online at the time of the call, which lets a test go
    // offline while a window is open.
    AddWindowServices services() {
        AddWindowServices s;
        s.isOnline = [this] { return online; };
        s.currentUserId = [] { return kSelf; };
        // Answers in three ways: a person, null for an unknown text, or an exception for the two
        // texts that stand for server failures. It records the call first, then waits while the
        // text is held, then answers.
        s.findFriend = [this](const std::string& text, uint32_t type) -> std::shared_ptr<ZuBMPerson> {
            {
                std::unique_lock lock(mutex);
                // Recorded before the wait, so waitForCalls can report a look-up that has started
                // but is still held.
                calls.emplace_back(text, type);
                changed.notify_all();
                // The wait gives up the mutex, so hold, release and further look-ups go on
                // meanwhile. It ends after five seconds at the latest, so a test that stops before
                // its release does not block the background thread for good.
                changed.wait_for(lock, 5s, [&] { return !held.count(text); });
            }
            if (text == "refused") {
                throw ExceptionHelper::exceptionWithError(makeError("server", 402, "refused"),
                                                          "ServerOperationException");
            }
            if (text == "broken") {
                throw ExceptionHelper::exceptionWithError(makeError("server", 500, "broken"),
                                                          "ServerOperationException");
            }
            auto it = persons.find(text);
            return it == persons.end() ? nullptr : it->second;
        };
        // Group 41 is the one the user is in. It is missing from the groups map on purpose: the
        // window must refuse it before it loads anything.
        s.isMyGroup = [](int64_t id) { return id == 41; };
        // Records each load, known group or not, so a test can tell an input refused up front from
        // one that was looked up and not found.
        s.loadGroup = [this](int64_t id) -> std::shared_ptr<ZuBMGroup> {
            std::lock_guard lock(mutex);
            groupLoads.push_back(id);
            auto it = groups.find(id);
            return it == groups.end() ? nullptr : it->second;
        };
        // Hands out an empty dialog in place of the real sheet. The test plays the user's part by
        // calling done with a return code on lastSheet.
        s.makeAddPersonSheet = [this](std::shared_ptr<ZuBMPerson> person, QWidget* parent) {
            sheetsFor.push_back(person);
            auto* sheet = new QDialog(parent);
            lastSheet = sheet;
            return sheet;
        };
        // A bare widget stands in for the join window here; the real one is driven directly in
        // TheJoinWindowShowsEachOutcome.
        s.makeJoinGroupWindow = [this](std::shared_ptr<ZuBMGroup> group) -> QWidget* {
            joinWindowsFor.push_back(group);
            return new QWidget;
        };
        s.finish.isOnline = [this] { return online; };
        s.finish.startChat = [this](std::shared_ptr<ZuBMBaseCharacter> c) { chats.push_back(c); };
        s.publicPage.isOnline = [this] { return online; };
        return s;
    }
    // Has to be called before the look-up starts: one that has already passed its wait is not
    // stopped any more.
    void hold(const std::string& text) {
        std::lock_guard lock(mutex);
        held.insert(text);
    }
    void release(const std::string& text) {
        std::lock_guard lock(mutex);
        held.erase(text);
        // Waiting look-ups and waitForCalls share one condition variable, so all of them are woken
        // and each checks its own condition again. Waking a single one could pick the wrong
        // waiter.
        changed.notify_all();
    }
    // Blocks the calling thread without running its event loop. The count covers all look-ups
    // since the directory was made, not those since the last wait, so callers add to the number
    // they saw before.
    bool waitForCalls(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return calls.size() >= count; });
    }

    bool online = true;
    std::map<std::string, std::shared_ptr<ZuBMPerson>> persons;
    std::map<int64_t, std::shared_ptr<ZuBMGroup>> groups;
    // Guards held, calls and groupLoads, which the service lambdas touch from the background
    // queue, and serves as the lock for changed.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;
    std::vector<std::pair<std::string, uint32_t>> calls;
    std::vector<int64_t> groupLoads;
    // Declared before the relay because members are built in this order and destroyed in reverse:
    // the port exists before the constructor body connects it and is still there when the relay
    // goes.
    std::shared_ptr<EventPort> statusPort = std::make_shared<EventPort>(EventObject());
    CoreEventRelay relay;
    std::vector<std::shared_ptr<ZuBMPerson>> sheetsFor;
    // Becomes null by itself once the dialog is deleted, so checking it before done tells whether
    // there is still a sheet to end.
    QPointer<QDialog> lastSheet;
    std::vector<std::shared_ptr<ZuBMGroup>> joinWindowsFor;
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> chats;
};

class AddWindow : public ::testing::Test {
  protected:
    // The strings must be in place before a window is built or tr is called. A failed assertion
    // here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(installAppStrings(QStringLiteral("en"))); }
    // Opens a window the way the application would, with an optional preset. A group wins over a
    // person if both are given. Fastskip and the presets are set before windowDidLoad, so that
    // they are there when the window loads, and the call returns only after the window is exposed.
    std::unique_ptr<AddController> open(bool fastskip = false, const std::string& person = {},
                                        std::optional<int64_t> group = {}) {
        auto window = std::make_unique<AddController>(directory.services());
        window->setFastskip(fastskip);
        if (group) {
            window->setSelected(AddController::kTabGroup);
            window->setGroupInfo(*group);
        } else if (!person.empty()) {
            window->setFriendInfo(person);
        }
        window->show();
        window->windowDidLoad();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
    // Replaces the text through key events, not setText, so the field reports an edit as it does
    // for a person typing. The pages rely on that to drop an earlier result.
    static void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // A fixture member outlives the locals of the test body, so windows opened in a test are gone
    // before the services they call.
    Directory directory;
};

TEST_F(AddWindow, FindsAPersonByAccountNameOrEmailAndShowsWhyOthersCannotBeAdded) {
    auto window = open();
    EXPECT_FALSE(window->goBtn()->isEnabled());  // no preset: nothing to search yet
    EXPECT_EQ(window->goBtn()->text(), tr("addController_Next"));
    FindPersonViewController* page = window->findPersonViewController();
    const int initHeight = window->initHeight();

    type(page->personalSearchBar(), "lisi");
    EXPECT_TRUE(window->goBtn()->isEnabled());
    window->goBtnPressed();
    // Both conditions are needed: the person has arrived, and the button has changed from
    // searching to adding. The checks below read both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPersonalInfo() && !page->isNextBtn; }, kWait));
    EXPECT_EQ(directory.calls.back(), (std::pair<std::string, uint32_t>{"lisi", 1}));
    EXPECT_EQ(page->infoField()->text(), QStringLiteral("李四 (lisi)"));
    // The age is taken from the label's own last word, so this checks the wording and the gender
    // but not the number, which changes with each birthday.
    EXPECT_EQ(page->ageLabel()->text(),
              tr("findPersonViewController_SexAge").arg(tr("v3UserInfoViewController_Female"),
                                                        page->ageLabel()->text().section(' ', -1)));
    EXPECT_FALSE(page->headIcon()->isHidden());
    // A found person makes the window 50 higher than it was at the start; hiding the result must
    // take exactly that away again.
    EXPECT_EQ(window->height(), initHeight + 50);
    EXPECT_EQ(window->goBtn()->text(), tr("topicMemberMenuController_AddContacts"));
    quenda::test::saveScreenshot(window.get(), QStringLiteral("add_window_person_found"));

    // Editing the field hides the result once and the button searches again.
    QTest::keyClick(page->personalSearchBar(), Qt::Key_Backspace);
    EXPECT_EQ(window->height(), initHeight);
    EXPECT_EQ(window->goBtn()->text(), tr("addController_Next"));
    EXPECT_FALSE(window->hasPersonalInfo());
    QTest::keyClick(page->personalSearchBar(), Qt::Key_Backspace);
    // The second edit finds no result to hide. If the 50 were taken off for each key press, the
    // window would now be lower than initHeight.
    EXPECT_EQ(window->height(), initHeight);

    // An e-mail address is looked up with type 2.
    type(page->personalSearchBar(), "lisi@quenda.test");
    window->goBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPersonalInfo(); }, kWait));
    EXPECT_EQ(directory.calls.back(), (std::pair<std::string, uint32_t>{"lisi@quenda.test", 2}));

    // Who cannot be added, and the name lines.
    struct Case {
        const char* account;
        QString error;  // empty: shown
        QString line;
    };
    const std::vector<Case> cases = {
        {"self", tr("findPersonViewController_CannotAddSelf"), {}},
        {"wangwu", tr("findPersonViewController_AlreadyYouFriend"), {}},
        {"zhaoliu", tr("findPersonViewController_OtherCannotAdd"), {}},
        {"nobody", tr("findPersonViewController_NoExist"), {}},
        {"sunqi", {}, QStringLiteral("孙七 (sunqi)")},
        {"blank", {}, QStringLiteral("blank")},
        {"percent", {}, QStringLiteral("%1 %2 (percent)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        type(page->personalSearchBar(), QString::fromUtf8(c.account));
        // Two look-ups have run by now, so the first case starts from 2 and waits for the third
        // call. The count is taken before the button is pressed, since the call may be recorded at
        // any moment after that.
        const size_t before = directory.calls.size();
        window->goBtnPressed();
        ASSERT_TRUE(directory.waitForCalls(before + 1));
        if (c.error.isEmpty()) {
            // Typing the new account has already cleared the person found before, so this cannot
            // be satisfied by the previous case.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPersonalInfo(); }, kWait));
            EXPECT_EQ(page->infoField()->text(), c.line);
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !page->errorMsg()->isHidden() && page->errorMsg()->text() == c.error; },
                kWait));
            EXPECT_FALSE(window->hasPersonalInfo());
            EXPECT_EQ(window->goBtn()->text(), tr("addController_Next"));
        }
    }
}

TEST_F(AddWindow, ServerFailuresAndOverlappingLookUps) {
    auto window = open();
    FindPersonViewController* page = window->findPersonViewController();
    // A refusal of the server: the text of its code; another code: the general text.
    const struct {
        // The text typed selects the failure in findFriend: "refused" carries code 402, which has
        // a text of its own, and "broken" carries 500, which falls back to the entry numbered 999.
        const char* text;
        const char* key;
    } failures[] = {{"refused", "errorInfo_errorDict_FindPerson_402"},
                    {"broken", "errorInfo_errorDict_FindPerson_999"}};
    for (auto failure : failures) {
        type(page->personalSearchBar(), failure.text);
        window->goBtnPressed();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->errorMsg()->text() == tr(failure.key); }, kWait))
            << failure.text;
    }

    // Two look-ups overlap: the older one's late answer is never shown.
    directory.hold("lisi");
    type(page->personalSearchBar(), "lisi");
    window->goBtnPressed();
    // The two failures above were calls one and two, so the held "lisi" is the third. Waiting for
    // it makes sure the older look-up has really started before the newer one does.
    ASSERT_TRUE(directory.waitForCalls(3));
    type(page->personalSearchBar(), "sunqi");
    window->goBtnPressed();
    // "sunqi" is answered while "lisi" is still blocked, so this also needs the background queue
    // to run more than one look-up at a time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPersonalInfo(); }, kWait));
    directory.release("lisi");
    // Lets the late answer travel all the way to the window. Without this the next two checks
    // could pass merely because the answer had not arrived yet.
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_EQ(page->infoField()->text(), QStringLiteral("孙七 (sunqi)"));
    EXPECT_EQ(window->newUser()->uid(), 10);

    // A failure lands on the tab that started the look-up, even after a tab switch.
    directory.hold("refused");
    type(page->personalSearchBar(), "refused");
    window->goBtnPressed();
    // "sunqi" was the fourth call, so this is the fifth. The look-up must have left the person tab
    // before the switch, or the test would not show which tab gets the failure.
    ASSERT_TRUE(directory.waitForCalls(5));
    window->addView()->setCurrentIndex(AddController::kTabGroup);
    directory.release("refused");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->errorMsg()->text() == tr("errorInfo_errorDict_FindPerson_402"); }, kWait));
    // The group tab is the current one when the failure arrives, and it must stay clean of it.
    EXPECT_TRUE(window->findGroupViewController()->errorMsg()->isHidden());
}

TEST_F(AddWindow, GroupNumbersAndTheJoinWindow) {
    auto window = open();
    window->addView()->setCurrentIndex(AddController::kTabGroup);
    FindGroupViewController* page = window->findGroupViewController();
    struct Case {
        const char* text;
        QString error;  // empty: shown
        bool loads;
    };
    // The first two are not whole numbers and 41 is the user's own group: refused without a load.
    // 43 and 44 need a load to be found missing. The blanks around 42 are trimmed. The group found
    // comes last because the join window below is opened from that result.
    const std::vector<Case> cases = {
        {"12a", tr("findGroupViewController_SorryTip"), false},
        {"1.5", tr("findGroupViewController_SorryTip"), false},
        {"41", tr("addGroupController_YouAlreadyIn"), false},
        {"43", tr("addController_GroupNoExist"), true},
        {"44", tr("addController_GroupNoExist"), true},
        {" 42 ", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        type(page->groupSearchBar(), QString::fromUtf8(c.text));
        const size_t loads = directory.groupLoads.size();
        window->goBtnPressed();
        if (c.error.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasGroupInfo(); }, kWait));
            EXPECT_EQ(page->infoField()->text(), QStringLiteral("项目群 ( 42 )"));
            EXPECT_EQ(window->goBtn()->text(), tr("addController_AddGroup"));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return page->errorMsg()->text() == c.error; }, kWait));
        }
        // A load that should not happen might come late, so the queue is drained before the counts
        // are compared.
        ASSERT_TRUE(quenda::test::waitForBackgroundWork());
        std::lock_guard lock(directory.mutex);
        // Compares exactly: an accepted number is loaded once, not twice, and a refused one not at
        // all.
        EXPECT_EQ(directory.groupLoads.size(), loads + (c.loads ? 1 : 0));
    }
    quenda::test::saveScreenshot(window.get(), QStringLiteral("add_window_group_found"));
    // With a group found, the same button no longer searches but asks for the join window.
    window->goBtnPressed();
    ASSERT_EQ(directory.joinWindowsFor.size(), 1u);
    EXPECT_EQ(directory.joinWindowsFor[0]->uid(), 42);
    ASSERT_NE(window->addWindowController(), nullptr);
    EXPECT_TRUE(window->isWindowVisible());
    window->closeWindows();
    // closeWindows hides the join window, yet the add window can still be asked for it.
    EXPECT_FALSE(window->addWindowController()->isVisible());

    // The service-account tab hides the go button.
    window->addView()->setCurrentIndex(AddController::kTabPublic);
    EXPECT_TRUE(window->goBtn()->isHidden());
}

TEST_F(AddWindow, PresetsWithFastskipHandOnByThemselves) {
    // With fastskip the test presses nothing: the preset "lisi" is looked up and the add sheet
    // asked for by the window itself.
    auto person = open(true, "lisi");
    ASSERT_TRUE(QTest::qWaitFor([&] { return directory.sheetsFor.size() == 1; }, kWait));
    EXPECT_EQ(directory.sheetsFor[0]->uid(), 7);
    ASSERT_TRUE(directory.lastSheet);
    directory.lastSheet->done(9);  // cancelled: no result sheet
    // Proving that no result sheet appears needs the pending work done first; checked at once, the
    // pointer could be null only because nothing had run.
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_EQ(person->finishController(), nullptr);
    person.reset();

    auto group = open(true, {}, 42);
    EXPECT_EQ(group->addView()->currentIndex(), AddController::kTabGroup);
    EXPECT_EQ(group->findGroupViewController()->groupSearchBar()->text(), QStringLiteral("42"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return directory.joinWindowsFor.size() == 1; }, kWait));
    EXPECT_EQ(directory.joinWindowsFor[0]->uid(), 42);
}

TEST_F(AddWindow, TheAddContactOutcomeGivesTheResultSheet) {
    auto window = open(false, "lisi");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPersonalInfo(); }, kWait));
    struct Case {
        // The code the sheet is ended with. 0 offers a normal chat, 2, 4, 5 and 6 a temporary one,
        // 1 neither; 3 and 9 give no result at all.
        int returnCode;
        const char* key;  // null: no sheet
        bool chat;
        bool temporary;
    };
    const std::vector<Case> cases = {
        {0, "addController_AddPersonSuccess", true, false},
        {1, "addGroupController_OpFailNeedRetry", false, false},
        {2, "addController_AddPersonWait", false, true},
        {4, "addController_OtherCannotAdd", false, true},
        {5, "addController_NoZuAccount", false, true},
        {6, "addController_AlreadyYouFriend", false, true},
        {9, nullptr, false, false},
        {3, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.returnCode);
        // One found person serves all cases: each press asks for a new sheet without another
        // look-up.
        window->goBtnPressed();
        ASSERT_TRUE(directory.lastSheet);
        directory.lastSheet->done(c.returnCode);
        ASSERT_TRUE(quenda::test::waitForBackgroundWork());
        AddFinishController* sheet = window->finishController();
        if (c.key == nullptr) {
            // The two cases without a sheet come last, so a closed one from an earlier case may
            // still be around. Hidden is therefore as good as null here.
            EXPECT_TRUE(sheet == nullptr || !sheet->isVisible());
            continue;
        }
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->msgTextField()->text(), tr(c.key));
        EXPECT_EQ(!sheet->chatBtn()->isHidden(), c.chat);
        EXPECT_EQ(!sheet->chatTmpBtn()->isHidden(), c.temporary);
        if (c.returnCode == 0) {
            quenda::test::saveScreenshot(sheet, QStringLiteral("add_result_sheet"));
            sheet->chatBtn()->click();
            ASSERT_EQ(directory.chats.size(), 1u);
            EXPECT_EQ(directory.chats[0]->uid(), 7);
        } else if (c.returnCode == 2) {
            directory.online = false;  // offline: the sheet ends, no chat
            sheet->chatTmpBtn()->click();
            // Still the single chat from return code 0: the click while offline added none.
            EXPECT_EQ(directory.chats.size(), 1u);
            // Must be back before the next case, because the go button does not ask for a sheet
            // while the user is offline.
            directory.online = true;
        } else {
            sheet->closeBtn()->click();
        }
        ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    }
    // A join outcome's window of its own never shows a chat button.
    AddFinishController own(tr("addController_AddPersonSuccess"), 0, {});
    own.windowDidLoad();
    EXPECT_TRUE(own.isVisible());
    EXPECT_TRUE(own.chatBtn()->isHidden());
    EXPECT_TRUE(own.chatTmpBtn()->isHidden());
}

TEST_F(AddWindow, OfflineShowsItsTextOnEachPage) {
    auto window = open();
    type(window->findPersonViewController()->personalSearchBar(), "lisi");
    directory.online = false;
    window->goBtnPressed();
    // No wait is needed: the online check happens within the press itself, before any look-up is
    // queued.
    EXPECT_EQ(window->findPersonViewController()->errorMsg()->text(), tr("addController_YouOffline"));
    EXPECT_TRUE(directory.calls.empty());
    // The status event: 5 on every page, any other status empties the error line.
    Dictionary offline{{"newStatus", int64_t{5}}};
    directory.statusPort->fireEvent(EventObject(), offline);
    // The event goes through the relay and arrives later, hence the wait. The person page showed
    // the text already, so the two other pages are the ones that prove the event reached them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window->findGroupViewController()->errorMsg()->text() ==
                       tr("addController_YouOffline") &&
                   window->findPubViewController()->charaterErrorMsg()->text() ==
                       tr("addController_YouOffline");
        },
        kWait));
    window->addView()->setCurrentIndex(AddController::kTabGroup);
    quenda::test::saveScreenshot(window.get(), QStringLiteral("add_window_group_offline"));
    window->addView()->setCurrentIndex(AddController::kTabPublic);
    quenda::test::saveScreenshot(window.get(), QStringLiteral("add_window_service_offline"));
    directory.online = true;
    directory.statusPort->fireEvent(EventObject(), Dictionary{{"newStatus", int64_t{1}}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->findGroupViewController()->errorMsg()->text().isEmpty(); }, kWait));
    // A hidden window ignores the event.
    window->hide();
    directory.statusPort->fireEvent(EventObject(), offline);
    // The line was emptied just before, so once the queue is drained an empty text means that the
    // event was ignored, not that it is still on its way.
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_TRUE(window->findGroupViewController()->errorMsg()->text().isEmpty());
}

TEST_F(AddWindow, TheJoinWindowShowsEachOutcome) {
    auto group = makeGroup(42, "项目群", 1);
    std::vector<std::pair<int64_t, std::string>> requests;
    int nextResult = 0;
    AddGroupController::Services services;
    // Records the request and answers with the code set for the current case. nextResult has to be
    // set before the click, since the answer is read when the request runs.
    services.joinGroup = [&](int64_t id, const std::string& note) {
        requests.emplace_back(id, note);
        return nextResult;
    };
    const struct {
        int result;
        const char* key;  // null: no result window
        bool closes;
    } cases[] = {
        {0, nullptr, true},
        {1, "addGroupController_OpFailNeedRetry", true},
        {2, "addGroupController_WaitForCheck", true},
        {3, "addGroupController_RetryTooMuch", true},
        {4, "addGroupController_GroupCannotAdd", true},
        {5, "addGroupController_GroupHasCancel", true},
        {6, "addGroupController_YouAlreadyIn", true},
        {7, "addGroupController_GroupFull", true},
        {8, "addGroupController_YouGroupMaxLimit", true},
        {9, nullptr, false},
        {-1, nullptr, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.result);
        // A new window for each case, so a result window left from the case before cannot be taken
        // for this one's.
        AddGroupController join(group, services);
        join.show();
        EXPECT_EQ(join.groupInfo()->text(), QStringLiteral("项目群 ( 42 )"));
        if (c.result == 2) {
            join.verifyInfo()->setPlainText(QStringLiteral("我是李四"));
            quenda::test::saveScreenshot(&join, QStringLiteral("join_group_window"));
        }
        nextResult = c.result;
        const size_t before = requests.size();
        join.joinButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == before + 1; }, kWait));
        // The request being recorded does not mean that its result was handled; the checks on the
        // window need the answer to have come back.
        ASSERT_TRUE(quenda::test::waitForBackgroundWork());
        // Success closes the window silently, codes 1 to 8 close it and give a result window, and
        // the unknown codes 9 and -1 leave it open without one.
        EXPECT_EQ(join.isVisible(), !c.closes);
        if (c.key) {
            ASSERT_NE(join.finishView(), nullptr);
            EXPECT_EQ(join.finishView()->msgTextField()->text(), tr(c.key));
            EXPECT_TRUE(join.finishView()->chatBtn()->isHidden());
            if (c.result == 2)
                quenda::test::saveScreenshot(join.finishView(), QStringLiteral("join_group_result"));
            join.finishView()->close();
        } else {
            EXPECT_EQ(join.finishView(), nullptr);
        }
    }
    // Each case sends exactly one request, so the index equals the position in the table: entry 1
    // is the case with no note typed, entry 2 the one with the note.
    EXPECT_EQ(requests[1].second, "");  // an empty note goes as an empty text
    EXPECT_EQ(requests[2].second, "我是李四");
}

TEST_F(AddWindow, TheForeignGroupWindowJoinsAndGivesWayOnceTheUserIsIn) {
    auto group = makeGroup(100, "项目群 A", 1);
    // Atomic so that isMyGroup may be asked on another thread while the test changes it.
    std::atomic<bool> member = false;
    int32_t status = 1;
    std::vector<std::pair<QString, QString>> alerts;
    std::vector<int64_t> addWindows;
    std::vector<int64_t> infoWindows;
    auto port = std::make_shared<EventPort>(EventObject());
    NotMyGroupInfoViewController::Services services;
    services.userStatus = [&] { return status; };
    services.isMyGroup = [&](int64_t id) { return id == 100 && member.load(); };
    // The port stands for the group manager's group changes.
    CoreEventRelay relay;
    relay.relay<GroupChanged>(port);
    services.showAlert = [&](const QString& m, const QString& i) { alerts.emplace_back(m, i); };
    services.showAddGroupWindow = [&](std::shared_ptr<ZuBMGroup> g) { addWindows.push_back(g->uid()); };
    services.showGroupInfoWindow = [&](std::shared_ptr<ZuBMGroup> g) {
        infoWindows.push_back(g->uid());
    };
    NotMyGroupInfoViewWindowController window(services);
    // The group has to be set before showInfoViewController, which fills the name and number from
    // it.
    window.group = group;
    window.show();
    window.showInfoViewController();
    NotMyGroupInfoViewController* view = window.notMyGroupInfoViewController();
    EXPECT_EQ(view->pubDisplayName()->text(), QStringLiteral("项目群 A"));
    EXPECT_EQ(view->functionDesContent()->text(), QStringLiteral("100"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    quenda::test::saveScreenshot(&window, QStringLiteral("foreign_group_window"));

    // Offline: the alert, no add window; online: the add window for the group.
    status = 5;
    view->addGroupBtn()->click();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].second, tr("addController_YouOffline"));
    EXPECT_TRUE(addWindows.empty());
    status = 1;
    view->addGroupBtn()->click();
    EXPECT_EQ(addWindows, (std::vector<int64_t>{100}));

    // Events from a core thread: another group, then this one before and after the user is in.
    auto fire = [&](int64_t id) {
        std::thread([&port, id] { port->fireEvent(EventObject(), Dictionary{{"groupId", id}}); }).join();
    };
    fire(200);
    fire(100);
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    // Neither event may have an effect: 200 is not this window's group, and for 100 the user is
    // not a member yet.
    EXPECT_TRUE(infoWindows.empty());
    member = true;
    fire(100);
    fire(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !infoWindows.empty(); }, kWait));
    // The first event opens the info window and ends the wait above. Draining lets the second one
    // run too, which must not open another.
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_EQ(infoWindows, (std::vector<int64_t>{100}));
    // The view gives up its group once it has handed over, which is why a repeated event finds
    // nothing to act on.
    EXPECT_EQ(view->group(), nullptr);
    // Without a group the join button only logs.
    view->addGroupBtn()->click();
    EXPECT_EQ(addWindows.size(), 1u);
}

// The foreign group window hears a group change on the GUI thread while it lives (a 32-bit id
// as well as a 64-bit one); a change fired from a core thread just before or after it closed
// reaches nothing.
TEST_F(AddWindow, TheForeignGroupWindowHearsChangesOnTheGuiThreadAndNoneAfterItClosed) {
    std::vector<int64_t> infoWindows;
    bool onGuiThread = false;
    auto port = std::make_shared<EventPort>(EventObject());
    CoreEventRelay relay;
    relay.relay<GroupChanged>(port);
    NotMyGroupInfoViewController::Services services;
    services.userStatus = [] { return 1; };
    // The user counts as a member from the start, so one event for group 100 is enough to bring up
    // the info window.
    services.isMyGroup = [](int64_t id) { return id == 100; };
    services.showAlert = [](const QString&, const QString&) {};
    services.showAddGroupWindow = [](std::shared_ptr<ZuBMGroup>) {};
    services.showGroupInfoWindow = [&](std::shared_ptr<ZuBMGroup> g) {
        infoWindows.push_back(g->uid());
        // Noted inside the callback, the only place where the thread that delivers the change can
        // be seen.
        onGuiThread = QThread::currentThread() == QApplication::instance()->thread();
    };
    auto open = [&] {
        auto window = std::make_unique<NotMyGroupInfoViewWindowController>(services);
        window->group = makeGroup(100, "项目群 A", 1);
        window->show();
        window->showInfoViewController();
        return window;
    };
    // Takes the id as std::any so that a caller decides its exact integer type; a plain int64_t
    // parameter would turn the 32-bit case into a 64-bit one.
    auto fire = [&port](const std::any& id) {
        std::thread([&port, id] { port->fireEvent(EventObject(), Dictionary{{"groupId", id}}); })
            .join();
    };

    // Each round opens its own window, because a window hands over only once. The results are
    // reset first, so the second round cannot pass on the first one's.
    for (const std::any& id : {std::any(int32_t{100}), std::any(int64_t{100})}) {
        infoWindows.clear();
        onGuiThread = false;
        auto window = open();
        fire(id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !infoWindows.empty(); }, kWait));
        EXPECT_EQ(infoWindows, (std::vector<int64_t>{100}));
        EXPECT_TRUE(onGuiThread);
    }

    infoWindows.clear();
    auto window = open();
    fire(int64_t{100});
    // No events run between the fire and this line, so a change queued for the GUI thread is still
    // pending when its window is destroyed. It must then reach nobody.
    window.reset();
    fire(int64_t{100});
    // Runs whatever both events left behind; only after that does an empty list show that neither
    // reached the closed window.
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_TRUE(infoWindows.empty());
}

}  // namespace
}  // namespace quenda::app
