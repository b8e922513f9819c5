// The contact card window against the test peer: demo2 (a friend) and carol (a stranger) in the
// layouts of a 400 x 700 window, the stranger fetched again once, the remark edited in place and
// refused, the mail link handed to the workspace, the directory rows by kind.
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <mutex>

#include "app/profiles/ContactCardRows.h"
#include "app/profiles/V3FriendInfoViewController.h"
#include "app/profiles/V3FriendInfoWindowController.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/toolkit/Buttons.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/messaging/ConversationManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "platform/ui/Workspace.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "tests/app/chat/OrganisationFixture.h"
#include "tests/app/profiles/ProfilePeerFixture.h"

namespace quenda::app {
namespace {

using test::kFriendUid;
using test::kStrangerUid;
using test::kWait;

// Stands in for the desktop: it records the addresses it is given instead of opening a browser or
// mail program, and the tests compare the recorded text.
class UrlWorkspace : public ui::IWorkspace {
  public:
    // Reports success, so the caller sees the address as opened.
    bool openURL(const QUrl& url) override {
        std::lock_guard lock(mutex);
        // The fully encoded form keeps "%20" in the subject as it is, so the text can be compared
        // with the literal mailto address.
        urls.push_back(url.toString(QUrl::FullyEncoded));
        return true;
    }
    bool openFile(const QString&) override { return true; }
    bool revealInFileManager(const QString&) override { return true; }
    bool relaunch() override { return false; }
    // Guards `urls`; the tests take it as well whenever they read the list.
    std::mutex mutex;
    QStringList urls;
};

// Answers the next application-modal alert with OK; its texts land in `seen`.
void answerNextAlert(QStringList& seen) {
    // Has to be set up before the step that raises the alert. A modal box runs its own event loop
    // and holds up the calling code, but the timer keeps firing inside that loop. `seen` must live
    // until the alert has been answered.
    auto* timer = new QTimer();
    // The timer is also the context object of the connection, so deleting it ends the connection
    // too.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                // Read before the click, which may close and destroy the box. Both texts are added
                // in one go: [0] is the main text, [1] the informative one.
                seen << box->text() << box->informativeText();
                // A box without an OK button is accepted directly, so that it closes either way
                // and the blocked code goes on.
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click()
                                             : box->accept();
                // The timer is inside its own signal here, so it must not be deleted at once. The
                // return also leaves a second open alert unanswered.
                timer->deleteLater();
                return;
            }
        }
    });
    // Repeats every 50 ms until a visible message box turns up.
    timer->start(50);
}

// Opens the contact card through the same window operations as the application and gives the tests
// measurements and query counts. The workspace is replaced in SetUp, so a link that is followed
// ends in `urls`.
class ContactCardTest : public test::ProfilePeerFixture {
  protected:
    void SetUp() override {
        test::ProfilePeerFixture::SetUp();
        ui::setWorkspace(urls);
    }
    V3FriendInfoWindowController* open(int64_t uid) { return show(fetch(uid)); }
    // Persons share the one window key "personInfo": showing someone else reuses the window, and a
    // card pointer taken earlier then shows the new person.
    V3FriendInfoWindowController* show(const std::shared_ptr<ZuBMPerson>& person) {
        ProfileWindowOperations::shared().showPersonInfoWindow(person);
        auto* controller = ui->windows().find<V3FriendInfoWindowController>("personInfo");
        EXPECT_NE(controller, nullptr);
        return controller;
    }
    // A cached person is returned without asking the peer, so fetching someone twice does not send
    // a second query from here. Tests that count queries fetch first and take their base
    // afterwards.
    std::shared_ptr<ZuBMPerson> fetch(int64_t uid) {
        std::shared_ptr<ZuBMPerson> person = profile->cachedPerson(UserId(uid));
        if (!person) {
            // Empty until the answer comes, and then set even if the person is null, so a failed
            // look-up ends the wait early.
            std::optional<std::shared_ptr<ZuBMPerson>> found;
            profile->person(UserId(uid), Completion<std::shared_ptr<ZuBMPerson>>(
                                             [&](std::shared_ptr<ZuBMPerson> p, ErrorPtr) {
                                                 // The write is moved to the main thread, where the
                                                 // wait below polls the value.
                                                 MainQueue::post([&, p] { found = p; });
                                             }));
            EXPECT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, kWait));
            person = found.value_or(nullptr);
        }
        EXPECT_NE(person, nullptr);
        return person;
    }
    // Frames are measured from the bottom left, with y growing upwards. A header at y 440 with
    // height 200 therefore ends at 640, the top edge of a view 640 high.
    static QRect up(const QWidget* w) { return V3FriendInfoViewController::frameOf(w); }
    // Counts the recorded packets that ask for this uid, one per packet however often the id
    // occurs in it. The quotes keep 10003 from matching inside a longer id.
    size_t personQueries(int64_t uid) {
        size_t n = 0;
        for (const auto& t : textsOf("contact", "query"))
            n += t.find("id=\"" + std::to_string(uid) + "\"") != std::string::npos;
        return n;
    }
    // Shared with the ui layer, which gets it in SetUp; the fixture keeps its own reference to
    // read the list.
    std::shared_ptr<UrlWorkspace> urls = std::make_shared<UrlWorkspace>();
};

// Kind 1 is plain text. Kind 2 joins two parts with a dash and leaves out an empty one, so "010"
// and "12345678" give "010-12345678", and "" and "123" give "123". Kind 3 turns "a@bc" into a mail
// link but leaves "a@b" as text. Kind 4 shows the first part and links to the second. An empty
// text, three parts or an unknown kind such as 7 gives no row.
TEST(ContactCardRows, EveryKindShowsItsRow) {
    struct Case {
        RowDescriptor d;
        // Empty when the descriptor must not produce a row at all, which is different from a row
        // with an empty text.
        std::optional<QString> text;
        std::optional<QString> link;
    } cases[] = {
        {{"a", 1, QStringLiteral("v"), {}}, QStringLiteral("v"), std::nullopt},
        {{"a", 1, QStringLiteral(""), {}}, std::nullopt, std::nullopt},
        {{"a", 2, {}, QStringList{"010", "12345678"}},
         QStringLiteral("010-12345678"),
         std::nullopt},
        {{"a", 2, {}, QStringList{"", "123"}}, QStringLiteral("123"), std::nullopt},
        {{"a", 2, {}, QStringList{"456", ""}}, QStringLiteral("456"), std::nullopt},
        {{"a", 2, {}, QStringList{"9"}}, QStringLiteral("9"), std::nullopt},
        {{"a", 2, {}, QStringList{"1", "2", "3"}}, std::nullopt, std::nullopt},
        {{"a", 2, {}, std::nullopt}, std::nullopt, std::nullopt},
        {{"a", 3, QStringLiteral("a@b"), {}}, QStringLiteral("a@b"), std::nullopt},
        {{"a", 3, QStringLiteral("a@bc"), {}},
         QStringLiteral("a@bc"),
         QStringLiteral("mailto:a@bc?subject=Mail%20from%20MacZu!")},
        {{"a", 4, {}, QStringList{"site", "https://x.test/p"}},
         QStringLiteral("site"),
         QStringLiteral("https://x.test/p")},
        {{"a", 4, {}, QStringList{"a", "b", "c"}}, std::nullopt, std::nullopt},
        {{"a", 7, QStringLiteral("v"), {}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto row = rowOf(c.d);
        // An ASSERT, because the lines below dereference both values once a row exists; they may
        // only do so if the two agree.
        ASSERT_EQ(row.has_value(), c.text.has_value()) << c.d.tp;
        if (!row)
            continue;
        EXPECT_EQ(row->text, *c.text);
        // Both sides become optional strings, so a missing link and an unexpected one fail the
        // same comparison.
        EXPECT_EQ(row->link ? std::optional(row->link->toString(QUrl::FullyEncoded)) : std::nullopt,
                  c.link);
    }
}

TEST_F(ContactCardTest, FriendStrangerLayoutsRemarkAndMail) {
    // Set before the sign-in, so the first record the client fetches already holds both values.
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.persons[kFriendUid]["email"] = "demo2@corp.test";
        s.persons[kFriendUid]["phone"] = "0105550100";
        return 0;
    });
    signInWithWindow();

    // A friend: the friend layout with the remark row, e-mail and telephone rows below.
    auto* controller = open(kFriendUid);
    ASSERT_NE(controller, nullptr);
    auto* card = controller->friendInfoViewController();
    // The card lays itself out once its data is there, not within the call that opens it, so
    // frames may be read only after this wait and the queued work that follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->laidOutMode() == CardMode::Friend; }, kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    // The scroll bar's width depends on the platform's style, so the widths below are worked out
    // from it: with 15 the document is 390 - (15 + 5) = 370 wide.
    const int s = card->scrollerWidth();
    // In the 400 x 700 window this leaves 5 at the left, right and top (55 + 640 = 695). The
    // scroll area starts at 50 and ends at 50 + 390 = 440, where the header begins.
    EXPECT_EQ(up(card->view()), QRect(5, 55, 390, 640));
    EXPECT_EQ(up(card->headerView()), QRect(0, 440, 390, 200));
    EXPECT_EQ(up(card->scrollContainerView()), QRect(0, 50, 390, 390));
    EXPECT_EQ(card->documentView()->size(), QSize(390 - (s + 5), 390));
    // Rows stand 24 apart and the last adds 17, so four rows take 3 * 24 + 17 = 89. The block ends
    // at 282 + 89 = 371, which leaves 19 below the document's top at 390.
    EXPECT_EQ(up(card->passportInfoView()), QRect(0, 282, 390 - (s + 5), 89));
    // With y growing upwards the person info at 0 is the lowest row and the nickname at 72 the
    // highest.
    EXPECT_EQ(up(card->personInfoVal()).y(), 0);
    EXPECT_EQ(up(card->passportInfoVal()).y(), 24);
    EXPECT_EQ(up(card->remarkEditBut()).y(), 48);
    EXPECT_EQ(up(card->nicknameVal()).y(), 72);
    EXPECT_EQ(card->nicknameVal()->text(), QStringLiteral("demo2"));
    EXPECT_EQ(card->remarkVal()->text(), QStringLiteral("Bee"));
    ASSERT_TRUE(card->companyInfoView()->isVisible());
    // Two rows take 24 + 17 = 41, and 222 + 41 = 263 leaves the same gap of 19 below the profile
    // block at 282.
    EXPECT_EQ(up(card->companyInfoView()), QRect(0, 222, 390 - (s + 5), 41));
    EXPECT_FALSE(card->addFriendBut()->isVisible());
    // The single button is centred: 130 free, 130 wide, 130 free makes 390.
    EXPECT_EQ(up(card->startChatBut()), QRect(130, 10, 130, 30));
    std::cout << "screenshot: "
              << quenda::test::saveScreenshot(controller->window(),
                                              QStringLiteral("contact-card-friend"))
                     .toStdString()
              << "\n";

    // The mail link goes to the workspace as a mailto URL.
    QList<ui::HyperlinkTextField*> links;
    // The values are looked up as labels and then narrowed to the link class; just one may remain,
    // since the telephone row is plain text.
    for (QLabel* label : card->companyInfoView()->findChildren<QLabel*>())
        if (auto* link = dynamic_cast<ui::HyperlinkTextField*>(label))
            links << link;
    ASSERT_EQ(links.size(), 1);
    // The upper of the two rows, so the e-mail stands above the telephone number.
    EXPECT_EQ(up(links[0]).y(), 24);
    // The signal is raised directly, which tests the way from the link to the workspace without a
    // mouse. The colleague test below does it with a real click.
    emit links[0]->linkActivated(
        QStringLiteral("mailto:demo2@corp.test?subject=Mail%20from%20MacZu!"));
    {
        std::lock_guard lock(urls->mutex);
        ASSERT_EQ(urls->urls.size(), 1);
        EXPECT_EQ(urls->urls[0],
                  QStringLiteral("mailto:demo2@corp.test?subject=Mail%20from%20MacZu!"));
    }

    // A remark of 25 characters reaches the peer as 20 and shows at once.
    const size_t sets = textsOf("friend", "set").size();
    // Editing is driven through the card's own methods and not by focus changes: this one opens
    // the field, and controlTextDidEndEditing takes its text and sends it.
    card->editRemarkActions();
    ASSERT_TRUE(card->remarkTextField()->isVisible());
    card->remarkTextField()->setText(QString(25, QLatin1Char('r')));
    card->controlTextDidEndEditing();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return textsOf("friend", "set").size() == sets + 1; }, kWait));
    // The quotes on both sides make the length exact: 21 letters would put another r where the
    // closing quote is expected.
    EXPECT_NE(textsOf("friend", "set").back().find("monicker=\"" + std::string(20, 'r') + "\""),
              std::string::npos);
    ASSERT_TRUE(peerRoundTrip());  // the answer has reached the card
    EXPECT_EQ(card->remarkVal()->text(), QString(20, QLatin1Char('r')));

    // A refused remark: the alert with the table's text, the old remark back.
    wire.withFamily<peer::SocialState>([](peer::SocialState& st) {
        // Stays in force for the rest of the test, so further remark changes would be refused as
        // well.
        st.codes["friend set"] = 400;
        return 0;
    });
    QStringList seen;
    // Must come before the edit, since the alert may hold up the code that raises it.
    answerNextAlert(seen);
    card->editRemarkActions();
    card->remarkTextField()->setText(QStringLiteral("Refused"));
    card->controlTextDidEndEditing();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, kWait));
    // Reading the second entry is in order once the list is not empty, because both texts are
    // added in one step.
    EXPECT_EQ(seen[0], ui::localized(QStringLiteral("errorInfo_errorDict_SetFriendMonicker_400")));
    EXPECT_EQ(seen[1], ui::localized(QStringLiteral("errorInfo_errorDict_SetFriendMonicker_400")));
    // The remark to go back to is the shortened one accepted a moment ago, not the "Bee" the card
    // started with.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return card->remarkVal()->text() == QString(20, QLatin1Char('r')); }, kWait));

    // A stranger: the other layout, two buttons, fetched again once.
    auto stranger = fetch(kStrangerUid);
    ASSERT_TRUE(peerRoundTrip());
    // Taken after the fetch and a round trip, so the fetch's own query is already in the base and
    // only those caused by showing the card are counted on top.
    const size_t queries = personQueries(kStrangerUid);
    controller = show(stranger);
    // The card pointer from the friend's turn is used on purpose: the same card has to change its
    // layout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->laidOutMode() == CardMode::Other; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return personQueries(kStrangerUid) >= queries + 1; }, kWait));
    ASSERT_TRUE(peerRoundTrip());
    // The wait above accepts one query or more, and the round trip lets a surplus one arrive; only
    // then does the exact comparison mean anything.
    EXPECT_EQ(personQueries(kStrangerUid), queries + 1) << "one person query for a stranger";
    EXPECT_FALSE(card->remarkEditBut()->isVisible());
    // Without the remark row three rows remain, 2 * 24 + 17 = 65, and the nickname moves down from
    // 72 to 48.
    EXPECT_EQ(up(card->passportInfoView()).height(), 65);
    EXPECT_EQ(up(card->nicknameVal()).y(), 48);
    EXPECT_FALSE(card->companyInfoView()->isVisible());
    // The pair is centred too: 60 free, two buttons of 130 with 10 between them, 60 free makes
    // 390.
    EXPECT_EQ(up(card->startChatBut()), QRect(60, 10, 130, 30));
    EXPECT_EQ(up(card->addFriendBut()), QRect(200, 10, 130, 30));
    quenda::test::saveScreenshot(controller->window(), QStringLiteral("contact-card-stranger"));

    // The close button (Ctrl+W, the platform's Command-W) closes the card.
    EXPECT_EQ(card->closeBtn()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    card->closeBtn()->click();
    EXPECT_FALSE(controller->window()->isVisible());
}

// Someone's name and signature that look like markup show as they are, in the card and in the
// tool tips over them.
TEST_F(ContactCardTest, MarkupInANameOrSignatureShowsAsTextInItsToolTips) {
    // Both texts hold complete tags, which Qt would render as rich text in a tool tip if they were
    // passed on unescaped; the tags would then be missing from what is shown.
    const QString name = QStringLiteral("<b>Mallory</b><img src=\"x\">");
    const QString comment = QStringLiteral("<i>busy</i> <a href=\"https://x.test/\">here</a>");
    // Changed before the sign-in, so no older name can be in the client's cache.
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.persons[kStrangerUid]["nickname"] = name.toStdString();
        s.persons[kStrangerUid]["personal_comment"] = comment.toStdString();
        return 0;
    });
    signInWithWindow();
    auto* controller = open(kStrangerUid);
    ASSERT_NE(controller, nullptr);
    auto* card = controller->friendInfoViewController();
    // Waits for both texts together, since a tool tip read before the record has arrived would
    // belong to an earlier state of the card.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return card->displayNameInHeadview()->text() == name &&
                   card->personalComment()->text() == comment;
        },
        kWait));
    EXPECT_EQ(quenda::test::shownToolTip(card->displayNameInHeadview()), name);
    EXPECT_EQ(quenda::test::shownToolTip(card->personalComment()), comment);
    quenda::test::saveScreenshot(controller->window(), QStringLiteral("contact-card-markup-name"));
}

TEST_F(ContactCardTest, TheOwnUidIsNotShownInTheContactCard) {
    signInWithWindow();
    auto* controller = open(kStrangerUid);
    auto* card = controller->friendInfoViewController();
    // Carol has to be on the card first; otherwise there would be nothing for the refused person
    // to leave in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->personInfo() != nullptr; }, kWait));
    auto me = std::make_shared<ZuBMPerson>();
    me->setUid(test::kDemoUid);
    // Goes straight to the controller, past the window operations, so it is the controller and its
    // card that must turn down the own uid.
    controller->setFriendInfo(me);
    controller->loadInfoView();
    EXPECT_EQ(card->personInfo()->uid(), kStrangerUid) << "the card keeps what it showed";
}

// demo and demo2 in one organisation; its directory also lists erin, who is no friend of
// demo's.
class ColleagueCardTest : public test::WithOrganisation<ContactCardTest> {
  protected:
    static constexpr int64_t kErinUid = 10005;
    // Everything is laid down at the peer before the sign-in: first erin's person record, then the
    // organisation with the changed staff records.
    void SetUp() override {
        test::WithOrganisation<ContactCardTest>::SetUp();
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            s.persons[kErinUid] = {{"nickname", "erin"}, {"korvaid", "erin"},
                                   {"friend_relation", "1"}};
            return 0;
        });
        auto organisation = peer::demoOrganisation(test::kDemoUid, kFriendUid, {kErinUid});
        // Taken by reference, so the changes land in the organisation that is handed over below.
        // Staff other than these two keep their default records.
        for (auto& record : organisation.staff) {
            if (record.uid == kFriendUid) {
                record.name = "演示二";
                record.mobile = "13800138000";
                record.email = "demo2@corp.example";
                // Two parts, which the card joins to "010-62345678".
                record.telephone = {"010", "62345678"};
                record.seat = "B-12";
                // An attribute has a key, a row kind, a text and parts. Kind 1 takes the text,
                // kind 4 leaves it empty and takes a label and an address from the parts.
                record.attributes = {{"职位", 1, "工程师", {}},
                                     {"主页", 4, "", {"wiki", "https://wiki.corp.example/demo2"}}};
            } else if (record.uid == kErinUid) {
                record.name = "艾琳";
                record.department = 102;
                record.mobile = "13900139000";
                // With e-mail and telephone emptied her card must leave out both rows, so three
                // remain: department, mobile and seat.
                record.email.clear();
                record.telephone.clear();
                record.seat = "C-3";
            }
        }
        // Copied before the next line moves the organisation away.
        corpId = organisation.corpId;
        joinOrganisation(std::move(organisation));
    }
    // Signed in, and the device authorised in the organisation: until then the directory is
    // not asked and a card lays out without the directory's record. The authorisation comes
    // after the sign-in on its own, later when the machine is busy.
    void signInAsColleague() {
        signInWithWindow();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // There may be no current user yet, so the pointer is tested first. The
                // corporation is compared as well, so an authorisation for another one would not
                // end the wait.
                auto user = CoreAccess::current().currentUser();
                return user && user->authed() && user->corp_id() == corpId;
            },
            kWait))
            << "the organisation never authorised the device";
    }
    int64_t corpId = 0;
};

// Colleagues' cards from the directory, in a 400 x 700 window: the full-height layout, the
// directory name in the header, the directory rows in order (department, mobile, e-mail as a
// mail link, telephone, seat, then the further attributes); a friend keeps the remark row and
// gets only the start-chat button, a colleague who is no friend gets both buttons. demo2's card
// opened in the window right after erin's stays demo2's when erin's record comes back. A click
// on the address hands the mailto URL to the workspace.
TEST_F(ColleagueCardTest, ColleaguesCardsShowTheirDirectoryRecords) {
    // Returns only once the device is authorised, so the cards below can expect the directory's
    // records.
    signInAsColleague();
    // Erin's records as the server sends them back: her card asks for hers each time it opens.
    auto erinFetched = std::make_shared<std::atomic<int>>(0);
    auto fetchedListener = Block_IEventListener::create(
        [erinFetched](const EventObject&, const std::any& data) {
            // The pointer form of any_cast gives null for another payload type instead of
            // throwing, so other notifications on this source are passed over.
            const auto* person = std::any_cast<std::shared_ptr<ZuBMPerson>>(&data);
            if (person && *person && (*person)->uid() == kErinUid)
                ++*erinFetched;
        });
    // Kept in a variable so that the listener is later removed from the same source it was added
    // to.
    const auto refreshed = CoreAccess::current().conversations->onBoxNotifyChange();
    refreshed->addEventListener(fetchedListener);
    auto key = [](const char* name) { return keyText(ui::localized(QString::fromUtf8(name))); };
    using Rows = std::vector<std::pair<QString, QString>>;
    struct Case {
        const char* who;
        int64_t uid;
        QString name;
        Rows rows;
        QRect directoryBlock;  // y-up, with the document's width left out (checked apart)
        QRect profileBlock;
        bool addButton;
    } const cases[] = {
        {"demo2, a friend",
         kFriendUid,
         QStringLiteral("演示二"),
         {{key("v3UserInfoViewController_Department"), QStringLiteral("研发部")},
          {key("v3UserInfoViewController_Mobile"), QStringLiteral("13800138000")},
          {key("v3UserInfoViewController_Email"), QStringLiteral("demo2@corp.example")},
          {key("v3UserInfoViewController_Telphone"), QStringLiteral("010-62345678")},
          {key("v3UserInfoViewController_SeatNo"), QStringLiteral("B-12")},
          {keyText(QStringLiteral("职位")), QStringLiteral("工程师")},
          {keyText(QStringLiteral("主页")), QStringLiteral("wiki")}},
         QRect(0, 152, 0, 161),
         QRect(0, 332, 0, 89),
         false},
        {"erin, no friend",
         kErinUid,
         QStringLiteral("艾琳"),
         {{key("v3UserInfoViewController_Department"), QStringLiteral("市场部")},
          {key("v3UserInfoViewController_Mobile"), QStringLiteral("13900139000")},
          {key("v3UserInfoViewController_SeatNo"), QStringLiteral("C-3")}},
         QRect(0, 272, 0, 65),
         QRect(0, 356, 0, 65),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        auto* controller = open(c.uid);
        ASSERT_NE(controller, nullptr);
        auto* card = controller->friendInfoViewController();
        // In the second turn the card is already in this layout from the first, so this wait ends
        // at once. The wait for the name below is what tells that the new person has arrived.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return card->laidOutMode() == CardMode::Colleague; }, kWait));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return card->displayNameInHeadview()->text() == c.name; }, kWait));
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        // What the scroll bar and its margin of 5 leave of the 390, as in the friend's layout.
        const int dw = 390 - (card->scrollerWidth() + 5);
        // Fifty taller than a friend's card: 5 + 690 = 695 in the window. The scroll area gains
        // the same amount, 440 instead of 390, and still ends where the header starts, at 490.
        EXPECT_EQ(up(card->view()), QRect(5, 5, 390, 690));
        EXPECT_EQ(up(card->headerView()), QRect(0, 490, 390, 200));
        EXPECT_EQ(up(card->scrollContainerView()), QRect(0, 50, 390, 440));
        EXPECT_EQ(card->documentView()->size(), QSize(dw, 440));
        // adjusted moves only the right edge, which turns the width of 0 in the table into dw. For
        // demo2 seven rows take 6 * 24 + 17 = 161, and 152 + 161 = 313 leaves 19 up to the profile
        // block at 332; that one ends at 332 + 89 = 421, 19 below the top at 440.
        EXPECT_EQ(up(card->companyInfoView()), c.directoryBlock.adjusted(0, 0, dw, 0));
        EXPECT_EQ(up(card->passportInfoView()), c.profileBlock.adjusted(0, 0, dw, 0));
        // The remark row and the add button exclude each other, so one flag in the table settles
        // both.
        EXPECT_EQ(card->remarkEditBut()->isVisible(), !c.addButton);
        EXPECT_EQ(card->addFriendBut()->isVisible(), c.addButton);
        EXPECT_EQ(up(card->startChatBut()).x(), c.addButton ? 60 : 130);
        if (c.addButton) {
            EXPECT_EQ(up(card->addFriendBut()).x(), 200);
        }

        // The rows as shown, top to bottom: (key, value).
        std::map<int, std::map<int, QLabel*>> rows;  // y-up, then x
        // Sorted by height and then from left to right, so the order comes from where the labels
        // stand and not from the order in which they were made.
        for (QLabel* label :
             card->companyInfoView()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            rows[up(label).y()][label->x()] = label;
        Rows shown;
        // Walked backwards, because the largest y is the topmost row.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            ASSERT_EQ(it->second.size(), 2u) << "a row is a key and a value";
            // The smallest x in a row is the key; the largest, read through rbegin below, is the
            // value.
            const QLabel* keyLabel = it->second.begin()->second;
            // Measures the key in its own font: a text wider than its label would be cut off on
            // the card.
            EXPECT_LE(QFontMetrics(keyLabel->font()).horizontalAdvance(keyLabel->text()),
                      keyLabel->width())
                << keyLabel->text().toStdString() << " is cut";
            // The value is read from its tool tip, which for the linked rows too gives the plain
            // text and not the label's markup.
            shown.emplace_back(keyLabel->text(),
                               quenda::test::shownToolTip(it->second.rbegin()->second));
        }
        // Compares number, order and content together, so a missing, surplus or misplaced row
        // fails here.
        EXPECT_EQ(shown, c.rows);
        quenda::test::saveScreenshot(controller->window(),
                                     QStringLiteral("contact-card-colleague-%1").arg(c.uid));
    }

    // Erin's card, then at once demo2's again in the same window: erin's record comes back
    // after demo2's card is up and leaves it as it is.
    const auto erin = fetch(kErinUid);
    const auto demo2 = fetch(kFriendUid);
    show(erin);
    auto* card = show(demo2)->friendInfoViewController();
    // The first answer belongs to her card in the loop, the second to the one opened just now.
    // Without the second, the check of the uid below would prove nothing about a late record.
    const bool bothErinAnswers = QTest::qWaitFor([&] { return *erinFetched >= 2; }, kWait);
    // Removed before the assertion, because a failing ASSERT leaves the test at once and the
    // listener would stay registered.
    refreshed->removeEventListener(fetchedListener);
    ASSERT_TRUE(bothErinAnswers) << "erin's record did not come back for each of her cards";
    ASSERT_EQ(card->personInfo()->uid(), kFriendUid) << "erin's late record took the card";

    // A click on demo2's address.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return card->displayNameInHeadview()->text() == QStringLiteral("演示二"); }, kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    // Found by the address in its tool tip, because demo2's card has a second link, the wiki page.
    ui::HyperlinkTextField* mail = nullptr;
    for (QLabel* label : card->companyInfoView()->findChildren<QLabel*>())
        if (auto* link = dynamic_cast<ui::HyperlinkTextField*>(label);
            link && quenda::test::shownToolTip(link) == QStringLiteral("demo2@corp.example"))
            mail = link;
    ASSERT_NE(mail, nullptr);
    // The row may lie outside the visible part of the scroll area, and the click should go to a
    // label that is in view.
    card->scrollContainerView()->ensureWidgetVisible(mail);
    // A label can be wider than its text, so the click aims near the left edge, at the start of
    // the address, and at half the height.
    QTest::mouseClick(mail, Qt::LeftButton, {}, QPoint(6, mail->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Locked for one look at a time, so the workspace can take the mutex between two polls
            // and add the address.
            std::lock_guard lock(urls->mutex);
            return !urls->urls.isEmpty();
        },
        kWait));
    std::lock_guard lock(urls->mutex);
    EXPECT_EQ(urls->urls.front(),
              QStringLiteral("mailto:demo2@corp.example?subject=Mail%20from%20MacZu!"));
}
}  // namespace
}  // namespace quenda::app
