// The emoticon picker in the real web engine over the real emoticon store of a user folder:
// the sets reach the page in order, a choice goes into the real compose editor, custom
// emoticons are offered where they may be used, the limits of adding a picture, deleting, and
// the screenshot "emotion-picker". Each runs with a plain data folder and with one whose path
// holds ', ", \ and <.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>
#include <QWebEnginePage>
#include <nlohmann/json.hpp>

#include "app/chat/ChatUIContext.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/chat/compose/ComposeExtras.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chat/compose/ComposeToolbar.h"
#include "app/chat/compose/EditorView.h"
#include "app/chat/emotion/ChatEmotionWindow.h"
#include "app/chat/emotion/ComposeEmotions.h"
#include "app/chat/emotion/EmotionItems.h"
#include "app/kernel/CustomEmoticons.h"
#include "app/pagekit/WebViewEx.h"
#include "app/shell/UIManager.h"
#include "app/shell/UINavigator.h"
#include "app/shell/UIOperations.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/ArrowPopover.h"
#include "model/entity/ZuBMPerson.h"
#include "model/media/ZuBMEmontionManager.h"
#include "tests/app/chat/PictureBytes.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using nlohmann::json;

// Drives the emoticon picker from store to page to draft and back, with real widgets. The fixture
// builds a store for a new user, publishes it through CustomEmoticons and ties the compose editor
// to a ComposeEmotions by callbacks. openPicker shows the one shared picker, js reads and clicks
// its page, and pageSets, customMd5s and editorImages turn the page, the store and the draft into
// lists that can be compared. Page work finishes later than the call that starts it, so tests wait
// for a visible result before they check what must have stayed the same.
const bool kWebEngineFlags = [] {
    // Set while the file's constants are initialised, ahead of any test body, because Chromium
    // reads its flags once as the engine starts; setting them in SetUp would be too late after the
    // first page.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// Upper bound in milliseconds for each wait. qWaitFor returns as soon as its condition holds, so
// only a failing wait takes the full 20 seconds.
constexpr int kWait = 20000;

// The relation decides whether custom emoticons are offered: in the cases below 2 and 3 get them
// by themselves, 0 does not, and 1 gets them with any-chat mode on.
std::shared_ptr<ZuBMPerson> person(int64_t uid, int32_t relation) {
    auto p = std::make_shared<ZuBMPerson>();
    p->setUid(uid);
    p->setType(ZuBMCharacterType::Person);
    p->setRelation(relation);
    return p;
}

// The parameter is the name of the data folder below the temporary one, so each test body runs
// once for each folder name.
class EmotionPickerTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        ASSERT_TRUE(dir_.isValid());
        data_ = dir_.filePath(QString::fromUtf8(GetParam()));
        ASSERT_TRUE(QDir().mkpath(data_));
        // Static, so the count goes on over all tests of the process: the first gets user 9100,
        // the next 9101, and no two share a user id.
        static int64_t nextUser = 9100;
        ZuBMEmontionManager::Dependencies deps;
        deps.userId = nextUser++;
        deps.customFolder = (data_ + QStringLiteral("/emotions")).toStdString();
        deps.oldFolder = (data_ + QStringLiteral("/old")).toStdString();
        deps.normalListPath = QUENDA_APP_FOLDER "/resources/media/NormalEmotionImage.plist";
        deps.bearListPath = QUENDA_APP_FOLDER "/resources/media/BearEmotionImage.plist";
        store_ = std::make_shared<ZuBMEmontionManager>(deps);
        // The callback holds its own reference to the store, which therefore lives until TearDown
        // replaces the source, whatever happens to store_.
        CustomEmoticons::setSource([store = store_] { return store; });
        manager_ = std::make_shared<UIManager>(UIManagerHooks{}, events_);

        window_ = std::make_unique<QWidget>();
        window_->resize(500, 300);
        compose_ = makeComposeEditor(ChatSlotDeps{nullptr, nullptr, window_.get(), nullptr});
        compose_->view()->setGeometry(0, 0, 500, 300);
        window_->show();
        setChat(person(501, 2));
        editor_ = compose_->view()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
        ASSERT_NE(editor_, nullptr);
        // The callbacks read the fixture's members when they are called, not now. A later setChat
        // thus reaches emotions_ without building it again.
        ComposeEmotions::Area area;
        area.view = compose_->view();
        area.editor = [this] { return compose_->editor(); };
        area.context = [this] { return context_; };
        area.focus = [this] { compose_->focus(); };
        navigator_ = std::make_shared<UINavigator>([this] { return manager_; }, nullptr);
        area.navigator = navigator_;
        emotions_ = ComposeEmotions::create(area);
    }
    // Takes things down from user to used: the shared picker, which would otherwise outlast this
    // fixture, then emotions_, which holds a pointer to the compose view, then the editor and its
    // window. Clearing the source last drops the callback's reference to the store.
    void TearDown() override {
        ChatEmotionWindowController::destroy();
        emotions_.reset();
        compose_.reset();
        window_.reset();
        CustomEmoticons::setSource({});
    }

    // Makes a new context each time instead of changing the old one. The editor is handed it here,
    // while emotions_ fetches it through its callback, so both must be in place before a picker is
    // opened for the chat.
    void setChat(std::shared_ptr<ZuBMBaseCharacter> target, bool anyChat = false) {
        context_ = std::make_shared<ChatUIContext>(std::move(target));
        context_->setIsAnyChatModeEnabled(anyChat);
        compose_->setContext(context_);
    }

    // Replaces a file of the same name. A subfolder in the name must exist already. The bytes are
    // flushed when the local QFile is destroyed on return, so callers can read the file at once.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = data_ + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Opens the picker and waits for the page to show every entry of the store.
    void openPicker(QPoint mouse = QPoint(700, 600)) {
        // A fatal assertion in a helper leaves only the helper, which is why callers wrap this one
        // in ASSERT_NO_FATAL_FAILURE; without that they would go on with a page that is not ready.
        emotions_->onEmotionButtonClick(mouse);
        ChatEmotionView* view = ChatEmotionWindowController::shareInstance().chatEmotionView();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isLoaded(); }, kWait));
        // Set 4 includes the add entry, so a store without custom emoticons still counts one item
        // there.
        const int expected = static_cast<int>(listOf(1).size() + listOf(2).size() + listOf(4).size());
        // A loaded page may not have its entries yet, so the item count is waited for separately.
        // Scripts that click an item rely on this.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return js("document.querySelectorAll('.item').length").toInt() == expected; },
            kWait))
            << js("document.querySelectorAll('.item').length").toInt() << " of " << expected;
    }

    // Needs an opened picker. A script that gives no value fails the test but lets it go on with
    // an invalid QVariant, which reads as 0, false or an empty string.
    QVariant js(const QString& script) {
        auto* page = ChatEmotionWindowController::shareInstance().chatEmotionView()->webview()->page();
        const auto value = quenda::test::scriptValue(page, script, kWait);
        EXPECT_TRUE(value) << script.toStdString();
        return value.value_or(QVariant());
    }
    // The ids of each set's items in page order.
    json pageSets() {
        // The result has a fixed order: index 0 default, 1 bear, 2 graybear, 3 custom. A set
        // without a box on the page gives null, one with an empty box gives an empty array. It
        // crosses as one JSON string, so nested lists need no QVariant conversion.
        return json::parse(
            js("JSON.stringify(['default','bear','graybear','custom'].map(function (s) {"
               "  var box = document.getElementById('set-' + s);"
               "  return box ? Array.prototype.map.call(box.querySelectorAll('.item'),"
               "    function (c) { return c.getAttribute('data-id'); }) : null; }))")
                .toString()
                .toStdString());
    }
    // The images of the editor's document, by their resource names.
    // The picture files of the draft's attachments, in order.
    QStringList editorImages() const {
        // Walks every fragment of every block. An image's format holds only a name, which the
        // EditorView maps to the attachment and its file; an image that is no attachment is listed
        // by that name, so it still counts in the size.
        QStringList paths;
        auto* view = dynamic_cast<EditorView*>(editor_);
        for (QTextBlock block = editor_->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) {
                    const QString name = it.fragment().charFormat().toImageFormat().name();
                    const EditorAttachment* attachment = view ? view->attachmentNamed(name) : nullptr;
                    paths << (attachment ? attachment->imagePath : name);
                }
        return paths;
    }
    // As used here, 1 is the default set, 2 the bears and 4 the custom ones. A set the store has
    // no list for counts as empty.
    std::vector<json> listOf(int set) {
        return store_->emotionListWithType(set).value_or(std::vector<json>{});
    }
    // Keeps the store's order, in which the newest emoticon is last, and leaves out the add entry,
    // which is no picture.
    std::vector<std::string> customMd5s() {
        std::vector<std::string> out;
        for (const auto& entry : listOf(4))
            if (!EmotionItems::isAddEntry(entry))
                out.push_back(entry.value("md5", ""));
        return out;
    }
    // Reads the text of the last failure popover, or an empty string when there is none. A popover
    // stays in its slot after a try, so tests reset it first to see only the tip of their own
    // action.
    QString failTip() const {
        return manager_->operations().tipFailPopover ? manager_->operations()
                                                           .tipFailPopover->popoverWindow()
                                                           ->popoverWindowFrame()
                                                           ->stringValue
                                                     : QString();
    }

    // Declared first and so destroyed last: the folder is removed only after the members that work
    // on its files are gone.
    QTemporaryDir dir_;
    QString data_;
    std::shared_ptr<ZuBMEmontionManager> store_;
    // Declared before manager_, which is built with it, so it is also destroyed after it.
    SessionEventHub events_;
    std::shared_ptr<UIManager> manager_;
    std::shared_ptr<UINavigator> navigator_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<IChatCompose> compose_;
    // Not owned: a child of the compose view, dangling once compose_ is reset.
    QTextEdit* editor_ = nullptr;
    ChatUIContextPtr context_;
    std::shared_ptr<ComposeEmotions> emotions_;
};

TEST_P(EmotionPickerTest, TheSetsArriveInOrderAndAChoiceGoesIntoTheEditor) {
    // Two custom emoticons before the first opening.
    ASSERT_TRUE(manager_->operations().handleAddEmotionFile(
        writeFile("a.png", test::pngOfSize(200, 1)).toStdString()));
    // The second argument of pngOfSize varies the bytes. Equal bytes would have the same MD5 and
    // leave one entry instead of two.
    ASSERT_TRUE(manager_->operations().handleAddEmotionFile(
        writeFile("b.png", test::pngOfSize(200, 2)).toStdString()));
    const auto custom = customMd5s();
    ASSERT_EQ(custom.size(), 2u);

    ASSERT_NO_FATAL_FAILURE(openPicker(QPoint(700, 600)));
    auto& picker = ChatEmotionWindowController::shareInstance();
    // For the mouse at (700, 600) the window's corner lies 200 to the left and 250 above: 700 -
    // 200 = 500 and 600 - 250 = 350.
    EXPECT_EQ(picker.window()->pos(), QPoint(500, 350));
    EXPECT_TRUE(picker.window()->isVisible());

    json defaults = json::array(), bear = json::array();
    for (const auto& e : listOf(1))
        defaults.push_back(e.value("id", ""));
    for (const auto& e : listOf(2))
        bear.push_back(e.value("id", ""));
    // Without these two checks, empty lists in the store would match an empty page and prove
    // nothing.
    ASSERT_FALSE(defaults.empty());
    ASSERT_FALSE(bear.empty());
    const json sets = pageSets();
    EXPECT_EQ(sets[0], defaults);
    EXPECT_EQ(sets[1], bear);
    EXPECT_EQ(sets[2], json::array());
    // The add entry leads the custom set, followed by the emoticons in the order they were added.
    EXPECT_EQ(sets[3], (json{EmotionItems::kAddKey, custom[0], custom[1]}));
    // Every picture loads: the built-in ones from the resources, the custom ones from the folder.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // An image that failed to load also reports complete, so the natural width is checked
            // too. The failure message lists the sources that did not load.
            return js("Array.prototype.every.call(document.querySelectorAll('.item img'),"
                      " function (i) { return i.complete && i.naturalWidth > 0; })")
                .toBool();
        },
        kWait))
        << js("Array.prototype.filter.call(document.querySelectorAll('.item img'),"
              " function (i) { return !(i.complete && i.naturalWidth > 0); })"
              ".map(function (i) { return i.src; }).join(' ')")
               .toString()
               .toStdString();
    quenda::test::saveScreenshot(picker.window(), QStringLiteral("emotion-picker"));

    // The first default emoticon: its plain picture goes in as a built-in face, the picker closes.
    js("document.querySelector('#set-default .item').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return editorImages().size() == 1; }, kWait));
    EXPECT_TRUE(editorImages()[0].endsWith(QStringLiteral("/emotion/smile.png")))
        << editorImages()[0].toStdString();
    // Checked without a wait: the picker has to be hidden and its delegate let go by the time the
    // picture is in the draft. The next openPicker must set both up again.
    EXPECT_FALSE(picker.window()->isVisible());
    EXPECT_EQ(picker.chatEmotionView()->delegate(), nullptr);

    // A custom emoticon goes in with its stored file.
    ASSERT_NO_FATAL_FAILURE(openPicker());
    js("document.querySelector('#set-custom .item[data-id=\"" + QString::fromStdString(custom[1]) +
       "\"]').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return editorImages().size() == 2; }, kWait));
    // The last entry of the set is the one added last, the same one that custom[1] names.
    const QString stored = QString::fromStdString(
        (listOf(4)).back().value("path", ""));
    EXPECT_EQ(editorImages()[1], stored);

    // A key of no set inserts nothing; the add entry inserts nothing and opens the file panel.
    ASSERT_NO_FATAL_FAILURE(openPicker());
    // Nothing will show up in the draft to wait for, so the closing of the picker is the sign that
    // the choice was handled; only then does an unchanged count mean anything.
    js("native.selectEmotion({face: '/nosuch'})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker.window()->isVisible(); }, kWait));
    EXPECT_EQ(editorImages().size(), 2);
    ASSERT_NO_FATAL_FAILURE(openPicker());
    // The first item of the custom set is the add entry, as the order checked above shows.
    js("document.querySelector('#set-custom .item').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return emotions_->openPanel() != nullptr; }, kWait));
    EXPECT_EQ(editorImages().size(), 2);
    emotions_->openPanel()->reject();
    // The page's "native" offers the two methods only, and a choice returns its object.
    EXPECT_EQ(js("Object.keys(native).sort().join(',')").toString(),
              QStringLiteral("selectEmotion,selectEmotionCustom"));
    EXPECT_EQ(js("native.selectEmotionCustom({face: 'zz', x: 1}).x").toInt(), 1);
}

TEST_P(EmotionPickerTest, CustomEmoticonsAreOfferedWhereTheChatMayUseThem) {
    struct Case {
        const char* chat;
        std::shared_ptr<ZuBMBaseCharacter> target;
        bool anyChat;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"a stranger", person(601, 0), false, false},
        {"a friend", person(602, 2), false, true},
        {"the user", person(603, 3), false, true},
        {"a stranger in any-chat mode", person(604, 1), true, true},
    };
    for (const Case& c : cases) {
        // The same emotions_ serves all four chats, so this also covers a change of chat between
        // two openings.
        setChat(c.target, c.anyChat);
        EXPECT_EQ(ComposeEmotions::supportsCustom(context_), c.offered) << c.chat;
        ASSERT_NO_FATAL_FAILURE(openPicker());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The page is told separately whether to offer the set, so the tab's state is
                // waited for. Its items are on the page even when the tab is hidden, or
                // openPicker's count would not be reached.
                return js("!document.querySelector('.tab[data-set=custom]')"
                          ".classList.contains('hidden')")
                           .toBool() == c.offered;
            },
            kWait))
            << c.chat;
        emotions_->closeEmotionWindow();
    }
}

TEST_P(EmotionPickerTest, AddingAPictureKeepsToTheLimits) {
    ASSERT_NO_FATAL_FAILURE(openPicker());
    struct Case {
        const char* what;
        qsizetype size;
        QByteArray bytes;
        bool added;
        const char* tip;
    };
    // The two limits differ at the edge. A GIF of exactly 1024 * 1024 = 1048576 bytes is still
    // taken, while a PNG of exactly 4 * 1048576 = 4194304 bytes is already refused.
    const std::vector<Case> cases = {
        {"a GIF of 1048576 bytes", 1048576, test::gifOfSize(1048576), true, ""},
        {"a GIF of 1048577 bytes", 1048577, test::gifOfSize(1048577), false,
         "A GIF over 1 MB cannot be kept as an emoticon."},
        {"a PNG of 4194303 bytes", 4194303, test::pngOfSize(4194303, 3), true, ""},
        {"a PNG of 4194304 bytes", 4194304, test::pngOfSize(4194304, 4), false,
         "A picture over 4 MB cannot be kept as an emoticon."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Shows that each file has the stated size and decodes as a picture, so a refusal can only
        // come from its size.
        ASSERT_EQ(c.bytes.size(), c.size) << c.what;
        ASSERT_FALSE(QImage::fromData(c.bytes).isNull()) << c.what;
        // The names pick0 to pick3 have no extension, so the kind of picture cannot be told from
        // the name.
        const QString path = writeFile(QStringLiteral("pick%1").arg(n++), c.bytes);
        const size_t before = customMd5s().size();
        manager_->operations().tipFailPopover.reset();
        emotions_->addEmotionFile(path);
        if (c.added) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return customMd5s().size() == before + 1; }, kWait))
                << c.what;
            const json entry = store_->emotionListWithType(4)->back();
            // A GIF is kept as it is, any other picture as a PNG copy.
            EXPECT_EQ(entry.value("type", ""), c.bytes.startsWith("GIF") ? "gif" : "png") << c.what;
            // The picker stays open throughout; the new item must reach the page without opening
            // it again.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return js("!!document.querySelector('#set-custom .item[data-id=\"" +
                              QString::fromStdString(entry.value("md5", "")) + "\"]')")
                        .toBool();
                },
                kWait))
                << c.what;
            EXPECT_EQ(failTip(), QString()) << c.what;
            ASSERT_TRUE(manager_->operations().tipPopover) << c.what;
        } else {
            EXPECT_EQ(failTip(), QString::fromUtf8(c.tip)) << c.what;
            EXPECT_EQ(customMd5s().size(), before) << c.what;
        }
    }

    // 177 custom emoticons (178 store entries with the add entry) take one more; 178 refuse the
    // next. The store counts its custom emoticons only.
    for (int i = 0; store_->emtionsCount() < 177; ++i)
        ASSERT_TRUE(store_->addToCustonEmotions(
            writeFile(QStringLiteral("fill%1.png").arg(i), test::pngOfSize(120, 100 + i)).toStdString(),
            nullptr));
    // The cases above left two custom emoticons, so the loop added 175, with variants 100 to 274.
    // The 178 here are those 177 and the add entry.
    EXPECT_EQ(CustomEmoticons::storeEntries(), 178);
    emotions_->addEmotionFile(writeFile(QStringLiteral("last.png"), test::pngOfSize(300, 5000)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store_->emtionsCount() == 178; }, kWait));
    manager_->operations().tipFailPopover.reset();
    emotions_->addEmotionFile(writeFile(QStringLiteral("over.png"), test::pngOfSize(300, 5001)));
    EXPECT_EQ(failTip(), QStringLiteral("You have the most emoticons you can keep."));
    // A picture wrongly accepted could be stored later than the call returns, so queued work is
    // let through before the count is read again.
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(store_->emtionsCount(), 178);
    // The tips close themselves a second after they showed, the last ones last; their timers end
    // with the test.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (!manager_->operations().tipFailPopover ||
                    !manager_->operations().tipFailPopover->isVisible()) &&
                   (!manager_->operations().tipPopover ||
                    !manager_->operations().tipPopover->isVisible());
        },
        kWait));
}

TEST_P(EmotionPickerTest, DeletingTakesOnlyTheStoresOwnEmoticon) {
    const QString original = writeFile("keep.png", test::pngOfSize(300, 7));
    ASSERT_TRUE(manager_->operations().handleAddEmotionFile(original.toStdString()));
    const json entry = store_->emotionListWithType(4)->back();
    const QString stored = QString::fromStdString(entry.value("path", ""));
    const std::string md5 = entry.value("md5", "");
    ASSERT_NO_FATAL_FAILURE(openPicker());

    // A built-in picture and a picture the store does not keep change nothing.
    const QString stranger = writeFile("emotions/stranger.png", test::pngOfSize(300, 8));
    // The stranger lies in the store's own folder but not in its list, so lying there is not
    // enough to be deleted. The data URL has the right form but matches no kept emoticon.
    for (const QString& source :
         {QString(), QStringLiteral("qrc:/pages/emotion/smile@2x.png"),
          QUrl::fromLocalFile(stranger).toString(), QStringLiteral("data:image/png;base64,AAAA"),
          QStringLiteral("javascript:alert(1)")})
        emotions_->emotionDelete(source);
    EXPECT_EQ(customMd5s(), std::vector<std::string>{md5});
    EXPECT_TRUE(QFile::exists(stranger));

    // The page's picture names the emoticon by its bytes: the store's entry and stored file go,
    // the user's original stays, and the page drops the item.
    const QString shown =
        js("document.querySelector('#set-custom .item[data-id=\"" + QString::fromStdString(md5) +
           "\"] img').getAttribute('src')")
            .toString();
    // The source carries neither path nor id, so the bytes in it are all that emotionDelete gets
    // to find the entry.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("data:image/png;base64,")));
    emotions_->emotionDelete(shown);
    // The store's entry and file must be gone when the call returns; only the page may follow
    // later, hence the wait further down.
    EXPECT_TRUE(customMd5s().empty());
    EXPECT_FALSE(QFile::exists(stored));
    EXPECT_TRUE(QFile::exists(original));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return js("document.querySelectorAll('#set-custom .item[data-id=\"" +
                      QString::fromStdString(md5) + "\"]').length")
                       .toInt() == 0;
        },
        kWait));
}

TEST_P(EmotionPickerTest, AddingAPictureTwiceMovesItToTheEndOfThePage) {
    const QString a = writeFile("a.png", test::pngOfSize(220, 11));
    const QString b = writeFile("b.png", test::pngOfSize(220, 12));
    ASSERT_TRUE(manager_->operations().handleAddEmotionFile(a.toStdString()));
    ASSERT_TRUE(manager_->operations().handleAddEmotionFile(b.toStdString()));
    ASSERT_NO_FATAL_FAILURE(openPicker());
    // Holds a's MD5, then b's. Adding a again must give b, a after the add entry; a second entry
    // for a would make the list one longer and fail the comparison.
    const auto before = customMd5s();
    ASSERT_TRUE(manager_->operations().handleAddEmotionFile(a.toStdString()));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pageSets()[3] == (json{EmotionItems::kAddKey, before[1], before[0]}); },
        kWait))
        << pageSets()[3].dump();
    // A file that cannot be stored gives no entry (and so no "saved" tip).
    EXPECT_FALSE(manager_->operations().handleAddEmotionFile(
        (data_ + QStringLiteral("/gone.png")).toStdString()));
}

TEST_P(EmotionPickerTest, TheFaceButtonOfTheToolbarOpensThePickerOverIt) {
    // The extras are installed into a local set of slots and only the picker's is copied to the
    // shared one, so the other shared slots stay as they were. It is set before the layout is
    // refreshed and the button looked up.
    ComposeToolbarSlots toolbarSlots;
    installComposeExtras(toolbarSlots, navigator_);
    ComposeToolbarSlots::shared().emotionPicker = toolbarSlots.emotionPicker;
    setChat(person(701, 2));
    compose_->refreshLayout();
    auto* face = compose_->view()->findChild<QAbstractButton*>(QStringLiteral("face"));
    ASSERT_NE(face, nullptr);
    QCursor::setPos(QPoint(640, 520));
    face->click();
    // Cleared straight after the click so that later tests do not find a slot of this one. The
    // picker is open by then, since the click runs its handler before returning.
    ComposeToolbarSlots::shared().emotionPicker = nullptr;
    ASSERT_FALSE(ChatEmotionWindowController::isEmpty());
    auto& picker = ChatEmotionWindowController::shareInstance();
    EXPECT_TRUE(picker.window()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.chatEmotionView()->isLoaded(); }, kWait));
    // openPicker would open the picker by itself and hide a button that does nothing, so the waits
    // are done here by hand.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.querySelectorAll('#set-default .item').length").toInt() > 0; },
        kWait));
    js("document.querySelector('#set-bear .item').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return editorImages().size() == 1; }, kWait));
    EXPECT_TRUE(editorImages()[0].endsWith(QStringLiteral("/emotion/bhi.png")))
        << editorImages()[0].toStdString();
}

// Test names may hold only letters, digits and underscores, so the second folder's name cannot
// serve as one. The name comes from the index; a third folder needs its own, as a second "Odd"
// would be a duplicate.
INSTANTIATE_TEST_SUITE_P(Folders, EmotionPickerTest,
                         ::testing::Values("plain", "it's \"q\" \\ <b>"),
                         [](const auto& info) { return info.index == 0 ? std::string("Plain")
                                                                        : std::string("Odd"); });

}  // namespace
}  // namespace quenda::app
