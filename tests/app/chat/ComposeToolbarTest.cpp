// The compose toolbar of the real main chat window, signed in as demo against the test peer:
// the row of each kind of chat, the picture and file buttons sending to demo2 (a quenda-chat
// process), the limits and the offline lines, and the face, capture and history buttons.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QImage>
#include <QLabel>
#include <QBuffer>
#include <QMenu>
#include <QMessageBox>
#include <algorithm>
#include <fstream>

#include "app/capture/SnipManager.h"
#include "app/chat/ChatServices.h"
#include "app/toolkit/Buttons.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/ZUIMSPublicModule.h"
#include "model/session/UtilityManager.h"
#include "peer/ProtocolAnswers.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ComposePeerFixture.h"

namespace quenda::app {
namespace {

using test::kWait;

constexpr int64_t kFollowed = 40001;
constexpr int64_t kNotFollowed = 40002;

class ComposeToolbarTest : public test::ComposePeerFixture {
  protected:
    std::shared_ptr<ZuBMPerson> stranger() const {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(10003);
        person->setType(ZuBMCharacterType::Person);
        person->setCommentName(std::string("Carol"));
        return person;
    }
    // A file of exactly `size` bytes that opens as a picture: a PNG followed by zeros.
    QString pictureFile(const QString& name, qsizetype size, QColor colour = Qt::blue) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        const QString path = QString::fromStdString((home.path() / name.toStdString()).string());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    static std::string md5(const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex().toStdString();
    }
    template <class T>
    std::shared_ptr<T> cached(std::function<std::shared_ptr<T>()> find) {
        std::shared_ptr<T> found;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = find()) != nullptr; }, kWait));
        return found;
    }
};

// The row of each kind of chat, left to right, with the editor's settings; the scheme button
// filled in by its slot sits between the file and history buttons of member groups and
// discussion groups. A group not joined, after the compose area's own layout, leaves the editor
// read-only, the face button disabled and the history button enabled; the chat view then
// disables the whole row. Screenshots of the toolbar per kind.
TEST_F(ComposeToolbarTest, EachKindOfChatGetsItsRow) {
    const auto seeded = seed(1, 1);
    http.publicAccounts().putAccount({kFollowed, "Weather", true, 1, 1});
    http.publicAccounts().putAccount({kNotFollowed, "News", false, 1, 2});
    ZUIMSPublicModule::setServiceRoot(http.url("/"));
    int schemeButtons = 0;
    ComposeToolbarSlots::shared().schemeButton = [&](IComposeHost& host, QWidget* parent) {
        ++schemeButtons;
        EXPECT_NE(host.currentContext(), nullptr);
        auto* button = new DropDownButton(parent);
        button->setObjectName(QStringLiteral("scheme"));
        return button;
    };
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(980, 660);
    auto core = test::coreOf(*facade.chatManager());
    auto group = cached<ZuBMGroup>(
        [&] { return core->groups->getCachedGroupById(GroupId(seeded.groups[0])); });
    auto topic = cached<ZuBMTopic>(
        [&] { return core->topics->getCachedTopicById(TopicId(seeded.topics[0])); });
    ASSERT_TRUE(group && topic);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core->publicAccounts->isMyPub(PublicAccountId(kFollowed)); }, kWait));
    std::shared_ptr<ZuBMPublicAccount> followed, notFollowed;
    for (auto [uid, slot] : {std::pair{kFollowed, &followed}, std::pair{kNotFollowed, &notFollowed}}) {
        auto account = std::make_shared<ZuBMPublicAccount>();
        account->setUid(uid);
        account->setType(ZuBMCharacterType::PublicAccount);
        account->setDisplayName(uid == kFollowed ? std::string("Weather") : std::string("News"));
        *slot = account;
    }
    auto strangerInAnyChat = stranger();
    strangerInAnyChat->setUid(10004);
    strangerInAnyChat->setCommentName(std::string("Dan"));
    auto notJoined = std::make_shared<ZuBMGroup>();
    notJoined->setUid(seeded.groups[0] + 1000);
    notJoined->setType(ZuBMCharacterType::Group);
    notJoined->setDisplayName(std::string("Elsewhere"));

    const QStringList friendRow{"face", "image", "capture", "sendfile", "mesmgr"};
    struct Case {
        const char* name;
        std::shared_ptr<ZuBMBaseCharacter> peer;
        bool anyChat;
        QStringList row;
        QString friendType;
        bool editable;
        const char* note = nullptr;  // the key of the line saying why the editor is read-only
    };
    const Case cases[] = {
        {"friend", friendCharacter(), false, friendRow, "user_friend", true},
        {"stranger", stranger(), false, {"face", "mesmgr"}, "user_stranger", true},
        {"stranger-any-chat", strangerInAnyChat, true, friendRow, "user_friend", true},
        {"group", group, false, {"face", "image", "capture", "sendfile", "scheme", "mesmgr"},
         "user_friend", true},
        {"topic", topic, false, {"face", "image", "capture", "sendfile", "scheme", "mesmgr"},
         "user_friend", true},
        {"service-account", followed, false, {"face", "image", "capture", "mesmgr"},
         "user_friend", true},
        {"service-account-not-followed", notFollowed, false, {"face", "mesmgr"}, "user_friend",
         false, "v2ChatEditorViewController_NotFollowedTip"},
        {"group-not-joined", notJoined, false, {"face", "mesmgr"}, "user_friend", false,
         "v2ChatEditorViewController_NotGroupMemberTip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.peer, nullptr);
        openChat(*window, c.peer);
        // The chat view's own layout settles (the any-chat question of a stranger included).
        ASSERT_TRUE(peerRoundTrip());
        if (c.anyChat) {
            window->context()->setIsAnyChatModeEnabled(true);
            compose(*window).refreshLayout();
        } else {
            compose(*window).refreshLayout();
        }
        EXPECT_EQ(names(toolbar(*window)), c.row);
        EXPECT_EQ(compose(*window).editor()->friendType(), c.friendType);
        EXPECT_EQ(compose(*window).editor()->isEditable(), c.editable);
        // A read-only editor says why, in one line under the toolbar.
        auto* note = window->window()->findChild<QLabel*>(QStringLiteral("composeReadOnlyNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisibleTo(window->window()), c.note != nullptr);
        if (c.note) {
            EXPECT_EQ(note->text(), ui::localized(QString::fromUtf8(c.note)));
            EXPECT_FALSE(note->text().startsWith("v2ChatEditorViewController_"));
        }
        // Files may be dropped where the row has the file button.
        EXPECT_EQ(dynamic_cast<IComposeHost&>(compose(*window)).dragDisable(),
                  !c.row.contains(QStringLiteral("sendfile")));
        for (auto* button : toolbar(*window)) {
            EXPECT_EQ(button->size(), QSize(30, 30)) << button->objectName().toStdString();
            // The compose area's own layout disables only the face button.
            EXPECT_EQ(button->isEnabled(), c.editable || button->objectName() != "face")
                << button->objectName().toStdString();
            if (button->objectName() != "scheme") {
                EXPECT_FALSE(button->toolTip().startsWith("v2ChatEditorViewController_"))
                    << button->objectName().toStdString();
            }
        }
        // Buttons side by side, no spacing.
        auto row = toolbar(*window);
        for (size_t i = 1; i < row.size(); ++i)
            EXPECT_EQ(row[i]->x() - row[i - 1]->x(), 30);
        window->window()->update();
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        quenda::test::saveScreenshot(window->window(),
                                     QStringLiteral("compose-toolbar-%1").arg(c.name));
    }
    EXPECT_GT(schemeButtons, 0);

    // The chat view's layout of the group not joined: the whole row is disabled.
    window->chatViewController().refreshLayout();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto row = toolbar(*window);
            return std::none_of(row.begin(), row.end(), [](auto* b) { return b->isEnabled(); });
        },
        kWait));
    for (auto* button : toolbar(*window))
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();

    // Group files switched off: the group's row has no file button.
    peer::scriptProtocol(wire, [](peer::PeerProtocolScript& s) {
        s.dynamicConfigBody = "<config><groupfile switch=\"0\" /></config>";
    });
    bool answered = false;
    core->utility->getDynamicConfig([&](auto, ErrorPtr) { answered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWait));
    ASSERT_FALSE(core->utility->isGroupFileEnabled());
    openChat(*window, group);
    ASSERT_TRUE(peerRoundTrip());
    compose(*window).refreshLayout();
    EXPECT_EQ(names(toolbar(*window)),
              (QStringList{"face", "image", "capture", "scheme", "mesmgr"}));
    EXPECT_TRUE(dynamic_cast<IComposeHost&>(compose(*window)).dragDisable());
}

// A picture of exactly 1,000,000 bytes from the picture button goes to the image server under
// its MD5 and reaches demo2 as one picture with that file id, the text being written stays;
// one of 1,000,001 bytes gives the sheet and uploads nothing, an empty one the failure sheet.
TEST_F(ComposeToolbarTest, APictureFromThePictureButtonReachesDemo2) {
    startDemo2();
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    openChat(*window, friendCharacter());
    QTextEdit* editor = editorOf(*window);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("still writing"));

    const QString atLimit = pictureFile(QStringLiteral("limit.png"), 1000000);
    toolbarButton(*window, QStringLiteral("image"))->click();
    QFileDialog* panel = waitForOpenPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-picture-panel"));
    choose(panel, {atLimit});
    const std::string expected = "content 10001 ZuBMMessageContentPicture " + md5(atLimit) + " png";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto lines = demo2Contents();
            return std::find(lines.begin(), lines.end(), expected) != lines.end();
        },
        kWait))
        << expected << "\n" << test::joined(other->linesWith(""));
    EXPECT_TRUE(QTest::qWaitFor([&] { return media.images().hasImage(md5(atLimit)); }, kWait));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("still writing"));
    EXPECT_TRUE(editor->document()->isUndoAvailable());

    const QString over = pictureFile(QStringLiteral("over.png"), 1000001, Qt::green);
    toolbarButton(*window, QStringLiteral("image"))->click();
    panel = waitForOpenPanel();
    ASSERT_NE(panel, nullptr);
    choose(panel, {over});
    QMessageBox* sheet =
        waitForAlert(ui::localized(QStringLiteral("v2ChatEditorViewController_ImageOver")));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), ui::localized(QStringLiteral("v2ChatEditorViewController_ErrorTip")));
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-picture-over"));
    press(sheet, ui::localized(QStringLiteral("global_OK")));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_FALSE(media.images().hasImage(md5(over)));

    // An empty file has nothing to upload: the picture-failure sheet, nothing is sent.
    const QString empty = QString::fromStdString((home.path() / "empty.png").string());
    QFile(empty).open(QIODevice::WriteOnly);
    toolbarButton(*window, QStringLiteral("image"))->click();
    panel = waitForOpenPanel();
    ASSERT_NE(panel, nullptr);
    choose(panel, {empty});
    sheet = waitForAlert(ui::localized(QStringLiteral("v2ChatEditorViewController_TryLater")));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), ui::localized(QStringLiteral("v2ChatEditorViewController_ImageFail")));
    press(sheet, ui::localized(QStringLiteral("global_OK")));
    ASSERT_TRUE(peerRoundTrip());
    ASSERT_TRUE(chatProcessRoundTrip(*other));
    EXPECT_EQ(demo2Contents().size(), 1u);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("still writing"));
}

// Three files chosen in the file button's panel go to the chat page in one "ZU_SEND_FILE" in
// the panel's order, for this chat, to be sent without asking; the page starts their uploads.
TEST_F(ComposeToolbarTest, FilesFromTheFileButtonGoToTheChatPageInOrder) {
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    openChat(*window, friendCharacter());
    std::vector<Dictionary> posted;
    NotificationCenter::defaultCenter().addObserver(
        this, "ZU_SEND_FILE", nullptr,
        [&](const NotificationCenter::Notification& n) { posted.push_back(n.userInfo); });
    QStringList paths;
    for (const char* name : {"c-notes.txt", "a-plan.txt", "b-list.txt"}) {
        const auto path = home.path() / name;
        std::ofstream(path) << "contents of " << name;
        paths << QString::fromStdString(path.string());
    }
    toolbarButton(*window, QStringLiteral("sendfile"))->click();
    QFileDialog* panel = waitForOpenPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    choose(panel, paths);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !posted.empty(); }, kWait));
    NotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_EQ(posted.size(), 1u);
    const auto& info = posted.front();
    std::vector<std::string> expected;
    for (const QString& path : paths)
        expected.push_back(path.toStdString());
    EXPECT_EQ(std::any_cast<std::vector<std::string>>(info.at("files")), expected);
    EXPECT_EQ(std::any_cast<ChatUIContextPtr>(info.at("context")), window->context());
    EXPECT_TRUE(std::any_cast<bool>(info.at("direct")));
    // The chat page takes them: one upload line per file.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return pageJs(*window, QStringLiteral("String(document.querySelectorAll("
                                                  "'[id^=\"cloud_upload_\"]').length)")) ==
                   QStringLiteral("3");
        },
        kWait));
    window->window()->update();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-files-sent"));
}

// A file picked by typing its name in the panel (the name's completion list shows under the
// field) and Return: once the panel has closed, no popup of it stays over the chat.
TEST_F(ComposeToolbarTest, NoPopupOfThePanelStaysAfterAFileIsPicked) {
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    openChat(*window, friendCharacter());
    const auto path = home.path() / "picked-report.txt";
    std::ofstream(path) << "contents";
    std::vector<Dictionary> posted;
    NotificationCenter::defaultCenter().addObserver(
        this, "ZU_SEND_FILE", nullptr,
        [&](const NotificationCenter::Notification& n) { posted.push_back(n.userInfo); });
    toolbarButton(*window, QStringLiteral("sendfile"))->click();
    QFileDialog* panel = waitForOpenPanel();
    ASSERT_NE(panel, nullptr);
    panel->setDirectory(QString::fromStdString(home.path().string()));
    auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    auto popups = [] {
        QStringList shown;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowType() == Qt::Popup)
                shown << widget->metaObject()->className();
        return shown;
    };
    QTest::keyClicks(edit, QStringLiteral("picked-report.txt"));
    QTest::keyClick(edit, Qt::Key_Return);
    if (panel->isVisible())
        QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !posted.empty(); }, kWait));
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(popups().isEmpty()) << popups().join(' ').toStdString();
}

// Offline, the picture and file buttons open no panel and put their lines into the chat; the
// face button without a picker opens nothing, with one it hands over the face button; the
// capture button starts a capture; the history button opens the history panel and closes it.
TEST_F(ComposeToolbarTest, OfflineLinesAndTheOtherButtons) {
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    openChat(*window, friendCharacter());
    setStatus(5);
    for (auto [button, key] : {std::pair{"image", "v2ChatEditorViewController_OfflineSendImageTip"},
                               std::pair{"sendfile", "v2ChatEditorViewController_OfflineSendFileTip"}}) {
        SCOPED_TRACE(button);
        toolbarButton(*window, QString::fromLatin1(button))->click();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return hasOneTimeLine(window->context(), ui::localized(QString::fromLatin1(key))); },
            kWait));
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        bool shown = false;
        for (QWidget* widget : QApplication::allWidgets())
            if (qobject_cast<QFileDialog*>(widget) && widget->isVisible())
                shown = true;
        EXPECT_FALSE(shown);
    }
    setStatus(1);

    // No picker: nothing opens.
    auto visibleWindows = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                ++count;
        return count;
    };
    const int before = visibleWindows();
    toolbarButton(*window, QStringLiteral("face"))->click();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(visibleWindows(), before);
    QAbstractButton* anchor = nullptr;
    ComposeToolbarSlots::shared().emotionPicker = [&](IComposeHost& host) {
        anchor = host.emotionButton();
        EXPECT_EQ(host.currentContext(), window->context());
    };
    compose(*window).refreshLayout();
    QAbstractButton* face = toolbarButton(*window, QStringLiteral("face"));
    face->click();
    EXPECT_EQ(anchor, face);

    toolbarButton(*window, QStringLiteral("capture"))->click();
    EXPECT_TRUE(SnipManager::sharedInstance().isWorking());
    SnipManager::sharedInstance().endCapture(nullptr);
    EXPECT_TRUE(QTest::qWaitFor([] { return !SnipManager::sharedInstance().isWorking(); }, kWait));

    auto& panel = window->chatViewController().chatRightPanelViewController();
    toolbarButton(*window, QStringLiteral("mesmgr"))->click();
    EXPECT_EQ(panel.currentPanelSelect(), IChatRightPanel::kHistory);
    ASSERT_TRUE(peerRoundTrip());  // the history's first answer is in
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-history-open"));
    toolbarButton(*window, QStringLiteral("mesmgr"))->click();
    EXPECT_EQ(panel.currentPanelSelect(), IChatRightPanel::kNone);
}

}  // namespace
}  // namespace quenda::app
