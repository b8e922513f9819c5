// The add-contact sheet signed in as demo against the test peer: the person line, the friend
// groups, the verification of type 2 before the friend request with its four values and the
// chosen group, and the sheet's result for every answer of the server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <optional>

#include "app/profiles/AddPersonController.h"
#include "app/services/ProfileService.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/CoreSessionServices.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/session/LoginManager.h"
#include "peer/LoginAnswers.h"
#include "peer/SocialAnswers.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kWait;

// The same number stands in the login script, the person record and the expected packet
// attributes, so the sheet, the peer's state and the recorded traffic all speak of one person.
constexpr int64_t kStrangerUid = 10003;

// The header `name` of a text packet ("" without one).
std::string headerOf(const std::string& packet, const std::string& name) {
    // The leading line break ties the match to the start of a line: looking for "code" in a packet
    // with "\nv_code:x" finds nothing, as "\ncode:" is not in it. The packet's first line has no
    // break before it and so cannot match either.
    const std::string key = "\n" + name + ":";
    const size_t at = packet.find(key);
    // A missing header and an empty one both come back as "", so a comparison with a non-empty
    // value fails in either case instead of reading past the packet.
    if (at == std::string::npos)
        return {};
    // The value begins right after the colon and is not trimmed. For "\ntype:2\r\n" it runs from
    // the 2 to the carriage return and gives "2".
    const size_t start = at + key.size();
    // With no line end after the value, find_first_of gives npos; npos - start is still larger
    // than what is left, and substr cuts it to the end of the packet.
    return packet.substr(start, packet.find_first_of("\r\n", start) - start);
}

// Searching backwards from position 0 leaves offset 0 as the one place to match, so a long packet
// is not scanned for a prefix that occurs further in.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Signs in as demo and keeps a visible host window for the sheets. A test makes a sheet with
// begin(), drives its widgets, reads the code from its own optional and deletes the sheet itself.
class AddPersonTest : public test::ChatPeerFixture {
  protected:
    // The order matters: the accounts must be known before the base fixture starts up, and carol's
    // record must be at the peer before a test looks her up. The ASSERTs stop here on a null
    // session, which later lines dereference.
    void SetUp() override {
        peer::PeerLoginScript accounts;
        accounts.accounts = {{"demo", std::to_string(kDemoUid)},
                             {"demo2", std::to_string(test::kFriendUid)},
                             {"carol", std::to_string(kStrangerUid)}};
        wire.setLoginScript(accounts);
        test::ChatPeerFixture::SetUp();
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        // withFamily hands back what the lambda returns, which later tests use to read the peer's
        // state. This call only writes, so its 0 is ignored.
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            s.persons[kStrangerUid] = {{"nickname", "Carol"}, {"korvaid", "carol"}};
            return 0;
        });
        ASSERT_NE(signedIn(), nullptr);
        session = sessionServicesFromCore();
        ASSERT_NE(session, nullptr);
        profile = session->profile();
        // Tests read the sheet's groups right after building it, without a wait of their own, so
        // the team list has to be in the cache by now.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !profile->cachedTeamList().empty(); }, kWait));
        host.resize(500, 400);
        host.move(60, 40);
        host.show();
    }

    // Turns the asynchronous look-up into a plain call by running the event loop until the answer
    // is in. A timeout fails the test without ending it and yields null.
    std::shared_ptr<ZuBMPerson> stranger() {
        // The outer optional tells "no answer yet" from "answered with null"; with the bare
        // pointer a failed look-up would look like one still under way.
        std::optional<std::shared_ptr<ZuBMPerson>> found;
        profile->person(UserId(kStrangerUid), Completion<std::shared_ptr<ZuBMPerson>>(
                                                  [&](std::shared_ptr<ZuBMPerson> p, ErrorPtr) {
                                                      // Posting to the main queue makes the write to
                                                      // `found` happen on the thread that polls it in the
                                                      // wait below, whichever thread the completion runs
                                                      // on. The person is captured by value so that it
                                                      // lives until then.
                                                      MainQueue::post([&, p] { found = p; });
                                                  }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, kWait));
        return found.value_or(nullptr);
    }

    // The sheet begun on the host window; `result` gets its code.
    AddPersonController* begin(std::optional<int>& result) {
        // The caller deletes the sheet, and must do so while the host still exists.
        auto* sheet = new AddPersonController(stranger(), profile, &host);
        // `result` is captured by reference, so it has to outlive the sheet. It stays empty for as
        // long as the sheet is open, which is how the tests tell an open sheet from an ended one.
        ui::Sheet::begin(sheet, &host, [&result](int code) { result = code; });
        return sheet;
    }

    // The peer's record grows through the whole test, so a count means something only against one
    // taken earlier.
    size_t count(const std::string& family, const std::string& method) {
        return wire.commands(family, method).size();
    }

    std::shared_ptr<SessionServices> session;
    std::shared_ptr<IProfileService> profile;
    // Declared last, the window is destroyed first, before the profile service and the session it
    // was used with.
    QWidget host;
};

// An empty nickname is not the same as none: "" still puts the account in parentheses, while
// nullopt gives the bare account. Markup passes through unchanged, so the label showing the line
// has to be plain text, which the next test checks.
TEST(AddPersonLine, NicknameThenAccountInParenthesesElseTheAccountAlone) {
    struct Case {
        std::optional<std::string> nick;
        std::string account;
        QString line;
    } cases[] = {
        {"Carol", "carol", QStringLiteral("Carol( carol )")},
        {"", "carol", QStringLiteral("( carol )")},
        {std::nullopt, "carol", QStringLiteral("carol")},
        {"<b>x</b>", "c", QStringLiteral("<b>x</b>( c )")},
    };
    for (const Case& c : cases) {
        ZuBMPerson person;
        person.setNickName(c.nick);
        person.setUserName(c.account);
        EXPECT_EQ(AddPersonController::personLine(person), c.line) << c.account;
    }
}

TEST_F(AddPersonTest, VerifiesThenSendsTheRequestWithTheFourValuesAndTheChosenGroup) {
    // The stranger is signed in in a process of its own; its first request to the social
    // services (a look at demo) shows the peer the way to its connection.
    auto carol = startChatProcess("carol");
    carol->send("person " + std::to_string(kDemoUid));
    ASSERT_TRUE(carol->waitLine("person " + std::to_string(kDemoUid)).has_value());
    std::optional<int> result;
    AddPersonController* sheet = begin(result);
    EXPECT_EQ(sheet->userInfo()->text(), QStringLiteral("Carol( carol )"));
    EXPECT_EQ(sheet->userInfo()->textFormat(), Qt::PlainText);
    ASSERT_GE(sheet->groupInfo()->count(), 1);
    // findText gives -1 when the entry is missing, hence the check for 0 or more before the index
    // is used.
    const int team = sheet->groupInfo()->findText(QStringLiteral("Team"));
    ASSERT_GE(team, 0) << "the peer's friend group is offered";
    sheet->groupInfo()->setCurrentIndex(team);
    EXPECT_EQ(sheet->rememberedTeamIndex(), team);
    sheet->groupInfo()->showPopup();
    sheet->groupInfo()->hidePopup();
    EXPECT_EQ(sheet->groupInfo()->currentIndex(), team) << "closing the list keeps the choice";
    sheet->verifyInfo()->setText(QStringLiteral("Hi, it's demo"));
    std::cout
        << "screenshot: "
        << quenda::test::saveScreenshot(sheet, QStringLiteral("add-person-sheet")).toStdString()
        << "\n";
    // Taken just before the click, so that the later comparison covers this one press of Send and
    // nothing from the sign-in.
    const size_t verifiesBefore = count("security", "verify");

    QTest::mouseClick(sheet->sendBtn(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWait));
    EXPECT_EQ(*result, AddPersonController::kWaitsForConfirmation) << "the request waits for carol";

    // The verification of type 2 for the stranger came first, then the request.
    const auto texts = wire.texts();
    // Positions in the recorded traffic. The verification keeps its first match through value_or,
    // the request its last: with verifications at 12 and 15, `verify` stays 12, while a second
    // request would overwrite `add`.
    std::optional<size_t> verify, add;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (startsWith(texts[i], "security ") && headerOf(texts[i], "method") == "verify" &&
            headerOf(texts[i], "type") == "2")
            verify = verify.value_or(i);
        if (startsWith(texts[i], "friend ") && headerOf(texts[i], "method") == "add")
            add = i;
    }
    // This tests whether both were found, not their values, so a match at index 0 counts as well.
    ASSERT_TRUE(verify && add);
    EXPECT_LT(*verify, *add);
    // Counts verifications of any type, so an additional one of another type would show here
    // although the loop above skips it.
    EXPECT_EQ(count("security", "verify"), verifiesBefore + 1);
    const std::string& request = texts[*add];
    EXPECT_EQ(headerOf(texts[*verify], "friend"), std::to_string(kStrangerUid));
    // These four are headers and are compared whole. The attributes further down are searched for
    // in the packet's text instead.
    EXPECT_EQ(headerOf(request, "v_url"), "http://127.0.0.1/vcode");
    EXPECT_EQ(headerOf(request, "v_time"), "60");
    EXPECT_EQ(headerOf(request, "v_period"), "300");
    EXPECT_EQ(headerOf(request, "v_code"), "issued-token");
    // The closing quote is part of the searched text, so a longer number with the same start does
    // not pass: team="10" is no match for team="1".
    EXPECT_NE(request.find("imid=\"" + std::to_string(kStrangerUid) + "\""), std::string::npos);
    EXPECT_NE(request.find("team=\"1\""), std::string::npos) << request;
    EXPECT_NE(request.find("request_note=\"Hi, it's demo\""), std::string::npos) << request;

    // The stranger is asked.
    const bool asked = wire.withFamily<peer::SocialState>(
        [](peer::SocialState& s) { return s.users[kStrangerUid].askedBy.contains(kDemoUid); });
    EXPECT_TRUE(asked);
    // ... and the request with its note reaches the stranger's own process.
    const auto told = carol->waitLine("friendrequest ");
    // waitLine is given the beginning of the line and returns all of it, so the sender and the
    // note can be compared below.
    ASSERT_TRUE(told.has_value()) << "carol's process never got the request";
    EXPECT_EQ(*told, "friendrequest " + std::to_string(kDemoUid) + " Hi, it's demo");
    // Waiting for the farewell lets the second process finish its work while the peer is still
    // there to talk to.
    carol->send("quit");
    carol->waitLine("bye");
    delete sheet;
}

// What the peer does with the request decides the sheet's result: a request that waits for the
// other's agreement is no added contact, one the other listed at once is, and a blocked asker
// cannot add.
TEST_F(AddPersonTest, TheSheetSaysWhatBecameOfTheRequest) {
    struct Case {
        const char* what;
        // Puts carol's fresh record into the state the case needs, before the sheet is opened.
        std::function<void(peer::SocialUser& carol)> before;
        int code;
        bool listed;  // the peer lists carol among demo's friends
    } cases[] = {
        {"carol is asked", [](peer::SocialUser&) {}, AddPersonController::kWaitsForConfirmation,
         false},
        {"carol has demo as a friend",
         [](peer::SocialUser& carol) { carol.friends.push_back({kDemoUid, 0, true, ""}); },
         AddPersonController::kAdded, true},
        {"carol blocked demo", [](peer::SocialUser& carol) { carol.blocked.insert(kDemoUid); },
         AddPersonController::kRefusesRequests, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            // Both sides are reset for each case, since they share one peer. Without it the
            // friendship made in the second case would still be listed in the third, which expects
            // none. Demo's other friends stay.
            s.users[kStrangerUid] = {};
            std::erase_if(s.users[kDemoUid].friends,
                          [](const peer::SocialFriend& f) { return f.imid == kStrangerUid; });
            // Has to come after the reset, which would otherwise wipe what the case just set up.
            c.before(s.users[kStrangerUid]);
            return 0;
        });
        std::optional<int> result;
        AddPersonController* sheet = begin(result);
        QTest::mouseClick(sheet->sendBtn(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWait));
        EXPECT_EQ(*result, c.code);
        // Read from the peer and not from the client, so the result code is checked against what
        // the server really stored.
        const bool listed = wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            const auto& friends = s.users[kDemoUid].friends;
            return std::any_of(friends.begin(), friends.end(),
                               [](const peer::SocialFriend& f) { return f.imid == kStrangerUid; });
        });
        EXPECT_EQ(listed, c.listed);
        delete sheet;
    }
}

TEST_F(AddPersonTest, EveryServerAnswerGivesItsSheetCodeAnd410KeepsTheSheetOpen) {
    struct Case {
        int ack;
        // The presence of a code picks the branch below: with one the sheet must end, without one
        // it must stay open and usable.
        std::optional<int> code;  // none: the sheet stays open
    } cases[] = {
        {204, AddPersonController::kNoSuchAccount},
        {401, AddPersonController::kWaitsForConfirmation},
        {402, AddPersonController::kRefusesRequests},
        {405, AddPersonController::kRefusesRequests},
        {444, AddPersonController::kAlreadyFriend},
        {500, AddPersonController::kFailed},
        {410, std::nullopt},
        {411, std::nullopt},
    };
    for (const Case& c : cases) {
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            // Forces the answer to the next friend requests. Each turn overwrites the entry, so
            // nothing has to be cleared in between.
            s.codes["friend add"] = c.ack;
            return 0;
        });
        std::optional<int> result;
        AddPersonController* sheet = begin(result);
        // The base for both presses in the open-sheet branch: the first must bring the count to
        // before + 1, the second to before + 2.
        const size_t before = count("friend", "add");
        QTest::mouseClick(sheet->sendBtn(), Qt::LeftButton);
        if (c.code) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWait)) << c.ack;
            EXPECT_EQ(*result, *c.code) << c.ack;
        } else {
            // Answered, and the sheet is still open; Send may be pressed again.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return count("friend", "add") == before + 1; }, kWait));
            ASSERT_TRUE(peerRoundTrip());  // the answer has reached the sheet
            // That nothing happened cannot be waited for, so the check relies on the round trip
            // before it; any earlier, it would pass simply because the answer was still on its
            // way.
            EXPECT_FALSE(result.has_value()) << c.ack;
            EXPECT_TRUE(sheet->isVisible()) << c.ack;
            // A second request reaching the peer proves that the button works again after the
            // refusal.
            QTest::mouseClick(sheet->sendBtn(), Qt::LeftButton);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return count("friend", "add") == before + 2; }, kWait));
            QTest::mouseClick(sheet->cancelBtn(), Qt::LeftButton);
            // Checked without a wait: cancelling has to end the sheet within the click itself.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, AddPersonController::kCancelled);
        }
        delete sheet;
    }
}

TEST_F(AddPersonTest, CancelAndEscapeEndWith9AndSendNothing) {
    const size_t before = count("friend", "add");
    // Both ways out run against one count taken before the loop, so a request from either would
    // show at the end.
    for (bool escape : {false, true}) {
        std::optional<int> result;
        AddPersonController* sheet = begin(result);
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            QTest::mouseClick(sheet->cancelBtn(), Qt::LeftButton);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, AddPersonController::kCancelled);
        delete sheet;
    }
    // Gives a request sent by mistake time to reach the peer's record before it is counted.
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(count("friend", "add"), before);
}

TEST_F(AddPersonTest, SendWhileOfflineEndsWithTheRetryCodeAndAsksNothing) {
    auto login = CoreAccess::current().login;
    ASSERT_NE(login, nullptr);
    login->setCurrentUserStatus(5, [](ErrorPtr) {});
    // The status change takes effect later than the call, and Send pressed before that would take
    // the online path.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !profile->myself()->isOnLine(); }, kWait));
    const size_t verifies = count("security", "verify");
    std::optional<int> result;
    AddPersonController* sheet = begin(result);
    QTest::mouseClick(sheet->sendBtn(), Qt::LeftButton);
    // No wait here: the sheet has to end inside the click, without asking the server.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, AddPersonController::kFailed);
    ASSERT_TRUE(peerRoundTrip());
    // The verification goes out ahead of the friend request, so an unchanged count shows that Send
    // stopped before its first step.
    EXPECT_EQ(count("security", "verify"), verifies);
    delete sheet;
}

}  // namespace
}  // namespace quenda::app
