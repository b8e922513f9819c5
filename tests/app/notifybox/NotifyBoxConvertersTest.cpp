// The notify box's entries: the record, the links, the friend and group converters with their
// answers, against the box service over data in memory.
#include <gtest/gtest.h>

#include <QTest>

#include "app/notifybox/BoxConverters.h"
#include "app/notifybox/ConvertHelper.h"
#include "app/notifybox/NotifyBoxMessageConverter.h"
#include "app/toolkit/AppStrings.h"
#include "platform/ui/StringTable.h"
#include "tests/app/notifybox/NotifyBoxFixture.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace quenda::app::test {
namespace {

// Not in the service's cache unless a test puts it there, so by default its links show either a
// name stored with the notice or the bare id.
constexpr int64_t kStranger = 20001;
constexpr int64_t kGroup = 300001;

// Expected texts are looked up by key when called, after SetUp has installed the English table. A
// comparison therefore checks which sentence was chosen and what was put into it, not its wording.
QString tr(const char* key) {
    return ui::localized(QString::fromLatin1(key));
}

// Sets a real converter on the in-memory service and on actions that just record what they were
// asked to open. A test stores a row through show(), calls the blocks of the entry it gets, then
// compares the service's answers, the stored status, the recorded windows and the entry itself,
// which is changed in place.
class ConverterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test compares against
        // missing texts.
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        service = std::make_shared<MemoryNotifyBoxService>();
        actions = std::make_shared<NotifyBoxActions>();
        // The chooser answers inside the call itself, with whatever chooserCode and chooserTeam
        // hold at that moment. A test sets them before it calls the entry's block.
        actions->showSelectTeam = [this](std::function<void(int, QString)> done) {
            ++chooserOpened;
            done(chooserCode, chooserTeam);
        };
        actions->processCommonExceptionCode = [this](int64_t code) { errorSheets.push_back(code); };
        // A null person is recorded as 0, so a window opened without one shows up as a wrong id
        // instead of crashing the test.
        actions->showPersonInfoWindow = [this](std::shared_ptr<ZuBMPerson> p) {
            openedPersons.push_back(p ? p->uid() : 0);
        };
        actions->showGroupInfoWindow = [this](std::shared_ptr<ZuBMGroup> g, int) {
            openedGroups.push_back(g ? g->uid() : 0);
        };
        converter = std::make_shared<NotifyBoxMessageConverter>(NotifyBoxContext{service, actions});
    }
    // The entry of a stored row, with an update block that records its requests.
    NotifyCellDataPtr show(const BoxMessageRow& row) {
        // The row must be stored before its entry is used: the service changes a status by uuid
        // and leaves the store as it was when no row matches.
        service->addRow(row);
        auto cell = converter->messageToCellData(row);
        // Some types and parameters give no entry. The null is handed back so that tests can
        // assert on it.
        if (cell)
            cell->updateCellBlock = [this](int64_t kind) { updates.push_back(kind); };
        return cell;
    }
    // The -1 for an unknown uuid keeps a missing row apart from status 0, a request still open to
    // an answer.
    int32_t storedStatus(const std::string& uuid) {
        auto row = service->row(uuid);
        return row ? row->boxStatus : -1;
    }

    std::shared_ptr<MemoryNotifyBoxService> service;
    std::shared_ptr<NotifyBoxActions> actions;
    std::shared_ptr<NotifyBoxMessageConverter> converter;
    int chooserOpened = 0;
    // 1 confirms the choice of a team and 0 cancels it; after a cancel nothing is sent.
    int chooserCode = 1;
    // Handed over as text; an accepted request must reach the service with the number 7.
    QString chooserTeam = QStringLiteral("7");
    std::vector<int64_t> errorSheets;
    std::vector<int64_t> openedPersons;
    std::vector<int64_t> openedGroups;
    // Kinds passed to the entry's update block, in order: 0 after an accepted request, 1 after an
    // ignored one.
    std::vector<int64_t> updates;
};

// In the identifier a 1 stands for a part that is absent and a 0 for one that is present. Setting
// the first button turns the first digit to 0 and setting the bottom text turns the fourth, which
// gives cell_0_1_1_0_1.
TEST(NotifyCellData, TheLayoutIdentifierNamesTheAbsentParts) {
    NotifyCellData cell;
    EXPECT_EQ(cell.identifier(), QStringLiteral("cell_1_1_1_1_1"));
    cell.button1Block = [] {};
    cell.bottomText = QStringLiteral("note");
    EXPECT_EQ(cell.identifier(), QStringLiteral("cell_0_1_1_0_1"));
    cell.dropdownButtonBlock = [](int32_t) {};
    cell.rightText = QStringLiteral("done");
    cell.linkText = QStringLiteral("link");
    cell.dropdownText = {QStringLiteral("a")};
    cell.updateCellBlock = [](int64_t) {};
    // After the reset the digits are back to 1 although the link text, the choices' titles and the
    // update block are still set, so none of these three turns a digit by itself.
    cell.reset();
    EXPECT_EQ(cell.identifier(), QStringLiteral("cell_1_1_1_1_1"));
    EXPECT_EQ(cell.linkText, QStringLiteral("link"));
    EXPECT_EQ(cell.dropdownText, QStringList{QStringLiteral("a")});
    EXPECT_TRUE(cell.updateCellBlock);

    // Copying keeps the receiver's uuid, choices' titles and update block; itself or null
    // change nothing.
    NotifyCellData other;
    other.uuid = QStringLiteral("other");
    other.linkText = QStringLiteral("new");
    other.rightText = QStringLiteral("right");
    cell.uuid = QStringLiteral("mine");
    // The other cell has no titles, so a plain member-by-member copy would empty dropdownText
    // here, while the link text and right text must be taken over.
    cell.updateWithCellData(&other);
    EXPECT_EQ(cell.uuid, QStringLiteral("mine"));
    EXPECT_EQ(cell.linkText, QStringLiteral("new"));
    EXPECT_EQ(cell.rightText, QStringLiteral("right"));
    EXPECT_EQ(cell.dropdownText, QStringList{QStringLiteral("a")});
    // A copy that cleared its target before reading the source would lose the link text here.
    cell.updateWithCellData(&cell);
    cell.updateWithCellData(nullptr);
    EXPECT_EQ(cell.linkText, QStringLiteral("new"));
}

TEST(ConvertHelper, LinksEscapeNamesAndShowTheIdForNone) {
    EXPECT_EQ(ConvertHelper::toContactLink(42, QString()),
              QStringLiteral("<a href=\"zu://cid=42\">42</a>"));
    // The name becomes part of rich text, so its &, < and > have to be entities; left as they are,
    // the view would read them as markup.
    EXPECT_EQ(ConvertHelper::toContactLink(42, QStringLiteral("A&B<C>")),
              QStringLiteral("<a href=\"zu://cid=42\">A&amp;B&lt;C&gt;</a>"));
    // A group link adds the id in parentheses after the name, which a contact link does not.
    EXPECT_EQ(ConvertHelper::toGroupLink(7, QStringLiteral("Team \"x\"")),
              QStringLiteral("<a href=\"zu://gid=7\">Team &quot;x&quot;(7)</a>"));
    // With the third argument true the address carries gid=0 while the text still shows 7. The
    // link block opens nothing for an id of 0, so the link looks the same but leads nowhere; the
    // sentence for a disbanded group uses this form.
    EXPECT_EQ(ConvertHelper::toGroupLink(7, QStringLiteral("T"), true),
              QStringLiteral("<a href=\"zu://gid=0\">T(7)</a>"));
    // A name holding a placeholder stays as typed.
    EXPECT_EQ(ConvertHelper::toContactLink(1, QStringLiteral("%2%1")),
              QStringLiteral("<a href=\"zu://cid=1\">%2%1</a>"));

    // The names are keyed by the id written as text. A value that is not a string, like the 3
    // under "7", counts as no name, just as a missing key or a null dictionary does.
    const nlohmann::json dict = {{"42", "Bee"}, {"7", 3}};
    EXPECT_EQ(ConvertHelper::nameFromNotifyCache(42, &dict), QStringLiteral("Bee"));
    EXPECT_FALSE(ConvertHelper::nameFromNotifyCache(7, &dict));
    EXPECT_FALSE(ConvertHelper::nameFromNotifyCache(9, &dict));
    EXPECT_FALSE(ConvertHelper::nameFromNotifyCache(42, nullptr));
}

TEST(ConvertHelper, ParametersAndLinksAreReadWithoutSurprises) {
    struct Case {
        nlohmann::json value;
        int64_t id;
    };
    // An id may arrive as a number or as text, and 0 means there is none. Text must be a number to
    // its end, so "4x" gives 0 and not 4; true is not taken for 1, while the floating 12.0 still
    // gives 12.
    for (const Case& c : {Case{42, 42}, Case{"42", 42}, Case{"-3", -3}, Case{"4x", 0},
                          Case{"", 0}, Case{true, 0}, Case{nlohmann::json::array(), 0},
                          Case{nullptr, 0}, Case{12.0, 12}}) {
        EXPECT_EQ(notifyParamId({{"k", c.value}}, "k"), c.id) << c.value.dump();
    }
    // Parameters that are not an object at all are read as having no id, without an exception.
    EXPECT_EQ(notifyParamId(nlohmann::json::array(), "k"), 0);
    EXPECT_EQ(notifyParamId({{"other", 1}}, "k"), 0);
    // A flag may come as a boolean, a number or text, and the group notices further down use both
    // true and 1 for an agreement.
    EXPECT_TRUE(notifyParamFlag({{"k", true}}, "k"));
    EXPECT_TRUE(notifyParamFlag({{"k", 1}}, "k"));
    EXPECT_TRUE(notifyParamFlag({{"k", "1"}}, "k"));
    EXPECT_FALSE(notifyParamFlag({{"k", "0"}}, "k"));
    EXPECT_FALSE(notifyParamFlag({{"k", false}}, "k"));

    using P = std::pair<QString, QString>;
    EXPECT_EQ(NotifyBoxMessageConverter::parseZuUrl(QStringLiteral("zu://cid=42")),
              P(QStringLiteral("cid"), QStringLiteral("42")));
    // The value ends at a second "=", so "gid=7=8" gives 7. Without a first "=" there is no pair
    // at all.
    EXPECT_EQ(NotifyBoxMessageConverter::parseZuUrl(QStringLiteral("zu://gid=7=8")),
              P(QStringLiteral("gid"), QStringLiteral("7")));
    EXPECT_FALSE(NotifyBoxMessageConverter::parseZuUrl(QStringLiteral("zu://cid")));

    // "%@" and "%lld" filled in order in one pass.
    EXPECT_EQ(fillSentence("%@已退出群%@(%lld)", {"%@x", "G", "9"}), "%@x已退出群G(9)");
}

TEST_F(ConverterTest, LinksOpenCardsOnlyForPositiveIdsOfTheScheme) {
    // An agreed answer to a friend request; it serves here just to get an entry that has a link
    // block.
    auto cell = show(boxRow("u1", 101, kStranger, {}, 1));
    ASSERT_TRUE(cell && cell->linkBlock);
    // Two of the seven may open a card. The others fail on an id that is zero, negative or not a
    // number, on another scheme, or on a missing value.
    for (const char* link : {"zu://cid=42", "zu://gid=7", "zu://cid=0", "zu://gid=-5",
                             "http://cid=3", "zu://cid=abc", "zu://nothing"}) {
        // The block returns true for a link that opens nothing as well, so its result does not
        // tell whether a window was shown.
        EXPECT_TRUE(cell->linkBlock(QString::fromLatin1(link))) << link;
    }
    // Neither 42 nor the group 7 is cached, so the windows must still be given objects that carry
    // the id; a null would have been recorded as 0.
    EXPECT_EQ(openedPersons, std::vector<int64_t>{42});
    EXPECT_EQ(openedGroups, std::vector<int64_t>{7});
    // 309 and unknown types have no entry.
    EXPECT_FALSE(converter->messageToCellData(boxRow("u2", 309, kStranger)));
    EXPECT_FALSE(converter->messageToCellData(boxRow("u3", 999, kStranger)));
}

// ---- friends

TEST_F(ConverterTest, AFriendRequestShowsWhatItsStatusAndTheRequesterAllow) {
    // One stored request and the entry expected from it. The name is also the row's uuid, so it
    // has to differ from case to case.
    struct Case {
        const char* name;
        int32_t status;
        int32_t relation;  // -1: not cached
        int32_t autoValidate;
        int64_t level;
        QStringList choices;
        const char* linkKey;
        const char* rightKey;
        bool chatButton;
    };
    // The position in this list is the index passed to the dropdown block: 0 agrees, 1 refuses and
    // 2 ignores.
    const QStringList three = {tr("boxConverForFriendAdd_Agree"), tr("boxConverForFriendAdd_Refuse"),
                               tr("boxConverForFriendAdd_Ignore")};
    // Refusing is left out here, and agreeing adds the person directly without an agreement sent
    // first.
    const QStringList two = {tr("boxConverForFriendAdd_Agree"), tr("boxConverForFriendAdd_Ignore")};
    const Case cases[] = {
        {"stranger, not cached", 0, -1, 0, 0, three, "boxConverForFriendAdd_FriendWillAdd", nullptr, false},
        {"cached non-friend", 0, 0, 0, 0, three, "boxConverForFriendAdd_FriendWillAdd", nullptr, false},
        {"already a friend", 0, 2, 0, 0, {}, "boxConverForFriendAdd_FriendWillAdd", nullptr, false},
        {"open chat", 0, 2, 1, 0, two, "boxConverForFriendAdd_FriendWillAdd", nullptr, false},
        {"level 3", 0, -1, 0, 3, two, "boxConverForFriendAdd_FriendWillAdd", nullptr, false},
        {"added", 1, -1, 0, 0, {}, "boxConverForFriendAdd_FriendDidAdd", nullptr, true},
        {"refused", 2, -1, 0, 0, {}, "boxConverForFriendAdd_FriendWillAdd", "boxConverForFriendAdd_Rejected", false},
        {"processed", 4, -1, 0, 0, {}, "boxConverForFriendAdd_FriendWillAdd", "boxConverForFriendAdd_Processed", false},
        {"status 3", 3, -1, 0, 0, {}, "boxConverForFriendAdd_FriendWillAdd", nullptr, false},
    };
    for (const Case& c : cases) {
        // Both the cache and the level are set anew for each case; a person left from the case
        // before would change the name and the choices.
        service->persons.clear();
        service->level = c.level;
        // With a relation of -1 the cache stays empty, and the entry has to fall back on the name
        // stored with the notice.
        if (c.relation >= 0)
            service->persons[kStranger] = makePerson(kStranger, "Stranger", c.relation, c.autoValidate);
        auto cell = show(boxRow(c.name, 100, kStranger,
                                {{"nameDict", {{std::to_string(kStranger), "Stored name"}}}},
                                c.status));
        ASSERT_TRUE(cell) << c.name;
        // The cached name wins over the one in the notice's nameDict.
        const QString name = c.relation >= 0 ? QStringLiteral("Stranger") : QStringLiteral("Stored name");
        EXPECT_EQ(cell->linkText, tr(c.linkKey).arg(ConvertHelper::toContactLink(kStranger, name)))
            << c.name;
        // While the status is 0, relation 2 by itself takes the choices away, but relation 2 with
        // autoValidate 1 gives two of them, and so does level 3 for a person who is not cached.
        // The cases with another status offer none.
        EXPECT_EQ(cell->dropdownText, c.choices) << c.name;
        EXPECT_EQ(static_cast<bool>(cell->dropdownButtonBlock), !c.choices.isEmpty()) << c.name;
        EXPECT_EQ(cell->rightText, c.rightKey ? tr(c.rightKey) : QString()) << c.name;
        EXPECT_EQ(static_cast<bool>(cell->button1Block), c.chatButton) << c.name;
        EXPECT_EQ(cell->uuid, QString::fromLatin1(c.name));
    }
}

TEST_F(ConverterTest, ANoteIsPlainAndAnEmptyNoteStillGivesTheLine) {
    // Unlike a name inside a link, the note is expected exactly as typed, with its tags neither
    // escaped nor removed.
    const std::string note = "<a href='file:///etc'>x</a>";
    auto cell = show(boxRow("n1", 100, kStranger, {}, 0, note));
    EXPECT_EQ(cell->bottomText,
              tr("boxConverterForFriendAddAck_FriendMsg").arg(QString::fromStdString(note)));
    // An empty comment is still a comment and gives the line with nothing filled in, whereas a row
    // without a comment has no bottom text.
    EXPECT_EQ(show(boxRow("n2", 100, kStranger, {}, 0, std::string()))->bottomText,
              tr("boxConverterForFriendAddAck_FriendMsg").arg(QString()));
    EXPECT_TRUE(show(boxRow("n3", 100, kStranger, {}, 0, std::nullopt))->bottomText.isEmpty());
    // Answers: agreed with a chat button, refused, anything else without a sentence.
    auto agreed = show(boxRow("a1", 101, kStranger, {}, 1));
    // No name is known for the sender, so the link shows the id.
    EXPECT_EQ(agreed->linkText, tr("boxConverterForFriendAddAck_FriendAgreeQst")
                                    .arg(ConvertHelper::toContactLink(kStranger, QString())));
    EXPECT_TRUE(agreed->button1Block);
    // For an answer, type 101, status 0 means refused; for a request, type 100, the same 0 means
    // not answered yet.
    EXPECT_EQ(show(boxRow("a0", 101, kStranger, {}, 0))->linkText,
              tr("boxConverterForFriendAddAck_FriendRefuseQst")
                  .arg(ConvertHelper::toContactLink(kStranger, QString())));
    // The entry itself still exists for another status; just its sentence is empty.
    EXPECT_TRUE(show(boxRow("a5", 101, kStranger, {}, 5))->linkText.isEmpty());
}

// With level 0 and a person who is not cached, agreeing takes two steps: the agreement is sent and
// then the person is added to the chosen team. Status, entry and update are checked after both.
TEST_F(ConverterTest, AcceptGoesThroughTheChooserAndAddsWithTheChosenTeam) {
    auto cell = show(boxRow("r1", 100, kStranger));
    ASSERT_TRUE(cell->dropdownButtonBlock);
    cell->dropdownButtonBlock(0);
    ASSERT_TRUE(service->waitForAnswers(2));
    // An answer is counted as soon as the service takes it, before its result is handled. The
    // update needs a wait of its own, which also keeps the GUI loop running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updates.empty(); }, 5000));
    const auto answers = service->answers();
    EXPECT_EQ(answers[0].kind, "ack");
    EXPECT_TRUE(answers[0].agree);
    EXPECT_EQ(answers[1].kind, "add");
    EXPECT_EQ(answers[1].team, 7);
    EXPECT_EQ(storedStatus("r1"), 1);
    EXPECT_EQ(updates, std::vector<int64_t>{0});
    // The same entry object has been changed in place: the choices are gone and the chat button
    // has appeared.
    EXPECT_FALSE(cell->dropdownButtonBlock);
    EXPECT_TRUE(cell->button1Block);
    EXPECT_EQ(cell->linkText, tr("boxConverForFriendAdd_FriendDidAdd")
                                  .arg(ConvertHelper::toContactLink(kStranger, QString())));

    // Cancel in the chooser sends nothing.
    chooserCode = 0;
    auto other = show(boxRow("r2", 100, kStranger + 1));
    other->dropdownButtonBlock(0);
    // That nothing was sent cannot be waited for directly, so the background work is run to its
    // end before counting. The two answers are those of the first request.
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_EQ(service->answers().size(), 2u);
    EXPECT_EQ(storedStatus("r2"), 0);
}

TEST_F(ConverterTest, RefuseAndIgnoreStoreTheirStatus) {
    auto refused = show(boxRow("f1", 100, kStranger));
    refused->dropdownButtonBlock(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedStatus("f1") == 2; }, 5000));
    // Refusing needs no team, so the chooser stays closed.
    EXPECT_EQ(chooserOpened, 0);
    EXPECT_FALSE(service->answers().at(0).agree);
    EXPECT_EQ(refused->rightText, tr("boxConverForFriendAdd_Rejected"));
    EXPECT_FALSE(refused->button1Block);
    EXPECT_FALSE(refused->dropdownButtonBlock);

    auto ignored = show(boxRow("f2", 100, kStranger));
    ignored->dropdownButtonBlock(2);
    // Ignoring takes effect within the call, so no wait is needed. The service leaves rows with
    // status 500 out of its box query, so the request no longer shows there.
    EXPECT_EQ(storedStatus("f2"), 500);
    EXPECT_EQ(updates.back(), 1);
    EXPECT_EQ(service->answers().size(), 1u);  // nothing went to the server
}

// Both roads to a friend, "Add" (two choices, level 3) and "Accept" (three choices, after the
// agreement), mark the request agreed only when the person was added; otherwise it stays
// answerable.
TEST_F(ConverterTest, TheAddAndTheAcceptAreDoneOnlyWhenThePersonIsAdded) {
    // The level decides the road: 3 gives two choices and one recorded answer, the add; 0 gives
    // three choices and two answers, the agreement and then the add.
    struct Road {
        const char* name;
        int32_t level;
        qsizetype choices;
        size_t answers;
    };
    struct Case {
        int32_t addStatus;
        bool done;
    };
    int n = 0;
    for (const Road road : {Road{"add", 3, 2, 1}, Road{"accept", 0, 3, 2}}) {
        service->level = road.level;
        // The results 0, 2 and 6 of addPerson count as added; 1, 4 and 5 do not, and the request
        // keeps status 0 and its choices.
        for (const Case c : {Case{0, true}, Case{2, true}, Case{6, true}, Case{1, false},
                             Case{4, false}, Case{5, false}}) {
            SCOPED_TRACE(std::string(road.name) + " " + std::to_string(c.addStatus));
            service->addStatus = c.addStatus;
            // The service's row() returns the first row with a uuid, so a repeated one would show
            // the status of an earlier case.
            const std::string uuid = "t" + std::to_string(n++);
            auto cell = show(boxRow(uuid, 100, kStranger));
            ASSERT_EQ(cell->dropdownText.size(), road.choices);
            // Answers pile up over the loop, so the wait counts from here: for the accept road
            // with 4 recorded, it waits for 6.
            const size_t before = service->answers().size();
            cell->dropdownButtonBlock(0);
            ASSERT_TRUE(service->waitForAnswers(before + road.answers));
            ASSERT_TRUE(quenda::test::waitForBackgroundWork());
            EXPECT_EQ(service->answers().back().kind, "add");
            EXPECT_EQ(storedStatus(uuid), c.done ? 1 : 0);
            EXPECT_EQ(static_cast<bool>(cell->dropdownButtonBlock), !c.done);
        }
    }
}

TEST_F(ConverterTest, AnAnswerThatEndsAfterTheBoxRebuiltStillStoresItsStatus) {
    auto cell = show(boxRow("late", 100, kStranger));
    // The copied block outlives the entry it came from, as when a click's answer is still under
    // way.
    auto block = cell->dropdownButtonBlock;
    // This drops the pointer to the entry; it is not the cell's own reset(), which would just
    // clear some parts.
    cell.reset();  // the box rebuilt its entries
    // The status must be stored by uuid without the entry, while the update block, gone with the
    // entry, is not called.
    block(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedStatus("late") == 2; }, 5000));
    EXPECT_TRUE(updates.empty());
}

TEST_F(ConverterTest, AFailedFriendAnswerKeepsTheChoices) {
    // This 500 is a server code and has nothing to do with the status 500 of an ignored request.
    // The service records the agreement and then throws, so one answer is still counted.
    service->failWith["ack"] = 500;
    auto cell = show(boxRow("x1", 100, kStranger));
    cell->dropdownButtonBlock(1);
    ASSERT_TRUE(service->waitForAnswers(1));
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_EQ(storedStatus("x1"), 0);
    EXPECT_TRUE(cell->dropdownButtonBlock);
    EXPECT_TRUE(updates.empty());
}

// ---- groups

TEST_F(ConverterTest, GroupEventsReadAsTheirSentences) {
    service->groups[kGroup] = makeGroup(kGroup, "Cats");
    service->myGroups.insert(kGroup);
    service->persons[20002] = makePerson(20002, "Ann");
    // The four names cover the sources in turn: the cached group's name, which beats the notice's
    // "Old name"; Ann from the cache; Bob from the notice's nameDict; and 20004, known nowhere and
    // shown as its id.
    const QString group = ConvertHelper::toGroupLink(kGroup, QStringLiteral("Cats"));
    const QString ann = ConvertHelper::toContactLink(20002, QStringLiteral("Ann"));
    const QString stored = ConvertHelper::toContactLink(20003, QStringLiteral("Bob"));
    const QString bare = ConvertHelper::toContactLink(20004, QString());
    const QString you = tr("boxConverterForGroupMemberRemove_You");
    const nlohmann::json names = {{"20003", "Bob"}};
    const int64_t me = service->me;
    struct Case {
        uint32_t type;
        nlohmann::json param;
        QString text;
        bool chatButton;
    };
    // Adds what the notices share to the parameters of one case. An empty {} arrives as a null
    // json, which the first [] turns into an object.
    auto p = [&](nlohmann::json extra) {
        extra["groupId"] = kGroup;
        extra["groupName"] = "Old name";
        extra["nameDict"] = names;
        return extra;
    };
    // Ids and flags come as numbers, text or booleans on purpose. For 225 a list with the own id
    // reads as just "you" and gives a chat button; otherwise the names are joined with ", ". For
    // 226 the names follow a leading space, with "you" in its place in the list, and an empty list
    // leaves the space alone. In 232 the group comes before the new owner.
    const Case cases[] = {
        {201, p({{"applicantId", me}, {"agreeValue", true}}), tr("boxConverterForGroupAddAck_Agree").arg(group), true},
        {201, p({{"applicantId", me}, {"agreeValue", false}}), tr("boxConverterForGroupAddAck_Refuse").arg(group), false},
        {201, p({{"applicantId", 20002}, {"agreeValue", 1}}), tr("boxConverterForGroupAddAck_YouDidAdd").arg(ann, group), false},
        {201, p({{"applicantId", "20002"}, {"agreeValue", 0}}), tr("boxConverterForGroupAddAck_OtherDidAdd").arg(ann, group), false},
        {210, p({{"memberId", me}}), tr("boxConverterForGroupQuit_YouExitGroup").arg(group), false},
        {210, p({{"memberId", 20003}}), tr("boxConverterForGroupQuit_OtherExitGroup").arg(stored, group), false},
        {220, p({{"managerIdList", {me, 20002}}}), tr("boxConverterForGroupManagerAdd_YouDidSetGroupAdmin").arg(group), false},
        {221, p({{"managerIdList", {20004}}}), tr("boxConverterForGroupManagerRemove_OtherDidCancelGroupAdmin").arg(bare, group), false},
        {225, p({{"memberIdList", {20002, me, 20003}}}), tr("boxConverterForGroupMemberAdd_OtherAddGroup").arg(you, group), true},
        {225, p({{"memberIdList", {20002, 20004}}}), tr("boxConverterForGroupMemberAdd_OtherAddGroup").arg(ann + ", " + bare, group), false},
        {226, p({{"memberIdList", {20002, me}}}), tr("boxConverterForGroupMemberRemove_OtherRemoveGroup").arg(" " + ann + ", " + you, group), false},
        {226, p({{"memberIdList", nlohmann::json::array()}}), tr("boxConverterForGroupMemberRemove_OtherRemoveGroup").arg(" ", group), false},
        {231, p({{"acceptorId", 20002}, {"agreeValue", true}}), tr("boxConverterForGroupTransferAck_DidAgreeGroupMater").arg(ann, group), false},
        {232, p({{"newOwnerId", 20002}}), tr("boxConverterForGroupTransferSuccess_GroupMaterDidBecomeOther").arg(group, ann), false},
        {232, p({{"newOwnerId", me}}), tr("boxConverterForGroupTransferSuccess_GroupMaterDidBecomeYou").arg(group), false},
        {240, p({}), tr("boxConverterForGroupDisband_DidDisbandGroup").arg(ConvertHelper::toGroupLink(kGroup, QStringLiteral("Cats"), true)), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto cell = show(boxRow("g" + std::to_string(n++), c.type, 101, c.param));
        ASSERT_TRUE(cell) << c.type;
        EXPECT_EQ(cell->linkText, c.text) << c.type << " " << c.param.dump();
        EXPECT_EQ(static_cast<bool>(cell->button1Block), c.chatButton) << c.type;
    }
    // No entry without the lists; an uncached group by the notice's name.
    EXPECT_FALSE(show(boxRow("m1", 220, 101, p({{"managerIdList", nlohmann::json::array()}}))));
    EXPECT_FALSE(show(boxRow("m2", 221, 101, p({}))));
    EXPECT_FALSE(show(boxRow("m3", 225, 101, p({}))));
    // For 226 the list has to be there, yet an empty one still gives an entry, as in the table
    // above; for 220 an empty list gives none.
    EXPECT_FALSE(show(boxRow("m4", 226, 101, p({}))));
    // Group 9 is not in the cache, so the notice's groupName is used for the link, and the
    // portrait stays null.
    auto uncached = show(boxRow("m5", 210, 101, {{"groupId", 9}, {"groupName", "Far"}, {"memberId", me}}));
    EXPECT_EQ(uncached->linkText, tr("boxConverterForGroupQuit_YouExitGroup")
                                      .arg(ConvertHelper::toGroupLink(9, QStringLiteral("Far"))));
    EXPECT_TRUE(uncached->portrait.isNull());
}

TEST_F(ConverterTest, AJoinRequestIsAnsweredAndItsRefusalsEndIt) {
    service->groups[kGroup] = makeGroup(kGroup, "Cats");
    // The applicant is neither cached nor listed in a nameDict, so the name has to come from
    // applicantDisplayName.
    const nlohmann::json param = {{"groupId", kGroup}, {"applicantId", kStranger},
                                  {"applicantDisplayName", "Stray"}, {"reqSeqID", 55}};
    auto cell = show(boxRow("j0", 200, 101, param, 0, std::string("let me in")));
    EXPECT_EQ(cell->linkText,
              tr("boxConverterForGroupAdd_AddGroupQst")
                  .arg(ConvertHelper::toContactLink(kStranger, QStringLiteral("Stray")),
                       ConvertHelper::toGroupLink(kGroup, QStringLiteral("Cats"))));
    EXPECT_EQ(cell->bottomText, tr("boxConverterForGroupAdd_ExtraMsg").arg(QStringLiteral("let me in")));
    ASSERT_EQ(cell->dropdownText.size(), 3);
    cell->dropdownButtonBlock(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedStatus("j0") == 1; }, 5000));
    // The notice's own parameters go back with the answer; reqSeqID must be among them.
    EXPECT_EQ(service->answers().at(0).param.value("reqSeqID", 0), 55);
    EXPECT_EQ(cell->rightText, tr("boxConverterForGroupTransfer_Agreed"));
    EXPECT_FALSE(cell->dropdownButtonBlock);

    // What a refused answer does to a request: a new status and right text end it, or the common
    // error sheet is shown and the request stays open.
    struct Case {
        int64_t code;
        int32_t status;  // -1: unchanged
        const char* right;
        bool sheet;
    };
    int n = 0;
    // 402 stores status 4 for a full group; 481 and 401 store 3 for a request already processed.
    // 451 stands for the remaining codes here: the status stays 0, the choices remain and the
    // sheet gets the code.
    for (const Case c : {Case{402, 4, "boxConverterForGroupAdd_GroupFull", false},
                         Case{481, 3, "boxConverForFriendAdd_Processed", false},
                         Case{401, 3, "boxConverForFriendAdd_Processed", false},
                         Case{451, -1, nullptr, true}}) {
        service->failWith["join"] = c.code;
        errorSheets.clear();
        const std::string uuid = "jf" + std::to_string(n++);
        auto failing = show(boxRow(uuid, 200, 101, param));
        const size_t before = service->answers().size();
        // Choice 1 refuses the applicant, so the codes are handled for a refusal too and not just
        // for an agreement.
        failing->dropdownButtonBlock(1);
        ASSERT_TRUE(service->waitForAnswers(before + 1));
        ASSERT_TRUE(quenda::test::waitForBackgroundWork());
        EXPECT_EQ(storedStatus(uuid), c.status < 0 ? 0 : c.status) << c.code;
        EXPECT_EQ(failing->rightText, c.right ? tr(c.right) : QString()) << c.code;
        EXPECT_EQ(static_cast<bool>(failing->dropdownButtonBlock), c.sheet) << c.code;
        EXPECT_EQ(errorSheets, c.sheet ? std::vector<int64_t>{c.code} : std::vector<int64_t>{});
    }
    // A stored join request of each status.
    EXPECT_EQ(show(boxRow("s4", 200, 101, param, 4))->rightText, tr("boxConverterForGroupAdd_GroupFull"));
    EXPECT_FALSE(show(boxRow("s4b", 200, 101, param, 4))->dropdownButtonBlock);
}

TEST_F(ConverterTest, AnOwnershipOfferExpiresOnlyOnItsCodes) {
    // The owner's name is found in nameDict alone, and the group is neither cached nor named, so
    // its link is built with an empty name.
    const nlohmann::json param = {{"groupId", kGroup}, {"ownerId", 20002}, {"reqSeqID", 9},
                                  {"nameDict", {{"20002", "Owner"}}}};
    auto cell = show(boxRow("o0", 230, 101, param));
    EXPECT_EQ(cell->linkText,
              tr("boxConverterForGroupTransfer_TransferGroupMaster")
                  .arg(ConvertHelper::toContactLink(20002, QStringLiteral("Owner")),
                       ConvertHelper::toGroupLink(kGroup, QString())));
    cell->dropdownButtonBlock(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedStatus("o0") == 1; }, 5000));
    EXPECT_EQ(service->answers().at(0).kind, "transfer");

    // For an offer 481 also stores status 3, but the text says expired where a join request says
    // processed.
    service->failWith["transfer"] = 481;
    auto expired = show(boxRow("o1", 230, 101, param));
    expired->dropdownButtonBlock(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedStatus("o1") == 3; }, 5000));
    EXPECT_EQ(expired->rightText, tr("boxConverterForGroupTransfer_Expired"));

    // 402 ends a join request but not an offer. With either code the offer keeps status 0 and its
    // choices, and no error sheet is opened, unlike 451 for a join request.
    for (int64_t code : {402, 500}) {
        service->failWith["transfer"] = code;
        const std::string uuid = "o" + std::to_string(code);
        auto kept = show(boxRow(uuid, 230, 101, param));
        const size_t before = service->answers().size();
        kept->dropdownButtonBlock(0);
        ASSERT_TRUE(service->waitForAnswers(before + 1));
        ASSERT_TRUE(quenda::test::waitForBackgroundWork());
        EXPECT_EQ(storedStatus(uuid), 0) << code;
        EXPECT_TRUE(kept->rightText.isEmpty()) << code;
        EXPECT_TRUE(kept->dropdownButtonBlock) << code;
        EXPECT_TRUE(errorSheets.empty());
    }
    // Status 4 has a text for a join request and none for an offer; in both cases there are no
    // choices left.
    auto four = show(boxRow("o4", 230, 101, param, 4));
    EXPECT_TRUE(four->rightText.isEmpty());
    EXPECT_FALSE(four->dropdownButtonBlock);
}

}  // namespace
}  // namespace quenda::app::test
