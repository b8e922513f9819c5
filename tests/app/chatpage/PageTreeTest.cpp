// The chat page's native side without the browser: page calls and CSS strings, element lookups
// on the tree, the element factory and the message objects' elements, menus and actions.

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/messageobjects/ContentListBubbleMessageWebUIObject.h"
#include "app/messageobjects/MemberMenu.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "app/messageobjects/SysMessageWebUIObject.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "app/pagekit/WebScriptHelper.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/IMessageServices.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chatpage/PageServicesForTest.h"
#include "tests/app/lists/ListFixtures.h"

namespace quenda::app {
namespace {

using ui::PageDocument;
using ui::PageElement;

// The element as text: tag, id, classes and attributes, own text, children; enough to compare
// whole lines in one assertion.
std::string outline(const PageElement& element) {
    // Parts come in a fixed order and an empty part leaves no trace, so an empty text node reads
    // as a bare "#text". Attributes follow the order of the element's own container, and expected
    // strings must list them that way. A div with class "item" holding the text "x" reads
    // div.item(#text'x').
    std::string text = element.tag();
    if (!element.id().empty())
        text += "#" + element.id();
    for (const auto& name : element.classes())
        text += "." + name;
    for (const auto& [name, value] : element.attributes())
        text += "[" + name + "=" + value + "]";
    if (!element.text().empty())
        text += "'" + element.text() + "'";
    if (!element.children().empty()) {
        text += "(";
        // The recursion puts one space between siblings and none before the first, so the nesting
        // shows through the parentheses alone.
        for (size_t i = 0; i < element.children().size(); ++i)
            text += (i ? " " : "") + outline(*element.children()[i]);
        text += ")";
    }
    return text;
}

// Arguments go through encoding while names are checked. A string argument becomes a double-quoted
// script literal; a function or event name is either a plain identifier or the whole answer is
// empty.
TEST(PageScript, CallsAndHandlersTakeIdentifiersAndEncodeEveryArgument) {
    EXPECT_EQ(PageScript::call("postAppendMessage", {1}), "postAppendMessage(1);");
    EXPECT_EQ(PageScript::call("postSetMessages", {false}), "postSetMessages(false);");
    EXPECT_EQ(PageScript::call("stopAudio", {"hdaudio_');alert(1)//</script>\u2028"}),
              R"(stopAudio("hdaudio_');alert(1)//\u003c/script\u003e\u2028");)");
    EXPECT_EQ(PageScript::handler("onClick", "onWebUIObjectEvent", {"onPortraitClick", "msg_1"}),
              R"(onClick(function(){onWebUIObjectEvent("onPortraitClick","msg_1")}))");
    // Each entry breaks the identifier rule its own way: empty, a dot, a call, a leading digit, a
    // space, a semicolon, a line separator. The handler is tried with the bad name in both places,
    // since its event name is written into the script as well.
    for (const char* bad : {"", "a.b", "alert(1)", "1a", "a b", "a;b", "a\u2028"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(PageScript::call(bad, {}), "");
        EXPECT_EQ(PageScript::handler("onClick", bad, {}), "");
        EXPECT_EQ(PageScript::handler(bad, "f", {}), "");
    }
}

// Special characters become CSS hex escapes, each closed by a space that belongs to the escape.
TEST(PageScript, CssStringsCannotLeaveTheirString) {
    struct Case {
        const char* text;
        const char* css;
    };
    // The closing space matters most in the third case: b, c and d are hex digits, so a quote
    // followed by b has to be written "\22 b"; as "\22b" it would be read as the single code point
    // 22B.
    const Case cases[] = {
        {"plain.png", R"("plain.png")"},
        {"x');background:url(http://127.0.0.1:1/)",
         R"("x\27 \29 \3B background:url\28 http://127.0.0.1:1/\29 ")"},
        {"a\"b\\c\nd", R"("a\22 b\5C c\A d")"},
        {"</style>", R"("\3C /style\3E ")"},
        {"a\u2028b", R"("a\2028 b")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PageScript::cssString(c.text), c.css);
    }
    // A plain space needs no escape inside the quoted string, so the file name passes through
    // unchanged within url("...").
    EXPECT_EQ(PageScript::cssUrl("a b.png"), R"(url("a b.png"))");
}

// Builds a list with an old message set, marked "msg-to-hide", and a fresh one. Three elements
// share one id across them, so that look-ups by id have duplicates to choose from.
TEST(WebScriptHelper, LookupsEditsAndClasses) {
    PageDocument page;
    auto& list = page.body().appendChild(MessageWebUIHelper::createDiv("list", std::nullopt, std::nullopt));
    auto& old = list.appendChild(
        MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{"msg-set", "msg-to-hide"}, std::nullopt));
    // The id holds both kinds of quote, which would end the string of a selector put together as
    // text; the look-up has to compare it as a value.
    old.appendChild(MessageWebUIHelper::createDiv(std::string("msg_1'\""), std::nullopt, std::string("old")));
    auto& fresh = list.appendChild(MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{"msg-set"}, std::nullopt));
    fresh.appendChild(MessageWebUIHelper::createDiv(std::string("msg_1'\""), std::nullopt, std::string("new")));
    fresh.appendChild(MessageWebUIHelper::createDiv(std::string("msg_1'\""), std::nullopt, std::string("again")));

    // An id with quotes is just a value; the elements inside old sets are passed over.
    EXPECT_EQ(WebScriptHelper::jQueryGetList(PageSelector::byId("msg_1'\""), &page).size(), 3u);
    // Of the three elements with this id, the one whose ancestor has the class "msg-to-hide" drops
    // out. The remaining two keep tree order, which the replacement below relies on when it takes
    // outside[0] as the first child of the fresh set.
    const auto outside = WebScriptHelper::jQueryGetList(PageSelector::byIdOutside("msg_1'\"", "msg-to-hide"), &page);
    ASSERT_EQ(outside.size(), 2u);
    EXPECT_EQ(outside[0]->parent(), &fresh);
    // A look-up that finds nothing is no error: the single form answers null and the list form an
    // empty list. An empty id and a missing document count as finding nothing too.
    EXPECT_EQ(WebScriptHelper::jQueryGet(PageSelector::byId("none"), &page), nullptr);
    EXPECT_TRUE(WebScriptHelper::jQueryGetList(PageSelector::byId(""), &page).empty());
    EXPECT_TRUE(WebScriptHelper::jQueryGetList(PageSelector::byId("list"), nullptr).empty());

    // appendClass: added once, the element answered.
    PageElement* set = &fresh;
    EXPECT_EQ(WebScriptHelper::appendClass("c", set), set);
    // The class is already there, so the list must stay as it was, without a second "msg-set" and
    // with the order unchanged.
    WebScriptHelper::appendClass("msg-set", set);
    EXPECT_EQ(fresh.classes(), (std::vector<std::string>{"msg-set", "c"}));
    EXPECT_EQ(WebScriptHelper::appendClass("c", nullptr), nullptr);

    // replaceDOMNode: in place, or nothing without a parent.
    EXPECT_TRUE(WebScriptHelper::replaceDOMNode(outside[0], std::make_unique<PageElement>("p")));
    // The result is read through the parent, because outside[0] still names the element that was
    // taken out of the tree.
    EXPECT_EQ(fresh.children()[0]->tag(), "p");
    // An element on the stack has no parent, so there is no slot to put the new one in and the
    // call answers false.
    PageElement loose("div");
    EXPECT_FALSE(WebScriptHelper::replaceDOMNode(&loose, std::make_unique<PageElement>("p")));

    WebScriptHelper::removeAllChild(&fresh);
    EXPECT_TRUE(fresh.children().empty());
    WebScriptHelper::removeAllChild(&fresh);  // nothing to remove
}

TEST(MessageWebUIHelper, TextLinesBecomeTextNodesAndBreaks) {
    struct Case {
        const char* name;
        std::string text;
        std::string outline;
    };
    // The result alternates text nodes and br elements. CR LF counts as one break, a final break
    // leaves no empty text node behind it, and a tab turns into four spaces. U+2014 and U+2029
    // share their first two UTF-8 bytes, E2 80, with the breaking U+2028, so a match on less than
    // all three bytes would split them wrongly. Entities other than the line break stay as typed,
    // including the cut-off "&#1".
    const Case cases[] = {
        {"CR LF", "a\r\nb", "span(#text'a' br #text br #text'b')"},
        {"final break", "a\n", "span(#text'a' br)"},
        {"tab", "a\tb", "span(#text'a    b')"},
        {"entity and separator", "a&#10;b\u2028c", "span(#text'a' br #text'b' br #text'c')"},
        {"markup stays text", "<img src=x onerror=alert(1)>",
         "span(#text'<img src=x onerror=alert(1)>')"},
        {"plain", "message number 7", "span(#text'message number 7')"},
        {"empty", "", "span(#text)"},
        {"ampersand without a break", "a &amp; b&#1", "span(#text'a &amp; b&#1')"},
        {"dash and paragraph separator are no breaks", "a\u2014b\u2029c",
         "span(#text'a\u2014b\u2029c')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline(*MessageWebUIHelper::createSpan(std::nullopt, std::nullopt, c.text)), c.outline);
    }
    auto node = MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{"item", "content_middle"}, std::string("x"));
    EXPECT_EQ(outline(*node), "div.item.content_middle(#text'x')");
    // Setting no text empties the element, unlike setting an empty text on a new span, which
    // leaves one empty text node.
    MessageWebUIHelper::setText(std::nullopt, node.get());
    EXPECT_TRUE(node->children().empty());
    // Each call appends its text and a closing br to what is there, so two calls give two lines
    // where setText would have replaced the first.
    MessageWebUIHelper::setTodoText(std::string("one"), node.get());
    MessageWebUIHelper::setTodoText(std::string("two"), node.get());
    EXPECT_EQ(outline(*node), "div.item.content_middle(#text'one' br #text'two' br)");
}

TEST(MessageWebUIHelper, LinksNameAPageFunctionAndCarryTheirArgumentAsData) {
    // The address has a space and a non-ASCII letter to show that encoding works on UTF-8 bytes:
    // the one letter becomes %E4%B8%AD and the space %20, not a plus sign.
    auto link = MessageWebUIHelper::createLink("http://a.example/x y中", std::string("site"));
    ASSERT_NE(link->attribute("data-call"), nullptr);
    EXPECT_EQ(*link->attribute("data-call"), "openUrl");
    EXPECT_EQ(*link->attribute("data-arg"), "http%3A%2F%2Fa.example%2Fx%20y%E4%B8%AD");
    EXPECT_EQ(*link->attribute("data-drag"), "javascript:openUrl('http%3A%2F%2Fa.example%2Fx%20y%E4%B8%AD')");
    // Without an href the browser has no address of its own to follow; the target is found in the
    // data attributes alone.
    EXPECT_EQ(link->attribute("href"), nullptr);
    // A third argument turns the link into an event link: data-call changes to openEvent and
    // data-arg carries the event key, while the address appears in neither.
    auto event = MessageWebUIHelper::createLink("http://ignored", std::string("go"), "abc");
    EXPECT_EQ(*event->attribute("data-call"), "openEvent");
    EXPECT_EQ(*event->attribute("data-arg"), "abc");
    EXPECT_EQ(MessageWebUIHelper::setHref("x", nullptr), nullptr);
}

// --- message objects ---------------------------------------------------------------------

class MessageObjectsTest : public ::testing::Test {
  protected:
    // Sets up two people and a group that the helpers below combine into chats. The services must
    // exist before the first call of person(), which stores into them. The uid of me_ comes from
    // the page services and has to equal the 1000 of MessageServices and of the signed-in user, or
    // the message, the page and the menus would disagree about who is signed in.
    void SetUp() override {
        services_ = std::make_shared<test::PageServicesForTest>();
        me_ = person(services_->self, "demo");
        other_ = person(2000, "demo2");
        group_ = std::make_shared<ZuBMGroup>();
        group_->setUid(77);
        group_->setType(ZuBMCharacterType::Group);
        group_->setGroupName("team");
    }

    std::shared_ptr<ZuBMBaseCharacter> person(int64_t uid, std::string name) {
        auto p = std::make_shared<ZuBMPerson>();
        p->setUid(uid);
        p->setType(ZuBMCharacterType::Person);
        p->setNickName(std::move(name));
        // Registering the person makes cachedPerson() find the same object that the messages carry
        // as their sender.
        services_->persons[uid] = p;
        return p;
    }

    // Each call makes a new context over the same services_, so whatever a page object asks for is
    // recorded where the test can look, even with several bubbles in play.
    std::shared_ptr<ChatPageContext> context(bool inGroup) {
        auto c = std::make_shared<ChatPageContext>();
        c->chatType = inGroup ? ZUBMChatType::Group : ZUBMChatType::Person;
        c->target = inGroup ? std::static_pointer_cast<ZuBMBaseCharacter>(group_) : other_;
        c->uid = c->target->uid();
        c->services = services_;
        return c;
    }

    // Makes a message with one text content per entry of texts. The default base id carries
    // milliseconds above its low 20 bits, here a moment in November 2023. Messages made without a
    // base share one id, which lets parts be merged; a test that needs distinct ids has to pass
    // its own.
    ZuBMMessagePtr message(const std::shared_ptr<ZuBMBaseCharacter>& from, bool inGroup,
                           std::vector<std::string> texts, uint64_t base = uint64_t(1700000000000) << 20) {
        auto m = std::make_shared<ZuBMMessage>(messageServices_);
        m->setS_basemsgid(base);
        m->setChatType(inGroup ? ZUBMChatType::Group : ZUBMChatType::Person);
        m->setAddresser(from);
        // In a one-to-one chat the receiver is whichever of the two did not send, while the
        // opposite below is the other side of the chat whoever sends: other_ or the group.
        const auto peer = inGroup ? std::static_pointer_cast<ZuBMBaseCharacter>(group_)
                                  : (from == me_ ? other_ : me_);
        m->setAddressee(peer);
        m->setOpposite(inGroup ? peer : other_);
        // The status follows the sender, so a test of a failed message must overwrite it
        // afterwards.
        m->setStatus(from == me_ ? ZuBMMessageStatus::Sent : ZuBMMessageStatus::Received);
        std::vector<ZuBMMessageContentPtr> contents;
        for (auto& text : texts) {
            auto content = std::make_shared<ZuBMMessageContentText>();
            content->text = std::move(text);
            contents.push_back(content);
        }
        m->setContents(contents);
        return m;
    }

    // The bubble has no host and wraps a record holding this one message; a test that needs merged
    // parts builds the record itself.
    std::shared_ptr<ContentListBubbleMessageWebUIObject> bubble(const ZuBMMessagePtr& m, bool inGroup) {
        return ZuBMMessageBubbleMessageWebUIObject::create<ContentListBubbleMessageWebUIObject>(
            MessageUIObj::withMessage(m), context(inGroup));
    }

    // What messages ask of the session: the signed-in user.
    struct MessageServices : IMessageServices {
        // Has to stay equal to PageServicesForTest::self, from which me_ takes its uid.
        int64_t currentUserId() override { return 1000; }
    };
    std::shared_ptr<MessageServices> messageServices_ = std::make_shared<MessageServices>();
    std::shared_ptr<test::PageServicesForTest> services_;
    // The signed-in user (uid 1000, online) as the member menus read it.
    test::SignedInUser signedIn_;
    std::shared_ptr<ZuBMBaseCharacter> me_;
    std::shared_ptr<ZuBMBaseCharacter> other_;
    std::shared_ptr<ZuBMGroup> group_;
};

// Compares whole bubbles for both senders in both kinds of chat. The side follows the sender and
// the name line follows the group. The portrait takes a click except for the other person in a
// one-to-one chat, and a double click for others in a group.
TEST_F(MessageObjectsTest, BubblesDrawSideNamePortraitHandlersAndContents) {
    // "msg_ID" stands in for the element id, which is known once the message exists; the loop
    // below puts the real id in.
    const std::string click = R"(onClick(function(){onWebUIObjectEvent("onPortraitClick","msg_ID")}))";
    const std::string dbl = R"(onDbClick(function(){onWebUIObjectEvent("onPortraitDoubleClick","msg_ID")}))";
    struct Case {
        const char* name;
        bool mine;
        bool inGroup;
        std::string item;
    };
    const Case cases[] = {
        {"theirs one-to-one", false, false,
         "div.item.content_left(img.portraitImage[src=./default_user_avatar.png] "
         "div.cont(div.msg-bubble.left(span(#text'hi <b>'))))"},
        {"mine one-to-one", true, false,
         "div.item.content_right(img.portraitImage.handCursor[onclick=" + click +
             "][src=./default_user_avatar.png] div.cont(div.msg-bubble.right(span(#text'hi <b>'))))"},
        {"theirs in a group", false, true,
         "div.item.content_left(img.portraitImage.handCursor[onclick=" + click + "][ondblclick=" + dbl +
             "][src=./default_user_avatar.png] div.cont(div.displayName'demo2' "
             "div.msg-bubble.left(span(#text'hi <b>'))))"},
        {"mine in a group", true, true,
         "div.item.content_right(img.portraitImage.handCursor[onclick=" + click +
             "][src=./default_user_avatar.png] div.cont(div.displayName'demo' "
             "div.msg-bubble.right(span(#text'hi <b>'))))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = message(c.mine ? me_ : other_, c.inGroup, {"hi <b>"});
        auto b = bubble(m, c.inGroup);
        // Without a send time the time label is left out, so the item is the element's single
        // child.
        b->setSendTime(std::nullopt);
        auto element = b->toDOMNode();
        const std::string id = "msg_" + std::to_string(m->s_basemsgid());
        EXPECT_EQ(element->id(), id);
        ASSERT_EQ(element->children().size(), 1u);
        std::string expected = c.item;
        // The group case holds the marker twice, once per handler. The loop ends because the id
        // put in is "msg_" and digits, which never contains the six characters searched for.
        for (size_t at; (at = expected.find("msg_ID")) != std::string::npos;)
            expected.replace(at, 6, id);
        EXPECT_EQ(outline(*element->children()[0]), expected);
        EXPECT_EQ(b->direction(), c.mine ? 1 : 0);
    }
}

TEST_F(MessageObjectsTest, TimeLabelErrorMarksSplitPartsAndRecalledLines) {
    // The recall line is compared with its Chinese text, so the strings of that language have to
    // be installed first.
    ASSERT_TRUE(installAppStrings(QStringLiteral("zh_CN")));
    // The table is shared by the whole process. The guard empties it on every way out from here,
    // including an ASSERT that returns early, so later tests do not depend on this one having run.
    const auto keysAgain = qScopeGuard([] { ui::StringTable::main().clear(); });
    auto m = message(me_, false, {"a"});
    m->setStatus(ZuBMMessageStatus::Failed);
    auto record = MessageUIObj::withMessage(m);
    auto second = message(me_, false, {"b"});
    // Both messages carry the default base id, the key they are merged by; the sub id tells the
    // second part from the first.
    second->setSubId(1);
    ASSERT_TRUE(record->mergeSubMessage(second, MessageUIObj::ByBaseMsgId));
    auto b = ZuBMMessageBubbleMessageWebUIObject::create<ContentListBubbleMessageWebUIObject>(record, context(false));
    auto element = b->toDOMNode();
    ASSERT_EQ(element->children().size(), 2u);
    const auto& label = *element->children()[0];
    EXPECT_EQ(label.tag(), "div");
    EXPECT_TRUE(label.hasClass("time"));
    ASSERT_EQ(label.children().size(), 1u);
    EXPECT_NE(label.children()[0]->text().find("年"), std::string::npos);  // 2023, long ago
    // The send time was left in place here, so the label is child 0 and the item child 1; within
    // the item, the portrait comes before the content.
    const auto& cont = *element->children()[1]->children()[1];
    // The two parts become two spans in one bubble under a single error mark, which stands before
    // the bubble for one's own message.
    EXPECT_EQ(outline(cont), "div.cont(div.msg-error-right div.msg-bubble.right(span(#text'a') span(#text'b')))");
    EXPECT_EQ(b->childObjects().size(), 2u);

    // A received failed message has its mark after the bubble.
    auto theirs = message(other_, false, {"x"});
    theirs->setStatus(ZuBMMessageStatus::Failed);
    auto left = bubble(theirs, false);
    left->setSendTime(std::nullopt);
    EXPECT_EQ(outline(*left->toDOMNode()->children()[0]->children()[1]),
              "div.cont(div.msg-bubble.left(span(#text'x')) div.msg-error-left)");

    // Recalled: the grey line with the recall text, same id.
    m->setIsCancel(true);
    auto recalled = b->toDOMNode();
    EXPECT_EQ(recalled->id(), element->id());
    EXPECT_EQ(outline(*recalled->children()[1]),
              "div.item.content_middle(div.msg-bubble-local(div(#text'你撤回了一条消息')))");
}

TEST_F(MessageObjectsTest, SystemAndOneTimeLines) {
    auto sys = message(other_, true, {});
    auto content = std::make_shared<ZuBMMessageContentSys>();
    content->comment = "demo2 joined";
    // Level 2 is what puts the error mark in front of this text.
    content->msgLevel = 2;
    sys->setContents({content});
    sys->setS_basemsgid(42);
    auto line = SysMessageWebUIObject::withMessage(MessageUIObj::withMessage(sys));
    auto element = line->toDOMNode();
    EXPECT_EQ(element->id(), "sysMsg_42");
    EXPECT_EQ(outline(*element),
              "div#sysMsg_42.message(div.item.content_middle(div.msg-bubble-local(div.msg-error-local "
              "div(#text'demo2 joined'))))");
    // A one-time line has no stored message behind it: text and id are given directly, and the
    // text is split at line breaks like any other. The 2 passed here draws no mark, unlike the
    // message level above.
    auto info = SysMessageWebUIObject::withInfo(MessageUIObj::withInfo("line1\nline2", 2, 43, Date{1}));
    EXPECT_EQ(outline(*info->toDOMNode()),
              "div#sysMsg_43.message(div.item.content_middle(div.msg-bubble-local(div(#text'line1' br "
              "#text'line2'))))");
    // An empty text still yields the outer element with its id, but no item inside it.
    auto empty = SysMessageWebUIObject::withInfo(MessageUIObj::withInfo("", 0, 44, Date{1}));
    EXPECT_EQ(outline(*empty->toDOMNode()), "div#sysMsg_44.message");
}

// Compares the menu's item tags in the order shown. The case names give the key: 6 reply, 8
// recall, 0 send message, 7 @TA, 1 profile, 3 add contact.
TEST_F(MessageObjectsTest, PortraitMenuItemsFollowTheChatAndTheSender) {
    struct Case {
        const char* name;
        bool mine;
        bool inGroup;
        bool failed;
        std::vector<int> shown;
    };
    // Besides the bubble's own items, a sender's menu shows what every member menu shows: send
    // message to someone else, the profile (not in a one-to-one chat, where the chat is the
    // profile's) and add contact for someone not yet a contact.
    const Case cases[] = {
        {"theirs in a group: reply, message, @TA, profile, add", false, true, false, {6, 0, 7, 1, 3}},
        {"mine in a group: reply, recall, profile", true, true, false, {6, 8, 1}},
        {"mine one-to-one: recall", true, false, false, {8}},
        {"mine failed: no recall", true, true, true, {6, 1}},
        {"theirs one-to-one: message, @TA, add", false, false, false, {0, 7, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = message(c.mine ? me_ : other_, c.inGroup, {"x"});
        if (c.failed)
            m->setStatus(ZuBMMessageStatus::Failed);
        auto b = bubble(m, c.inGroup);
        b->toDOMNode();  // the fields of the last build
        // The list of shown items is read after opening, so it reflects the message's status and
        // chat as they are at that moment.
        b->menuController()->open();
        std::vector<int> shown;
        for (const auto& item : b->menuController()->shownItems())
            shown.push_back(item.tag);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(MessageObjectsTest, WithoutAHostARecallAsksNothing) {
    auto m = message(me_, true, {"x"});
    // One's own sent message in a group does offer recall in its menu, so the missing host is what
    // keeps the request from being made.
    auto b = bubble(m, true);
    b->toDOMNode();
    // Without a host nothing is asked.
    b->onRecallClick();
    EXPECT_TRUE(services_->recalls.empty());
}

TEST_F(MessageObjectsTest, ReplyCutsAtAHundredUnitsAndNeverSplitsAPair) {
    // Tabs and line breaks become single spaces, which keeps the quoted text on one line.
    EXPECT_EQ(BubbleMessageWebUIObject::replyText("a\tb\nc"), "a b c");
    const std::string hundred(100, 'x');
    EXPECT_EQ(BubbleMessageWebUIObject::replyText(hundred + "yz"), hundred);
    // 99 units, then a pair: the pair would straddle the cut and goes whole.
    const std::string pair = "\U0001F600";
    EXPECT_EQ(BubbleMessageWebUIObject::replyText(std::string(99, 'x') + pair + "tail"), std::string(99, 'x'));
    // The pair counts as two units, so 98 + 2 is exactly 100 and it stays. In UTF-8 it takes four
    // bytes, 102 in all, which shows that the limit is not counted in bytes.
    EXPECT_EQ(BubbleMessageWebUIObject::replyText(std::string(98, 'x') + pair + "tail"), std::string(98, 'x') + pair);
}

TEST_F(MessageObjectsTest, MentionAndReplyPostForTheEditor) {
    auto m = message(other_, true, {"long\ttext"});
    // The card name has spaces around it and the text has a tab, so that the reply below can show
    // both being tidied.
    services_->cards[{77, 2000}] = " Card ";
    auto b = bubble(m, true);
    b->toDOMNode();
    std::shared_ptr<ZuBMMessageContent> at;
    std::shared_ptr<ZuBMMessageContent> reply;
    auto& center = NotificationCenter::defaultCenter();
    // The address of this variable identifies the observer; its value is not used. One removal by
    // that address ends both subscriptions.
    int token = 0;
    center.addObserver(&token, "atSendNotification", nullptr, [&](const auto& note) {
        // The cast needs the exact stored type: a pointer to the derived content placed in the
        // note would throw here, though it points to a fitting object.
        at = std::any_cast<std::shared_ptr<ZuBMMessageContent>>(note.userInfo.at("message"));
    });
    center.addObserver(&token, "ReplyNotification", nullptr, [&](const auto& note) {
        reply = std::any_cast<std::shared_ptr<ZuBMMessageContent>>(note.userInfo.at("message"));
    });
    b->menuController()->open();
    // Items are clicked by tag, 7 for the mention and 6 for the reply. Both notes must arrive
    // during the click, since nothing runs an event loop before the results are read.
    EXPECT_TRUE(b->menuController()->click(7));
    EXPECT_TRUE(b->menuController()->click(6));
    // The observers write to locals by reference, so they have to go before the test ends, and
    // before the ASSERTs below that may return early.
    center.removeObserver(&token);
    auto mention = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(at);
    ASSERT_NE(mention, nullptr);
    EXPECT_EQ(mention->type, 2);
    EXPECT_EQ(mention->imid, 2000);
    // The mention uses the nickname even though a group card is set, whereas the quoted reply
    // below carries the card name, trimmed.
    EXPECT_EQ(mention->username, "@demo2");
    auto quoted = std::dynamic_pointer_cast<ZuBMMessageContentReply>(reply);
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(quoted->type, 1);
    EXPECT_EQ(quoted->content, "long text");
    EXPECT_EQ(quoted->nodeID, "Card");
    // Both items were clicked but one entry is expected: the reply is counted and the mention is
    // not.
    ASSERT_EQ(services_->statistics.size(), 1u);
    EXPECT_EQ(services_->statistics[0].first, "reply");
}

}  // namespace
}  // namespace quenda::app
