// The content objects of a bubble on the native tree, without the browser: faces, pictures,
// voice lines, replies, links and mentions; the resource loader's attempts, statistics and news
// pictures (against an HTTP server on loopback); the HD voice clip's states, page calls and words.

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QImage>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/messageobjects/ContentListBubbleMessageWebUIObject.h"
#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/messageobjects/MemberMenu.h"
#include "app/messageobjects/MessageContentResourceLoader.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "app/messageobjects/ZuBMMessageContentHdVoiceWebUIObject.h"
#include "app/messageobjects/ZuBMMessageContentNameCardMsgWebUIObject.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/IMessageServices.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/crypto/SecurityHelper.h"
#include "platform/ui/PageElement.h"
#include "tests/app/chatpage/ContentChatFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using ui::PageElement;
using Clock = std::chrono::steady_clock;

// Milliseconds. An upper bound for the waits, which return as soon as their condition holds; three
// attempts a second apart need about two seconds of it.
constexpr int kWait = 10000;

// Writes an element as tag#id.class[name=value]'text'(child child), recursing into the children.
// An empty part is left out, so a bare element is just its tag. Nothing is escaped: a text that
// ends in quotes shows a run of them. The order is fixed, classes before attributes before text,
// and the expected strings below rely on it when they match a piece that spans several parts.
std::string outline(const PageElement& element) {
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
        for (size_t i = 0; i < element.children().size(); ++i)
            text += (i ? " " : "") + outline(*element.children()[i]);
        text += ")";
    }
    return text;
}

// The host of the objects: what they asked for.
class RecordingHost : public IWebUIObjectDelegate {
  public:
    // The ids of the objects that asked for a redraw, in order and with repeats, so the tests can
    // tell one redraw from two. An object without an id is recorded as a question mark.
    std::vector<std::string> updates;
    std::vector<std::string> scripts;
    std::vector<std::shared_ptr<MemberMenu>> menus;
    void onWebUIObjectNeedsUpdate(const std::shared_ptr<IWebUIObject>& object) override {
        updates.push_back(object->objId().value_or("?"));
    }
    void displayContextMenu(const std::shared_ptr<MemberMenu>& menu,
                            const std::shared_ptr<IWebUIObject>&) override {
        menus.push_back(menu);
    }
    void executeJavascript(const std::string& script) override { scripts.push_back(script); }
    // Runs the work before returning instead of queueing it, so a test may look at the updates and
    // scripts right after it answers a load, with no event loop turn between.
    void onMain(std::function<void()> work) override { work(); }
    void updatePortrait(const std::string&, const std::string&) override {}
    void sendAgain(const std::shared_ptr<IWebUIObject>& object) override {
        sentAgain.push_back(object->objId().value_or("?"));
    }
    std::vector<std::string> sentAgain;
};

class ContentObjectsTest : public test::ContentChatFixture {
  protected:
    void SetUp() override {
        // A fatal assertion in the base SetUp returns from that function only. Without this
        // wrapper the lines below would go on and build a context from services that were never
        // made.
        ASSERT_NO_FATAL_FAILURE(test::ContentChatFixture::SetUp());
        context_ = std::make_shared<ChatPageContext>();
        context_->chatType = ZUBMChatType::Group;
        context_->target = group_;
        context_->uid = 77;
        context_->services = page_;
        context_->contents = contents_;
    }

    // Each one a millisecond after the one before, all sent at the same time.
    ZuBMMessagePtr message(std::vector<ZuBMMessageContentPtr> contents, bool mine = false) {
        // The arguments are evaluated before groupMessage raises last_, so last_ + 1 is the id the
        // message is about to get. The first message gives 1765000000001 shifted left by 20 bits,
        // and the next one is 1 << 20 = 1048576 higher. The half second in the send time lets the
        // statistics test see that milliseconds survive: it expects 1765000000500.
        return groupMessage(std::move(contents), mine, uint64_t(1765000000000 + last_ + 1) << 20,
                            Date{1765000000.5});
    }

    // The bubble of the message, built once; its content objects answer to `host_`.
    std::shared_ptr<ContentListBubbleMessageWebUIObject> bubble(const ZuBMMessagePtr& m) {
        auto b = ZuBMMessageBubbleMessageWebUIObject::create<ContentListBubbleMessageWebUIObject>(
            MessageUIObj::withMessage(m), context_);
        b->setDelegate(host_);
        return b;
    }
    // The elements of the message's contents, as text, after a build of its bubble.
    std::vector<std::string> contentOutlines(const ZuBMMessagePtr& m,
                                             std::shared_ptr<ContentListBubbleMessageWebUIObject>* kept = nullptr) {
        // The bubble has to be built before its child objects are walked. The loop then builds
        // each child once more, so a line shows the state after the first build has started its
        // loads. A child that yields no element gives a dash, which keeps the lines aligned with
        // the contents.
        auto b = bubble(m);
        auto element = b->toDOMNode();
        std::vector<std::string> lines;
        for (const auto& child : b->childObjects()) {
            auto node = child->toDOMNode();
            lines.push_back(node ? outline(*node) : "-");
        }
        // Passing kept holds the bubble past the return. Otherwise the local pointer is dropped
        // here, and a test that answers a load later would have no object left to look at.
        if (kept)
            *kept = b;
        return lines;
    }

    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    std::shared_ptr<ChatPageContext> context_;
};

template <class T>
std::shared_ptr<T> make() {
    return std::make_shared<T>();
}

TEST_F(ContentObjectsTest, InlineContentsBuildTheirElements) {
    contents_->faceIcons["n1"] = "/some/folder/smile.png";
    auto face = make<ZuBMMessageContentFace>();
    face->nodeID = "n1";
    face->name = "smile";
    // No icon is known for this id, so the name stands in for it, trimmed and in square brackets.
    auto unknownFace = make<ZuBMMessageContentFace>();
    unknownFace->nodeID = "n99";
    unknownFace->name = "  big grin  ";
    // The type picks the leading word, and the content follows a line break with two spaces before
    // it. The quote below has no nodeID, so nothing stands between its word and the colon.
    auto reply = make<ZuBMMessageContentReply>();
    reply->type = 1;
    reply->nodeID = "demo2";
    reply->content = "earlier words";
    auto quote = make<ZuBMMessageContentReply>();
    quote->type = 2;
    quote->content = "quoted";
    // The address is percent-escaped throughout, separators included: the colon becomes %3A, a
    // slash %2F and the space %20. The same escaped text serves as the click argument and inside
    // the drag script.
    auto link = make<ZuBMMessageContentHref>();
    link->ref = "http://a.test/x y";
    link->text = "a link";
    // An event link goes to openEvent with its linkID. The next one has the same ref but no
    // linkID, so it falls back to openUrl with the escaped ref, like an ordinary link.
    auto event = make<ZuBMMessageContentHref>();
    event->ref = "event:menu";
    event->text = "menu";
    event->linkID = "k1";
    auto eventWithoutId = make<ZuBMMessageContentHref>();
    eventWithoutId->ref = "event:menu";
    eventWithoutId->text = "plain";
    auto atMe = make<ZuBMMessageContentGroupAt>();
    atMe->type = 1;
    atMe->imid = 1000;
    atMe->username = "@demo";
    // The page services know 2000 as demo2, so the current name replaces the written one. Nobody
    // is known under 4242 below, so that mention keeps the text it came with, and its click still
    // carries the uid.
    auto atOther = make<ZuBMMessageContentGroupAt>();
    atOther->type = 2;
    atOther->imid = 2000;
    atOther->username = "@written";
    auto atUnknown = make<ZuBMMessageContentGroupAt>();
    atUnknown->type = 2;
    atUnknown->imid = 4242;
    atUnknown->username = "@stranger";
    auto voice = make<ZuBMMessageContentVoice>();
    voice->downUrl = "http://a.test/v.amr";

    const auto lines = contentOutlines(message(
        {face, unknownFace, reply, quote, link, event, eventWithoutId, atMe, atOther, atUnknown, voice}));
    const std::vector<std::string> expected = {
        "img.nofl[src=./emotion/smile@2x.png]",
        "span(#text'[big grin]')",
        "span.reply(#text'回复 \u201Cdemo2\u201D：' br #text'  earlier words')",
        "span.reply(#text'引用 ：' br #text'  quoted')",
        "a[data-arg=http%3A%2F%2Fa.test%2Fx%20y][data-call=openUrl][data-drag=javascript:openUrl('http%3A%2F%2Fa.test%2Fx%20y')](#text'a link')",
        "a[data-arg=k1][data-call=openEvent][data-drag=javascript:openEvent('k1')](#text'menu')",
        "a[data-arg=event%3Amenu][data-call=openUrl][data-drag=javascript:openUrl('event%3Amenu')](#text'plain')",
        "div.atme(#text'@demo')",
        R"(div.atother.handCursor[onclick=onClick(function(){executeNative("onPopMenuClick","2000")})](#text'@demo2'))",
        R"(div.atother.handCursor[onclick=onClick(function(){executeNative("onPopMenuClick","4242")})](#text'@stranger'))",
        "span(#text'你收到了一条语音消息。' a[data-arg=http%3A%2F%2Fa.test%2Fv.amr][data-call=openUrl][data-drag=javascript:openUrl('http%3A%2F%2Fa.test%2Fv.amr')](#text'点击收听'))",
    };
    // Fatal, because the loop indexes both lists by the size of the expected one.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "content " << i;

    // The user's own voice clip says so.
    const auto mine = contentOutlines(message({voice}, true));
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_NE(mine[0].find("你发送了一条语音消息。"), std::string::npos);
}

// Only the user's own failed message that the store never kept, made of what the compose area
// sends, carries the mark that sends it again (the hand, its tip and its click); a failed
// message the store kept, one of another member, one with a voice clip and a recalled one keep
// the plain mark, and their click events do nothing.
TEST_F(ContentObjectsTest, OnlyTheUsersUnstoredMessagesSendAgainFromTheirFailedMark) {
    struct Case {
        const char* name;
        bool mine;
        bool unstored;
        bool voice;
        bool recalled;
        bool sendsAgain;
    };
    // The first row meets every condition, and each later row breaks exactly one of them. A rule
    // that stopped being checked therefore fails in a row of its own.
    const std::vector<Case> cases = {
        {"own, never stored", true, true, false, false, true},
        {"own, stored", true, false, false, false, false},
        {"another member's", false, true, false, false, false},
        {"own voice clip, never stored", true, true, true, false, false},
        {"own, never stored, recalled", true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = make<ZuBMMessageContentText>();
        text->text = "words";
        std::vector<ZuBMMessageContentPtr> contents = {text};
        if (c.voice) {
            auto voice = make<ZuBMMessageContentVoice>();
            voice->downUrl = "http://a.test/v.amr";
            contents.push_back(voice);
        }
        auto m = message(contents, c.mine);
        // Set after the message is made, since groupMessage has already given it the status Sent
        // or Received according to its sender.
        m->setStatus(ZuBMMessageStatus::Failed);
        m->setIsUnstored(c.unstored);
        m->setIsCancel(c.recalled);
        auto b = bubble(m);
        const std::string drawn = outline(*b->toDOMNode());
        EXPECT_EQ(b->sendsAgain(), c.sendsAgain);
        EXPECT_EQ(drawn.find("onSendAgainClick") != std::string::npos, c.sendsAgain) << drawn;
        // The hand and the click are looked for as one string, which works because outline writes
        // classes ahead of attributes. The tip is searched separately, as its wording is not the
        // point here.
        EXPECT_EQ(drawn.find("msg-error-right.handCursor[onclick=") != std::string::npos &&
                      drawn.find("[title=") != std::string::npos,
                  c.sendsAgain)
            << drawn;
        // The host is shared by all rows, so the record starts empty for each. The event counts as
        // handled in every row; only the request to the host depends on the rule.
        host_->sentAgain.clear();
        EXPECT_TRUE(b->handleEvent("onSendAgainClick"));
        EXPECT_EQ(host_->sentAgain.size(), c.sendsAgain ? 1u : 0u);
    }
}

TEST_F(ContentObjectsTest, APictureShowsItsStateAndRedrawsOnceWhenItsLoadEnds) {
    auto stored = make<ZuBMMessageContentPicture>();
    stored->fileID = "aaa";
    stored->name = "a.png";
    // The space in the file name makes the escaping of the link visible in the expected text.
    const std::string path = dir_.path().toStdString() + "/a b.png";
    QImage(4, 3, QImage::Format_RGB32).save(QString::fromStdString(path), "PNG");
    contents_->stored["aaa"] = path;
    auto later = make<ZuBMMessageContentCFace>();
    later->fileID = "bbb";

    std::shared_ptr<ContentListBubbleMessageWebUIObject> kept;
    const auto lines = contentOutlines(message({stored, later}), &kept);
    ASSERT_EQ(lines.size(), 2u);
    // A stored picture shows its file at the first build (its bytes: the page reads no local
    // file), with no redraw after it; the link names the file for openImage.
    const std::string escaped = MessageWebUIHelper::percentEscape("file://" + path);
    // A match at position 0 means that the line starts with this text. The rest of the encoded
    // picture is left out of the comparison, because it depends on the PNG encoder.
    EXPECT_EQ(lines[0].rfind("span#img_aaa(a[data-arg=" + escaped + "][data-call=openImage]"
                             "[data-drag=javascript:openImage('" + escaped + "')]"
                             "(img.image.nofl.nozoom[onload=updateScrollbar();][src=data:image/png;base64,iVBORw0KGgo",
                             0),
              0u)
        << lines[0];
    // Not loaded yet: the loading picture, inside a link without any call, so there is nothing to
    // open.
    EXPECT_EQ(lines[1],
              "span#img_bbb(a(img.image.nofl[onload=updateScrollbar();][src=./img_loading.png]))");
    EXPECT_TRUE(host_->updates.empty());

    // The console's later report of the stored picture changes nothing and counts nothing.
    ASSERT_TRUE(contents_->answerFor("aaa", path));
    EXPECT_TRUE(host_->updates.empty());
    EXPECT_TRUE(contents_->statistics.empty());
    // The custom face's load ends: one redraw, and the rebuilt element shows the file.
    const std::string gif = dir_.path().toStdString() + "/b.gif";
    {
        std::ofstream out(gif, std::ios::binary);
        // A whole 1×1 GIF: the page is handed only a picture whose header reads.
        static const unsigned char kGif[] = {
            0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
            0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00,
            0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
        out.write(reinterpret_cast<const char*>(kGif), sizeof kGif);
    }
    ASSERT_TRUE(contents_->answerFor("bbb", gif));
    EXPECT_EQ(host_->updates, std::vector<std::string>{"img_bbb"});
    // The custom face is drawn by the same class as a picture. Its element is built again here
    // because the host only records the redraw request and does not rebuild anything itself.
    auto picture = std::dynamic_pointer_cast<ZuBMMessageContentPictureWebUIObject>(kept->childObjects()[1]);
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(outline(*picture->toDOMNode()).find("src=data:image/gif;base64,R0lGODlh"), std::string::npos);

    // The page's openImage opens the file the object loaded, whatever the page passes.
    picture->callUINative("openImage", "/etc/passwd");
    EXPECT_EQ(contents_->opened, std::vector<std::string>{gif});
    // A picture that has not loaded opens nothing.
    auto waiting = make<ZuBMMessageContentPicture>();
    waiting->fileID = "ccc";
    std::shared_ptr<ContentListBubbleMessageWebUIObject> other;
    contentOutlines(message({waiting}), &other);
    other->childObjects()[0]->callUINative("openImage", nullptr);
    // Still the one file opened above; the record is not cleared in between.
    EXPECT_EQ(contents_->opened.size(), 1u);
}

TEST_F(ContentObjectsTest, AFailingPictureIsTriedThreeTimesASecondApartThenShowsTheFailure) {
    auto picture = make<ZuBMMessageContentPicture>();
    picture->fileID = "bad";
    picture->name = "bad.png";
    // Each load for this id fails before the request returns, so the time between two attempts is
    // the loader's retry delay and nothing else.
    contents_->answerAtOnce["bad"] = "";
    std::shared_ptr<ContentListBubbleMessageWebUIObject> kept;
    contentOutlines(message({picture}), &kept);
    // The redraw comes only with the final result, so by the time this wait ends all three
    // attempts are over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host_->updates.empty(); }, kWait));
    // No fourth attempt comes: the retries go by a timer of the loader's own, and nothing marks
    // one that is not started, so its time is waited out.
    QTest::qWait(1500);
    ASSERT_EQ(contents_->loadTimes.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        // The gap is taken between the starts of two attempts. The lower bound is 50 ms under the
        // second, so a timer that fires slightly early still passes; the wide upper bound leaves
        // room for a busy machine.
        const auto gap = contents_->loadTimes[i] - contents_->loadTimes[i - 1];
        EXPECT_GE(gap, std::chrono::milliseconds(950));
        EXPECT_LE(gap, std::chrono::milliseconds(3000));
    }
    // Three attempts but one redraw: the failures in between stay inside the loader and the bubble
    // keeps its loading picture.
    EXPECT_EQ(host_->updates, std::vector<std::string>{"img_bad"});
    auto object = std::dynamic_pointer_cast<ZuBMMessageContentPictureWebUIObject>(kept->childObjects()[0]);
    EXPECT_EQ(object->imageLoader()->loadingStatus(), MessageContentResourceLoader::kFailed);
    EXPECT_NE(outline(*object->toDOMNode()).find("src=./img_failed.png"), std::string::npos);
    // The failed load still reports its picture once.
    ASSERT_EQ(contents_->statistics.size(), 1u);
    EXPECT_NE(contents_->statistics[0].find("pic_id=bad.png"), std::string::npos);
}

TEST_F(ContentObjectsTest, ALoaderGoneDuringItsRetryDoesNothing) {
    auto picture = make<ZuBMMessageContentPicture>();
    picture->fileID = "gone";
    contents_->answerAtOnce["gone"] = "";
    {
        // The only reference to the bubble lives in this scope. The first attempt fails during the
        // build, so when the scope ends a retry is pending with nobody left to want it.
        auto kept = bubble(message({picture}));
        kept->toDOMNode();
    }
    // Past the loader's retry time: its timer is the loader's own and marks nothing.
    QTest::qWait(1500);
    // The first attempt alone. A retry that outlived its loader would show up as a second load, or
    // as an update at the host.
    EXPECT_EQ(contents_->loadTimes.size(), 1u);
    EXPECT_TRUE(host_->updates.empty());
}

TEST_F(ContentObjectsTest, EveryLoadOfALoaderIsAnsweredExactlyOnce) {
    struct Heard {
        int calls = 0;
        std::optional<std::string> path;
        ErrorPtr error;
    };
    // The callback keeps a reference to its record, so each Heard has to outlive the last answer
    // that can reach it. The orphan below is declared outside the loader's scope for that reason.
    auto hear = [](Heard& heard) {
        return [&heard](std::optional<std::string> path, ErrorPtr error) {
            ++heard.calls;
            heard.path = std::move(path);
            heard.error = std::move(error);
        };
    };
    auto picture = [&](const std::string& id) {
        auto content = make<ZuBMMessageContentPicture>();
        content->fileID = id;
        return content;
    };
    // No contents are needed: the loader takes the content as its own argument, and the message
    // only goes with it.
    auto m = message({});

    // Stored: answered before the return; the services' later report of it answers no more.
    contents_->stored["kept"] = "/cache/kept";
    auto loader = std::make_shared<MessageContentResourceLoader>(contents_);
    Heard stored;
    // A stored file is reported twice over, as the return value and through the callback, and the
    // callback has already run when the call returns.
    EXPECT_EQ(loader->loadResourceForContent(picture("kept"), m, hear(stored)), "/cache/kept");
    EXPECT_EQ(stored.calls, 1);
    ASSERT_TRUE(contents_->answerFor("kept", std::string("/cache/kept")));
    EXPECT_EQ(stored.calls, 1);
    EXPECT_EQ(stored.path, "/cache/kept");

    // A load overtaken by a new load of the same loader (the page's retry): each is answered
    // once, the second with how the loader ended.
    auto again = std::make_shared<MessageContentResourceLoader>(contents_);
    Heard first, second;
    again->loadResourceForContent(picture("slow"), m, hear(first));
    // The second load does not replace the request of the first. Both wait at the services, which
    // is why two answers are given below and both must find a request.
    again->loadResourceForContent(picture("slow"), m, hear(second));
    ASSERT_TRUE(contents_->answerFor("slow", std::string("/cache/slow")));
    ASSERT_TRUE(contents_->answerFor("slow", std::string("/cache/slow")));
    for (const Heard* heard : {&first, &second}) {
        EXPECT_EQ(heard->calls, 1);
        EXPECT_EQ(heard->path, "/cache/slow");
        EXPECT_FALSE(heard->error);
    }

    // A loader that goes with a load pending: the load hears "lost" when its fetch ends.
    Heard orphan;
    {
        auto gone = std::make_shared<MessageContentResourceLoader>(contents_);
        gone->loadResourceForContent(picture("late"), m, hear(orphan));
    }
    // Destroying the loader answers nothing by itself. The callback is kept by the fetch and is
    // called when that ends.
    EXPECT_EQ(orphan.calls, 0);
    ASSERT_TRUE(contents_->answerFor("late", std::string("/cache/late")));
    EXPECT_EQ(orphan.calls, 1);
    // The file did arrive, but no loader is left to take it, so the caller gets an error of the
    // completion domain and no path.
    EXPECT_FALSE(orphan.path);
    ASSERT_TRUE(orphan.error);
    EXPECT_EQ(orphan.error->domain, kCompletionDomain);
}

TEST_F(ContentObjectsTest, EachPictureOfAMessageSendsOneStatisticsLine) {
    struct Case {
        const char* name;
        int32_t status;
        bool md5;
        int pictures;
        int faces;
        std::vector<std::string> fields;  // expected in every line
        size_t lines;
    };
    // The status decides ret_code (0 for a received message, 4 for a failed one), and an o_md5 in
    // the body turns pic_type from 3 into 5. Custom faces are loaded like pictures but send no
    // line.
    const Case cases[] = {
        {"two pictures", ZuBMMessageStatus::Received, false, 2, 0,
         {"ret_code=0", "pic_type=3"}, 2},
        {"send failed", ZuBMMessageStatus::Failed, false, 1, 0, {"ret_code=4"}, 1},
        {"o_md5", ZuBMMessageStatus::Sent, true, 1, 0, {"pic_type=5"}, 1},
        {"custom faces only", ZuBMMessageStatus::Received, false, 0, 2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        contents_->statistics.clear();
        std::vector<ZuBMMessageContentPtr> list;
        for (int i = 0; i < c.pictures; ++i) {
            auto p = make<ZuBMMessageContentPicture>();
            // The case name is part of the id, so the requests of one row cannot be mixed up with
            // those of another on the shared services.
            p->fileID = std::string(c.name) + std::to_string(i);
            p->name = "pic" + std::to_string(i);
            list.push_back(p);
        }
        for (int i = 0; i < c.faces; ++i) {
            auto f = make<ZuBMMessageContentCFace>();
            f->fileID = std::string(c.name) + "f" + std::to_string(i);
            list.push_back(f);
        }
        auto m = message(list);
        if (c.md5) {
            // The body is parsed into contents of its own, and the first of them must be a
            // picture, as the cast is used unchecked. It gets the file id the loop above would
            // have given it. The name pic0 in the body keeps the pic_id check below valid for this
            // row too.
            ASSERT_TRUE(m->setBodyText("<msg><img md5=\"x\" t=\"png\" n=\"pic0\" o_md5=\"y\"/></msg>").ok());
            std::dynamic_pointer_cast<ZuBMMessageContentPicture>(m->contents()[0])->fileID =
                std::string(c.name) + "0";
        }
        // Set before the build, as the result code in the line depends on the message's status.
        m->setStatus(c.status);
        auto kept = bubble(m);
        kept->toDOMNode();
        // Every load is answered, those of custom faces included. The missing lines of the last
        // row are thus a decision and not loads that never ended.
        while (!contents_->loads.empty())
            contents_->answer(std::string("/cache/file"));
        ASSERT_EQ(contents_->statistics.size(), c.lines);
        for (size_t i = 0; i < c.lines; ++i) {
            const std::string& line = contents_->statistics[i];
            // The fields are separated by no-break spaces, U+00A0. In UTF-8 that is two bytes,
            // neither of them a plain space, so the next check proves that no ordinary space
            // slipped in.
            EXPECT_EQ(line.rfind("op=kpi_pic_transfer\u00A0ret_code=", 0), 0u) << line;
            EXPECT_EQ(line.find(' '), std::string::npos) << line;  // no plain spaces
            // Line i must belong to picture i, so the lines come in the order of the contents.
            EXPECT_NE(line.find("pic_id=pic" + std::to_string(i)), std::string::npos) << line;
            // 77 is the group and 2000 is demo2, the sender in every row. The time is the
            // message's 1765000000.5 seconds written in milliseconds. The key is matched exactly
            // as it is spelled in the line.
            EXPECT_NE(line.find("target_id=77\u00A0from_id=2000\u00A0dispathch_time=1765000000500"),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("chat_type=" + std::to_string(static_cast<int>(ZUBMChatType::Group))),
                      std::string::npos);
            for (const auto& field : c.fields)
                EXPECT_NE(line.find(field), std::string::npos) << field;
        }
    }
}

// A small HTTP server on loopback: answers each request with the next scripted status (the
// last one repeats) and records what came.
class PictureServer {
  public:
    PictureServer() {
        // No port is given, so the system picks a free one and url() reads it back. Tests running
        // at the same time do not collide.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // One readyRead may bring only part of a request, so the pieces are gathered
                    // until the blank line that ends the headers. All connections share this
                    // buffer, so the server suits a client that sends one request at a time.
                    buffer_ += socket->readAll();
                    const int end = buffer_.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    requests.push_back(buffer_.left(end).toStdString());
                    times.push_back(Clock::now());
                    buffer_.clear();
                    // With {500} every request fails; with {500, 200} the first would fail and all
                    // later ones succeed. An empty list means 200.
                    const int status = statuses.empty() ? 200 : statuses.front();
                    if (statuses.size() > 1)
                        statuses.erase(statuses.begin());
                    const QByteArray body = status == 200 ? QByteArray(body_.data(), int(body_.size()))
                                                          : QByteArray("no");
                    socket->write("HTTP/1.1 " + QByteArray::number(status) +
                                  " X\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Qt sends what is still queued before it closes, so the answer written just
                    // above is not cut off.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    std::vector<int> statuses;
    std::vector<std::string> requests;
    std::vector<Clock::time_point> times;
    // Not a picture that could be decoded. The loader is expected to store these bytes as they
    // came, and the test compares the file with them.
    std::string body_ = std::string("\x89PNG picture bytes", 18);

  private:
    QTcpServer server_;
    QByteArray buffer_;
};

TEST_F(ContentObjectsTest, NewsPicturesAreFetchedOverHttpIntoTheCacheAndRetried) {
    PictureServer server;
    auto loader = std::make_shared<MessageContentResourceLoader>(contents_);
    std::vector<std::pair<bool, std::optional<std::string>>> results;
    auto callback = [&](std::optional<std::string> path, ErrorPtr error) {
        // The flag is true only for a path without an error, so a callback that delivers both
        // would not count as a success.
        results.emplace_back(path && !error, path);
    };
    auto m = message({});

    // Three failures a second apart, then the failure; the cache folder exists anyway.
    server.statuses = {500};
    ZuBMMessageContentItem item;
    item.picUrl = server.url("/fail.png");
    loader->loadResourceForNewsContent(item, m, callback);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !results.empty(); }, kWait));
    // A fourth fetch would come by the loader's own retry timer, which marks nothing: its time is
    // waited out.
    QTest::qWait(1300);
    ASSERT_EQ(server.requests.size(), 3u);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_GE(server.times[i] - server.times[i - 1], std::chrono::milliseconds(950));
    EXPECT_EQ(results, (std::vector<std::pair<bool, std::optional<std::string>>>{{false, std::nullopt}}));
    EXPECT_EQ(loader->loadingStatus(), MessageContentResourceLoader::kFailed);
    // The fixture points XDG_CACHE_HOME at its temporary folder, so the cache is empty at the
    // start of the test and does not touch the user's own.
    const std::string folder = dir_.path().toStdString() + "/Quenda/share_msg_images";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Nothing of the session went along, and the fetch names itself.
    for (const auto& request : server.requests) {
        EXPECT_NE(request.find("User-Agent: Quenda-NewsPicture/1.0"), std::string::npos) << request;
        EXPECT_EQ(request.find("Cookie: "), std::string::npos) << request;
    }

    // A fetch that succeeds lands under the MD5 of its URL.
    results.clear();
    server.statuses = {200};
    item.picUrl = server.url("/ok.png?a=1");
    auto second = std::make_shared<MessageContentResourceLoader>(contents_);
    second->loadResourceForNewsContent(item, m, callback);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !results.empty(); }, kWait));
    // The MD5 covers the whole address, query included, and the file gets no extension. Two
    // pictures that differ only in their query therefore get separate files.
    const std::string expected = folder + "/" + SecurityHelper::md5(item.picUrl);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].first);
    EXPECT_EQ(results[0].second, expected);
    EXPECT_EQ(second->resourcePath(), expected);
    std::ifstream file(expected, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), server.body_);
    // No picture statistics for news.
    EXPECT_TRUE(contents_->statistics.empty());

    // Stored: no request; stored empty: fetched again.
    const size_t asked = server.requests.size();
    results.clear();
    // A new loader has no result of its own to fall back on, so the missing request shows that the
    // file on disk was found.
    auto third = std::make_shared<MessageContentResourceLoader>(contents_);
    third->loadResourceForNewsContent(item, m, callback);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !results.empty(); }, kWait));
    EXPECT_EQ(server.requests.size(), asked);
    // Cuts the cached file to zero bytes, as an interrupted write could leave it. An empty file
    // must not count as stored, or the picture would stay broken for good.
    std::ofstream(expected, std::ios::trunc).close();
    results.clear();
    // The same loader runs again after a success, so its earlier result must not stand in for
    // checking the file.
    third->loadResourceForNewsContent(item, m, callback);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !results.empty(); }, kWait));
    EXPECT_EQ(server.requests.size(), asked + 1);
    EXPECT_TRUE(results[0].first);
}

TEST_F(ContentObjectsTest, OnlyHttpNewsPicturesAreFetched) {
    // The last two are a path without a scheme and an http address with a single slash. Below, the
    // upper-case HTTPS shows that the scheme is compared without regard to case.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x.png", "javascript:alert(1)",
                                  "data:image/png;base64,AAAA", "/relative.png", "http:/x"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(MessageContentResourceLoader::isFetchableUrl(url));
    }
    for (const std::string url : {"http://a.test/x.png", "HTTPS://a.test/x.png"})
        EXPECT_TRUE(MessageContentResourceLoader::isFetchableUrl(url)) << url;
    auto loader = std::make_shared<MessageContentResourceLoader>(contents_);
    int failures = 0;
    ZuBMMessageContentItem item;
    item.picUrl = "file:///etc/hostname";
    loader->loadResourceForNewsContent(item, message({}),
                                       [&](std::optional<std::string>, ErrorPtr error) {
                                           // Counts errors only, so a callback that arrived with a
                                           // path would leave the wait below to run out. The
                                           // refused address still has to be answered, or the
                                           // caller would wait forever.
                                           failures += error != nullptr;
                                       });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures == 1; }, kWait));
    EXPECT_EQ(loader->loadingStatus(), MessageContentResourceLoader::kFailed);
}

// --- HD voice -----------------------------------------------------------------------------

TEST_F(ContentObjectsTest, HdVoiceBarsGrowWithTheClipUpTo440) {
    // The values fit 166 + 274 × seconds / 60, with both the seconds and the result cut to whole
    // numbers. 999 ms counts as 0 seconds and gives 166, 10 seconds give 211.67 and so 211, 59
    // seconds give 435.43 and so 435. From one minute on the width stays at 440.
    const std::pair<int64_t, int32_t> cases[] = {
        {500, 166}, {999, 166}, {10000, 211}, {59000, 435}, {60000, 440}, {61000, 440}};
    for (const auto& [millis, width] : cases)
        EXPECT_EQ(ZuBMMessageContentHdVoiceWebUIObject::barWidth(millis), width) << millis;
}

TEST_F(ContentObjectsTest, AnHdVoiceClipLoadsPlaysIsMarkedReadAndShowsItsWords) {
    auto clip = make<ZuBMMessageContentHdVoice>();
    clip->fileID = "v1";
    clip->fid = "f1";
    clip->duration = 10000;
    auto m = message({clip});
    // Makes this clip the last message of the chat, which is the condition for telling the chat
    // list when it is read.
    contents_->lastBaseId = m->s_basemsgid();

    std::shared_ptr<ContentListBubbleMessageWebUIObject> kept;
    auto lines = contentOutlines(m, &kept);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "div#hdaudio_v1[data-fid=f1](div[style=width:500px;height: 60px;](div.hdvoice.left("
              "div[style=width:88px;height: 60px;](div.hdvoice_img_left(img[src=voice_loading.gif])))))");
    auto voice = std::dynamic_pointer_cast<ZuBMMessageContentHdVoiceWebUIObject>(kept->childObjects()[0]);
    ASSERT_NE(voice, nullptr);

    // Loaded, received and unread: the animation and the dot; the WAV path (none here: the
    // file cannot be converted) goes to playAudio as a JSON string.
    contents_->answer(std::string("/nonexistent/v1.hd"));
    EXPECT_EQ(host_->updates, std::vector<std::string>{"hdaudio_v1"});
    std::string built = outline(*voice->toDOMNode());
    // 211 is the bar width of a 10 second clip. The whole line is 280 wider, hence the 491 checked
    // below.
    EXPECT_NE(built.find("div.hdvoice.left.animation[oncontextmenu=return false;][style=max-width:211px;]"),
              std::string::npos)
        << built;
    EXPECT_NE(built.find(R"([onmousedown=playAudio("","hdaudio_v1","f1");])"), std::string::npos) << built;
    EXPECT_NE(built.find("div.hdvoice_unread(img[src=voice_red.png])"), std::string::npos);
    EXPECT_NE(built.find("span.hdvoice_duration(#text'10' i'''')"), std::string::npos) << built;
    EXPECT_NE(built.find("div[style=width:491px;]"), std::string::npos);

    // The page reports the clip played: marked read, the chat list told (it is the last
    // message); the next build has no dot and no animation.
    voice->callUINative("setVoiceRead", "hdaudio_v1");
    // Read state is kept by the services under the file id, while the page names the clip by its
    // element id.
    EXPECT_FALSE(contents_->unread["v1"]);
    EXPECT_EQ(contents_->lastMessageUpdates, 1);
    built = outline(*voice->toDOMNode());
    EXPECT_EQ(built.find("animation"), std::string::npos);
    EXPECT_EQ(built.find("hdvoice_unread"), std::string::npos);
    // Not the last message: the chat list is left alone.
    contents_->lastBaseId = 1;
    voice->callUINative("setVoiceRead", "hdaudio_v1");
    EXPECT_EQ(contents_->lastMessageUpdates, 1);

    // The menu converts to text; each answer of the recognition updates the page.
    voice->callUINative("audioMenu", nlohmann::json{{"objId", "hdaudio_v1"}, {"fid", "f1"}});
    ASSERT_EQ(host_->menus.size(), 1u);
    // The items are read only after open(). The title is compared as the key of the string, not as
    // translated text.
    host_->menus[0]->open();
    const auto items = host_->menus[0]->shownItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "v2ChatMessageViewController_ConvertToText");
    EXPECT_TRUE(host_->menus[0]->click(items[0].tag));
    ASSERT_EQ(contents_->wordAsks, (std::vector<std::pair<std::string, std::string>>{{"v1", "f1"}}));
    // A copy of the callback, called five times here: the recognition may answer with partial
    // results before the final one, and each answer has to produce its own script.
    auto words = contents_->wordRequests.front();
    words("210", "");
    words("210", "part");
    words("200", "<b>&'");
    words("404", "");
    words("500", "");
    // Six scripts for five answers, because the menu click itself already shows the loading state.
    // After that, 210 without words stays loading, 210 with words shows them, 200 shows the final
    // text, 404 shows the failure text and 500 offers a retry.
    const std::vector<std::string> expected = {
        R"(setAudioTextLoading("hdaudio_v1","f1");)",
        R"(setAudioTextLoading("hdaudio_v1","f1");)",
        R"(setAudioText("hdaudio_v1","语音转文字\u003cbr\u003e","part");)",
        R"(setAudioText("hdaudio_v1","语音转文字\u003cbr\u003e","\u0026lt;b\u0026gt;\u0026amp;\u0026apos;");)",
        R"(setAudioText("hdaudio_v1","语音识别失败","");)",
        R"(setAudioTextRetry("hdaudio_v1","f1");)",
    };
    EXPECT_EQ(host_->scripts, expected);
    // The page's retry asks again.
    voice->callUINative("retryAudioText", nlohmann::json{{"objId", "hdaudio_v1"}, {"fid", "f1"}});
    EXPECT_EQ(contents_->wordAsks.size(), 2u);
}

TEST_F(ContentObjectsTest, AFailedHdVoiceClipRetriesFromItsBubble) {
    auto clip = make<ZuBMMessageContentHdVoice>();
    clip->fileID = "v2";
    clip->fid = "f2";
    clip->duration = 59000;
    // Fails every attempt, so the loader goes through its retries by itself before the bubble
    // offers one to the user.
    contents_->answerAtOnce["v2"] = "";
    std::shared_ptr<ContentListBubbleMessageWebUIObject> kept;
    contentOutlines(message({clip}, true), &kept);
    auto voice = std::dynamic_pointer_cast<ZuBMMessageContentHdVoiceWebUIObject>(kept->childObjects()[0]);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return voice->resourceLoader()->loadingStatus() == MessageContentResourceLoader::kFailed; },
        kWait));
    std::string built = outline(*voice->toDOMNode());
    EXPECT_NE(built.find(R"(div.hdvoice.right.handCursor[onmousedown=onleftmousedown(function(){onWebUIObjectEvent("onRetry","hdaudio_v2")})])"),
              std::string::npos)
        << built;
    EXPECT_NE(built.find("img[src=voice_fail_right.png]"), std::string::npos);
    EXPECT_NE(built.find(R"(a.handCursor[onclick=onWebUIObjectEvent("onRetry","hdaudio_v2");][style=color: #3789f1; text-decoration: none;]'重试')"),
              std::string::npos)
        << built;

    // The page's retry reaches the clip inside its bubble: loading at once, then loaded.
    contents_->answerAtOnce.clear();
    host_->updates.clear();
    const size_t before = contents_->loadTimes.size();
    ASSERT_TRUE(voice->handleEvent("onRetry"));
    // The retry starts a new load before handleEvent returns, with no wait for the loader's own
    // delay.
    EXPECT_EQ(contents_->loadTimes.size(), before + 1);
    EXPECT_NE(outline(*voice->toDOMNode()).find("voice_loading_right.gif"), std::string::npos);
    contents_->answer(std::string("/nonexistent/v2.hd"));
    built = outline(*voice->toDOMNode());
    // An own clip: on the right, never an unread dot, 715 wide in all.
    EXPECT_NE(built.find("div[style=width:715px;](div.hdvoice.right[oncontextmenu=return false;][style=width: 435px;max-width:435px;]"),
              std::string::npos)
        << built;
    EXPECT_EQ(built.find("hdvoice_unread"), std::string::npos);
    // One redraw for going back to loading and one for the loaded clip; the list was cleared
    // before the retry.
    EXPECT_EQ(host_->updates, (std::vector<std::string>{"hdaudio_v2", "hdaudio_v2"}));
}

// --- name cards ---------------------------------------------------------------------------

// The card element inside the bubble of a name-card message, as text.
std::string cardOutline(const PageElement& line) {
    // Walks the tree with a stack of its own and stops at the first card box. Cutting the card out
    // keeps the rest of the bubble away from the checks for absent pieces. A bubble without a card
    // gives a dash, which fails every expected piece with a readable message.
    std::vector<const PageElement*> stack{&line};
    while (!stack.empty()) {
        const PageElement* node = stack.back();
        stack.pop_back();
        if (node->hasClass("namecard-Box"))
            return outline(*node);
        for (const auto& child : node->children())
            stack.push_back(child.get());
    }
    return "-";
}

TEST_F(ContentObjectsTest, NameCardsOfColleaguesStrangersGroupsAndServiceAccounts) {
    struct Case {
        const char* name;
        int64_t type;
        int64_t id;
        std::string title;
        std::string digest;
        std::vector<std::string> expected;  // pieces of the card's outline
        std::vector<std::string> absent;
    };
    // The company of the user. The first staff record has the same number and gets the company
    // logo on its card, while the second has 7 and gets none. Both show the name and department of
    // the record instead of the card's own words.
    contents_->corpId = 1;
    contents_->staffCache[3001] = {3001, 1, std::string("Staff Name"), std::string("R&D")};
    contents_->staffCache[3002] = {3002, 7, std::string("Other Co"), std::string("Sales")};
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(12345);
    group->setType(ZuBMCharacterType::Group);
    // Keyed by card type and id. Groups 12345 and 20 are known and get a coloured box with the
    // first character of their name; group 21 is left out on purpose and gets the default
    // portrait.
    contents_->characters[{2, 12345}] = group;
    auto emojiGroup = std::make_shared<ZuBMGroup>();
    emojiGroup->setUid(20);
    emojiGroup->setType(ZuBMCharacterType::Group);
    contents_->characters[{2, 20}] = emojiGroup;
    // The box shows the first visible character of the title: leading blanks are skipped, and the
    // emoji is kept whole although it takes four bytes. Without a title the digest moves up into
    // the title line and no digest line is drawn. In the last row the \r\n pair becomes one space,
    // as each single break does. The opening bracket in the absent piece of the group row tells
    // the plain portrait box from the one for group avatars.
    const std::vector<Case> cases = {
        {"colleague", 1, 3001, "card title", "card digest",
         {"div.namecard-cardtype(#text'个人名片')", "img.namecard-logo[src=korva_logo_namecard.png]",
          "div.namecard-title[title=Staff Name]'Staff Name'", "div.namecard-digest[title=部门：R&D]'部门：R&D'",
          "img.namecard-portrait[src=./default_user_avatar.png]"},
         {}},
        {"colleague of another company", 1, 3002, "t", "d",
         {"'部门：Sales'"}, {"namecard-logo"}},
        {"stranger", 1, 4001, "Bob", "bob01",
         {"div.namecard-title[title=Bob]'Bob'", "'账号：bob01'"}, {"namecard-logo"}},
        {"stranger without a title", 1, 4002, "", "acct",
         {"div.namecard-title-singleline[title=acct]'acct'"}, {"namecard-digest"}},
        {"group without portrait", 2, 12345, " \t团队 x ", "",
         {"div.namecard-cardtype(#text'群名片')",
          "div.namecard-portrait-box-groupavatar[style=background-color:#f96e75;]'团'",
          "'群号：12345'"},
         {"namecard-portrait-box("}},
        {"group named by an emoji", 2, 20, "\xF0\x9F\x98\x80 fun", "",
         {"[style=background-color:#f4c327;]'\xF0\x9F\x98\x80'"}, {}},
        {"group unknown: the default portrait", 2, 21, "x", "",
         {"img.namecard-portrait[src=./default_user_avatar.png]"}, {"groupavatar"}},
        {"line breaks in the detail", 7, 5001, "Svc", "a\r\nb\rc\nd",
         {"div.namecard-cardtype(#text'服务号名片')", "'a b c d'"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = make<ZuBMMessageContentNameCardMsg>();
        content->cardtype = c.type;
        content->id = c.id;
        content->title = c.title;
        content->digest = c.digest;
        auto m = message({content});
        auto card = ZuBMMessageBubbleMessageWebUIObject::create<ZuBMMessageContentNameCardMsgWebUIObject>(
            MessageUIObj::withMessage(m), context_);
        auto element = card->toDOMNode();
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->id(), "namecard_" + std::to_string(m->s_basemsgid()));
        const std::string text = cardOutline(*element);
        for (const auto& piece : c.expected)
            EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
        for (const auto& piece : c.absent)
            EXPECT_EQ(text.find(piece), std::string::npos) << piece << "\n" << text;
        EXPECT_NE(outline(*element).find("div.namecardcell.namecardcellleft(div.namecard-Box"), std::string::npos)
            << outline(*element);
    }
    // A stranger's staff record is asked for; the service account not cached is fetched.
    EXPECT_EQ(contents_->staffFetches.size(), 2u);
    EXPECT_EQ(contents_->accountFetches.size(), 1u);
}

TEST_F(ContentObjectsTest, ANameCardRedrawsOnAnswersAndChangesAndOpensItsWindow) {
    auto content = make<ZuBMMessageContentNameCardMsg>();
    content->cardtype = 7;
    content->id = 5001;
    content->title = "Service";
    content->digest = "news every day";
    auto card = ZuBMMessageBubbleMessageWebUIObject::create<ZuBMMessageContentNameCardMsgWebUIObject>(
        MessageUIObj::withMessage(message({content})), context_);
    card->setDelegate(host_);
    // Building the card is what starts the fetch of the unknown account; the request waits until
    // the test answers it.
    ASSERT_NE(card->toDOMNode(), nullptr);
    // Nothing waited for the account: the card is drawn, a click finds nothing to open.
    card->onOpenNameCardeClick();
    EXPECT_TRUE(contents_->openedWindows.empty());
    // The account arrives: the card redraws and the chat list hears of it.
    auto account = std::make_shared<ZuBMPublicAccount>();
    account->setUid(5001);
    account->setType(ZuBMCharacterType::PublicAccount);
    contents_->characters[{7, 5001}] = account;
    ASSERT_EQ(contents_->accountFetches.size(), 1u);
    contents_->accountFetches.front().second.succeed(account);
    // Checked without waiting, since the host runs the work at once. The script that records the
    // scroll position goes out along with this redraw.
    EXPECT_EQ(host_->updates.size(), 1u);
    EXPECT_EQ(contents_->lastMessageUpdates, 1);
    EXPECT_EQ(host_->scripts, std::vector<std::string>{"recordLastLocation();"});
    card->onOpenNameCardeClick();
    // Type, id and whether it is the user's own card. The flag turns true below for the uid 1000.
    EXPECT_EQ(contents_->openedWindows, (std::vector<std::tuple<int64_t, int64_t, bool>>{{7, 5001, false}}));
    // A change of another character is none of its business; its own redraws it.
    ASSERT_EQ(contents_->observers.size(), 1u);
    contents_->observers[0](42);
    EXPECT_EQ(host_->updates.size(), 1u);
    contents_->observers[0](5001);
    EXPECT_EQ(host_->updates.size(), 2u);

    // The own card opens the own window; a group card names a nameless group by the card.
    auto own = make<ZuBMMessageContentNameCardMsg>();
    own->cardtype = 1;
    own->id = 1000;
    contents_->characters[{1, 1000}] = me_;
    auto ownCard = ZuBMMessageBubbleMessageWebUIObject::create<ZuBMMessageContentNameCardMsgWebUIObject>(
        MessageUIObj::withMessage(message({own})), context_);
    ownCard->toDOMNode();
    // By the event name, as the page sends it. It takes the same path as the direct call used for
    // the other cards, and it works without a host.
    ASSERT_TRUE(ownCard->handleEvent("onOpenNameCardeClick"));
    EXPECT_EQ(contents_->openedWindows.back(), std::make_tuple(int64_t(1), int64_t(1000), true));
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(66);
    group->setType(ZuBMCharacterType::Group);
    contents_->characters[{2, 66}] = group;
    auto groupContent = make<ZuBMMessageContentNameCardMsg>();
    groupContent->cardtype = 2;
    groupContent->id = 66;
    groupContent->title = "The group";
    auto groupCard = ZuBMMessageBubbleMessageWebUIObject::create<ZuBMMessageContentNameCardMsgWebUIObject>(
        MessageUIObj::withMessage(message({groupContent})), context_);
    groupCard->toDOMNode();
    groupCard->onOpenNameCardeClick();
    EXPECT_EQ(contents_->openedWindows.back(), std::make_tuple(int64_t(2), int64_t(66), false));
    // The group object had no name. The title of the card is written into it, so the group itself
    // is named after the card was opened.
    EXPECT_EQ(group->groupName(), std::optional<std::string>("The group"));

    // A stranger's staff record arriving later makes a colleague's card.
    auto person = make<ZuBMMessageContentNameCardMsg>();
    person->cardtype = 1;
    person->id = 4003;
    person->title = "Someone";
    person->digest = "someone1";
    auto personCard = ZuBMMessageBubbleMessageWebUIObject::create<ZuBMMessageContentNameCardMsgWebUIObject>(
        MessageUIObj::withMessage(message({person})), context_);
    personCard->setDelegate(host_);
    EXPECT_NE(cardOutline(*personCard->toDOMNode()).find("'账号：someone1'"), std::string::npos);
    // The request of this card is the newest one, so it is taken from the back; earlier cards of
    // the test may have left others before it.
    ASSERT_FALSE(contents_->staffFetches.empty());
    contents_->staffFetches.back().second.succeed(IMessageContentServices::StaffCard{4003, 9, std::string("Some One"), std::string("Ops")});
    // The count runs on from the service card's two redraws, as both cards share the host. The
    // record's answer adds exactly one.
    EXPECT_EQ(host_->updates.size(), 3u);
    EXPECT_NE(cardOutline(*personCard->toDOMNode()).find("'部门：Ops'"), std::string::npos);
}

}  // namespace
}  // namespace quenda::app
