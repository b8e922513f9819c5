/*
 * Checks what one recent-chat row says and which parts of it are coloured, first as styled text
 * and then on a real row view. Small builders make messages and chats in memory; each chat is
 * wrapped as a list item and handed to the row logic, whose name, line, colours or view state is
 * compared with a table of cases. The logic asks two replaceable hooks for what a chat does not
 * carry: the person behind an id, and whether a voice clip was played. Tests set a hook before
 * asking for a line. The fixture signs a user in and installs the English strings first, since the
 * expected texts are English.
 */
#include <gtest/gtest.h>

#include <QScopeGuard>

#include "app/chat/ChatUIContext.h"
#include "app/leftpanel/ChatListCellViewRefreshLogic.h"
#include "app/leftpanel/V2ChatListViewController.h"
#include "app/lists/ContactListRowView.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMConversation.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "tests/app/lists/ListFixtures.h"

namespace quenda::app {
namespace {

using test::makeGroup;
using test::makePerson;
using test::makePub;
using test::makeTopic;
using test::SignedInUser;

// Shared by the signed-in user and the person `myself`, which is what makes that person's lines
// count as own.
constexpr int64_t kMe = 1000;

// The base id matters only where the stored message competes with cached page entries; elsewhere
// the default of 10 will do.
ZuBMMessagePtr textMessage(std::shared_ptr<ZuBMBaseCharacter> from, const std::string& text,
                           uint64_t baseId = 10) {
    auto message = std::make_shared<ZuBMMessage>();
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = text;
    message->setContents({content});
    message->setAddresser(std::move(from));
    message->setS_basemsgid(baseId);
    return message;
}

// The file id is the key the played/unplayed hook is asked with, so the voice tag test expects
// exactly "voice-1".
ZuBMMessagePtr voiceMessage(std::shared_ptr<ZuBMBaseCharacter> from) {
    auto message = std::make_shared<ZuBMMessage>();
    auto content = std::make_shared<ZuBMMessageContentHdVoice>();
    content->fileID = "voice-1";
    message->setContents({content});
    message->setAddresser(std::move(from));
    return message;
}

// Joins a context and a conversation over the same target. A null `last` stands for a chat with no
// last message, and a null sender is never needed for it.
ChatUIContextPtr chat(std::shared_ptr<ZuBMBaseCharacter> target, ZuBMMessagePtr last,
                      bool atMe = false, int64_t unread = 0, bool top = false) {
    auto context = std::make_shared<ChatUIContext>(target);
    auto conversation = std::make_shared<ZuBMConversation>(std::weak_ptr<IEntityServices>(), target);
    // Taken from the context so that both halves agree on whether this is a person, group, topic
    // or service account.
    conversation->setChatType(context->chatType());
    conversation->setLastMessage(std::move(last));
    conversation->setIsAtMe(atMe);
    conversation->setUnReadCount(unread);
    conversation->setIsTop(top);
    context->setConversation(conversation);
    return context;
}

// The colour of the run at a position of a styled text, or none.
std::optional<QRgb> colourAt(const ui::StyledText& text, int position) {
    const QTextCharFormat format = text.formatAt(position);
    // Without this check a plain run would read as black, because a missing foreground comes back
    // as a default brush whose colour is black.
    if (!format.hasProperty(QTextFormat::ForegroundBrush)) {
        return std::nullopt;
    }
    // Drops the alpha byte, so an opaque 0xFF408FE1 compares equal to 0x408FE1.
    return format.foreground().color().rgb() & 0xFFFFFF;
}

class ChatRowLogic : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(installAppStrings(QStringLiteral("en"))); }
    SignedInUser me{1, kMe};
    // Constructed before SetUp installs the strings and kept through a language switch in one
    // test, so the texts have to be looked up when a line is made.
    ChatListCellViewRefreshLogic logic{std::make_shared<ChatListTexts>()};
    std::shared_ptr<ZuBMPerson> ann = makePerson(7, "Ann");
    // Own lines are expected to begin "Me: " and not "Me Myself: ", so the prefix does not come
    // from this name.
    std::shared_ptr<ZuBMPerson> myself = makePerson(kMe, "Me Myself");
};

// The file assistant is built as an ordinary person, differing from Ann only in uid and name, yet
// its name is coloured like a service account's. A context without a target still gets a name,
// "Stranger".
TEST_F(ChatRowLogic, NamesAndTheirColours) {
    const struct {
        const char* name;
        ChatUIContextPtr context;
        QString shown;
        std::optional<QRgb> colour;
    } cases[] = {
        {"person", chat(ann, nullptr), "Ann", std::nullopt},
        {"service account", chat(makePub(8, "News", 1), nullptr), "News", 0x408FE1},
        {"file assistant", chat(makePerson(2248282820LL, "Files"), nullptr), "Files", 0x408FE1},
        {"group", chat(makeGroup(9, "Team", 1), nullptr), "Team", std::nullopt},
        {"no target", std::make_shared<ChatUIContext>(nullptr), "Stranger", std::nullopt},
    };
    for (const auto& c : cases) {
        const ui::StyledText name = logic.getDisplayName(chatItem(c.context));
        EXPECT_EQ(name.text(), c.shown) << c.name;
        EXPECT_EQ(colourAt(name, 0), c.colour) << c.name;
    }
}

TEST_F(ChatRowLogic, LastMessageLines) {
    auto group = makeGroup(9, "Team", 1);
    auto topic = makeTopic(11, "Talk", 1);
    auto recalled = textMessage(ann, "gone");
    // The recall notice names the sender itself, so the group case expects neither the "Ann: "
    // prefix nor the old text.
    recalled->setIsCancel(true);
    const struct {
        const char* name;
        ChatUIContextPtr context;
        QString line;
    } cases[] = {
        {"person, lines joined", chat(ann, textMessage(ann, "hello\r\nthere\nyou")),
         "hello there you"},
        {"group sender", chat(group, textMessage(ann, "standup at 10")), "Ann: standup at 10"},
        {"group own", chat(group, textMessage(myself, "ok")), "Me: ok"},
        {"topic sender", chat(topic, textMessage(ann, "hi")), "Ann: hi"},
        {"mention first", chat(group, textMessage(ann, "look"), true), "[@me]Ann: look"},
        {"recalled, no prefix", chat(group, recalled), "Ann recalled a message"},
        {"no contents", chat(ann, std::make_shared<ZuBMMessage>()), ""},
        {"service account, no prefix", chat(makePub(8, "News", 1), textMessage(ann, "news")),
         "news"},
    };
    for (const auto& c : cases) {
        const auto desc = logic.getDesc(chatItem(c.context));
        // A message without contents may give no line or an empty one; both pass as "".
        EXPECT_EQ(desc.value_or(ui::StyledText()).text(), c.line) << c.name;
    }
    // A sender the message knows only by id (its line came before the person was known) is
    // named from the person the core holds by then; one the core does not hold gets no prefix.
    auto byId = [](int64_t uid) {
        auto character = std::make_shared<ZuBMBaseCharacter>();
        character->setUid(uid);
        character->setType(ZuBMCharacterType::Person);
        return character;
    };
    // Answers for Ann only, so id 99 stays unknown and its line is expected bare.
    logic.cachedPerson = [&](int64_t uid) { return uid == ann->uid() ? ann : nullptr; };
    const struct {
        const char* name;
        ChatUIContextPtr context;
        QString line;
    } lateNames[] = {
        {"group", chat(group, textMessage(byId(ann->uid()), "standup")), "Ann: standup"},
        {"topic", chat(topic, textMessage(byId(ann->uid()), "hi")), "Ann: hi"},
        {"not held", chat(group, textMessage(byId(99), "who")), "who"},
        {"own line", chat(group, textMessage(myself, "ok")), "Me: ok"},
    };
    for (const auto& c : lateNames) {
        EXPECT_EQ(logic.getDesc(chatItem(c.context)).value_or(ui::StyledText()).text(), c.line)
            << c.name;
    }
    // The mention check below needs no lookup, as its sender carries a name.
    logic.cachedPerson = nullptr;
    // The @ tag in the accent colour, the rest plain.
    const auto mention = logic.getDesc(chatItem(chat(group, textMessage(ann, "look"), true)));
    EXPECT_EQ(colourAt(*mention, 0), 0xF96E75u);
    EXPECT_EQ(colourAt(*mention, mention->text().size() - 1), std::nullopt);
}

// With 20 stored, a cached entry with id 21 supplies the line, while ids 20 and 5 leave the stored
// text. The cached text's line break is expected as a space.
TEST_F(ChatRowLogic, NewerPageEntriesWinAndEqualIdsTakeTheStoredMessage) {
    auto context = chat(ann, textMessage(ann, "stored", 20));
    const struct {
        uint64_t cachedId;
        QString line;
    } cases[] = {{21, "uploading line"}, {20, "stored"}, {5, "stored"}};
    for (const auto& c : cases) {
        {
            // The inner block releases the lock before the line is asked for.
            std::lock_guard<std::recursive_mutex> lock(context->cachedMessages()->mutex);
            context->cachedMessages()->items = {
                MessageUIObj::withInfo("uploading\nline", 0, c.cachedId, std::nullopt)};
        }
        EXPECT_EQ(logic.getDesc(chatItem(context))->text(), c.line) << c.cachedId;
    }
}

TEST_F(ChatRowLogic, TheUnplayedVoiceTag) {
    std::optional<bool> unread;
    // Captures `unread` by reference, so one hook serves all the cases: each pass sets the
    // variable before asking for the line.
    logic.voiceIsUnread = [&](const std::string& fileId) {
        EXPECT_EQ(fileId, "voice-1");
        return unread;
    };
    // For Ann's clip, no information counts as not played and colours the tag; with the same
    // missing information an own clip stays plain.
    const struct {
        const char* name;
        std::shared_ptr<ZuBMPerson> sender;
        std::optional<bool> unread;
        std::optional<QRgb> colour;
    } cases[] = {
        {"no information", ann, std::nullopt, 0xF96E75},
        {"not played", ann, true, 0xF96E75},
        {"played", ann, false, std::nullopt},
        {"own", myself, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        unread = c.unread;
        const auto desc = logic.getDesc(chatItem(chat(ann, voiceMessage(c.sender))));
        ASSERT_TRUE(desc.has_value()) << c.name;
        EXPECT_EQ(desc->text(), "[Voice]") << c.name;
        // Position 1 is the "V" inside "[Voice]".
        EXPECT_EQ(colourAt(*desc, 1), c.colour) << c.name;
    }
}

// The marks of pictures, videos and voice clips are the list's own texts: they read in the
// interface's language, English without Chinese.
TEST_F(ChatRowLogic, ContentMarksReadInTheInterfacesLanguage) {
    // Restores English on every way out, including the early return of a failed assertion, because
    // the installed language outlasts this test.
    const auto back = qScopeGuard([] { installAppStrings(QStringLiteral("en")); });
    auto withContents = [&](std::vector<ZuBMMessageContentPtr> contents) {
        auto message = textMessage(ann, "");
        message->setContents(std::move(contents));
        return message;
    };
    auto text = std::make_shared<ZuBMMessageContentText>();
    text->text = "Look";
    // Contents are joined in order, giving the text and then the mark: "Look[Picture]".
    const auto picture = withContents({text, std::make_shared<ZuBMMessageContentPicture>()});
    const auto video = withContents({std::make_shared<ZuBMMessageContentVideo>()});
    const struct {
        const char* language;
        QString picture;
        QString video;
        QString voice;
    } cases[] = {
        {"en", "Look[Picture]", "[Video]", "[Voice]"},
        {"zh_CN", QString::fromUtf8("Look[图片]"), QString::fromUtf8("[视频]"),
         QString::fromUtf8("[语音]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(installAppStrings(QString::fromLatin1(c.language)));
        EXPECT_EQ(logic.getDesc(chatItem(chat(ann, picture)))->text(), c.picture);
        EXPECT_EQ(logic.getDesc(chatItem(chat(ann, video)))->text(), c.video);
        EXPECT_EQ(logic.getDesc(chatItem(chat(ann, voiceMessage(myself))))->text(), c.voice);
    }
}

TEST_F(ChatRowLogic, TheRowOnAView) {
    ChatListRowView row;
    const QString longText = QString(40, QLatin1Char('x'));
    auto context = chat(makeGroup(9, "Team", 2), textMessage(ann, longText.toStdString()), false,
                        150, true);
    logic.refreshView(&row, context, false);
    // The sender prefix counts towards the cut: 5 characters of "Ann: " plus 25 of the 40 x's make
    // 30.
    EXPECT_EQ(row.descLabel()->text(), "Ann: " + QString(25, QLatin1Char('x')));
    EXPECT_EQ(row.stickImageName(), "chatTop");
    EXPECT_EQ(row.statusImageName(), "status_notdisturb");
    EXPECT_EQ(row.badgeImageName(), "cell_badge_grey");
    // The count of 150 is shown capped.
    EXPECT_EQ(row.messageCountLabel()->text(), "99+");
    // The same view is filled again with a chat that has no last message, so the group's line and
    // do-not-disturb mark must be cleared and not linger.
    logic.refreshView(&row, chat(ann, nullptr), true);
    EXPECT_EQ(row.statusImageName(), "");  // persons show no presence in this list
    EXPECT_EQ(row.descLabel()->text(), "");
    EXPECT_EQ(row.nameLabelX(), 10);
}

}  // namespace
}  // namespace quenda::app
