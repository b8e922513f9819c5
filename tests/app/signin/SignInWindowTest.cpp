#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "app/signin/CountryCodeViews.h"
#include "app/sheets/FillUserNameWindowController.h"
#include "app/signin/LoginWindowController.h"
#include "app/signin/SignInFailure.h"
#include "app/sheets/SignInSheets.h"
#include "app/signin/UnconnectedViewController.h"
#include "app/signin/ZuAVPalyView.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/Buttons.h"
#include "app/toolkit/ClickableTextField.h"
#include "app/toolkit/ClipImageView.h"
#include "app/toolkit/LoginWindow.h"
#include "app/toolkit/V1BorderlessWindow.h"
#include "app/toolkit/ZuBaseSecureTextField.h"
#include "app/toolkit/ZuBaseTextField.h"
#include "model/entity/ZuBMUser.h"
#include "model/session/BizFacade.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuServerManager.h"
#include "model/store/DBCipherKeyManager.h"
#include "model/store/SqliteDatabase.h"
#include "peer/PeerHttpServer.h"
#include "peer/WirePeer.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "platform/ui/Workspace.h"
#include "runtime/files/Environment.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/runtime/LogCapture.h"
#include "tests/model/session/ServerManagerPeer.h"
#include "tests/platform/ui/ChildrenOfType.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/platform/ui/UrlRecorder.h"
#include "tests/support/TempDir.h"

// Readable failures for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace quenda::app {
namespace {

constexpr int kWait = 10000;

// The desktop's side of a relaunch, which a test cannot let happen: it is counted instead.
class RelaunchCounter : public ui::IWorkspace {
  public:
    bool openURL(const QUrl&) override { return false; }
    bool openFile(const QString&) override { return false; }
    bool revealInFileManager(const QString&) override { return false; }
    bool relaunch() override {
        ++relaunches;
        return true;
    }
    int relaunches = 0;
};

// The sign-in window driven with synthesised keys and clicks, signing in through the real core
// against the test peer, with the saved account in a real Secret Service.
class SignInWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        core.startPeer();
        makeFacade();
        SignInSheets::setVerifyCodeImageService(QString::fromStdString(http.url("")));
        sheets = std::make_shared<SignInSheets>();
    }
    void TearDown() override {
        controller.reset();
        sheets.reset();
        stopFacade();
        core.stop();
        ui::StringTable::main().clear();
    }

    // The core as the application loads it (server manager, login manager, business managers),
    // in place of the running one; with fast login on or off.
    void makeFacade(bool fastLogin = true) {
        stopFacade();
        const auto path = dir.path() / "zucore.cfg";
        std::ofstream(path) << core.coreConfig(fastLogin);
        ZuServerManager::setCoreConfigPath(path.string());
        facade = std::make_shared<BizFacadeImp>();
        facade->load();
        server = facade->zuServerManager();
        login = std::static_pointer_cast<LoginManager>(facade->loginManager());
    }
    void stopFacade() {
        if (!facade)
            return;
        server->managerQueue()->sync([] {});
        if (auto client = server->zuIMSServer())
            client->shutdown();
        login->managerQueue()->sync([] {});
        facade->clearSession();
        facade.reset();
        server.reset();
        login.reset();
    }

    // Opens the window the way the application does, filled from the saved account.
    LoginWindowController& open() {
        controller = std::make_unique<LoginWindowController>(
            std::make_shared<CoreSignInService>(login), sheets);
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        return *controller;
    }

    static void saveAccount(const std::string& name, const std::string& password,
                            int32_t lidType = 0, int64_t countryCode = 0,
                            const std::string& headPath = "") {
        auto user = std::make_shared<ZuBMAppUser>();
        user->headPath = headPath;
        user->userId = 20001;
        user->loginName = name;
        user->passWord = password;
        user->lidType = lidType;
        user->countryCode = countryCode;
        user->loginStatus = 4;
        ASSERT_TRUE(ZuBMAppUserSerial::shared().addAppUser(user).ok());
    }

    void typeAndPress(const QString& account, const QString& password) {
        auto& c = *controller;
        c.name->clear();
        QTest::keyClicks(c.name, account);
        QTest::keyClicks(c.passwd, password);
        QTest::mouseClick(c.loginBtn, Qt::LeftButton);
    }

    bool waitReturned() {
        return QTest::qWaitFor([&] { return !controller->loading(); }, kWait);
    }

    // The alert the window shows once the attempt has come back; null when none shows in time.
    QMessageBox* waitAlert() {
        QMessageBox* alert = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                alert = controller->currentAlert();
                return alert != nullptr && alert->isVisible();
            },
            kWait);
        return shown ? alert : nullptr;
    }

    static void press(QMessageBox* alert, const QString& title) {
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == title) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    static QStringList buttonTitles(QMessageBox* alert) {
        QStringList titles;
        for (QAbstractButton* button : alert->buttons()) {
            titles << button->text();
        }
        titles.sort();
        return titles;
    }

    bool peerSaw(const std::string& text) {
        for (const auto& packet : peer.texts()) {
            if (packet.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool online() const { return server->connectionStatus() == ZuConnectionStatus::Online; }

    test::ServerManagerPeer core;
    peer::WirePeer& peer = core.peer;
    peer::PeerHttpServer& http = core.http;
    test::TempDir& dir = core.dir;
    std::shared_ptr<ZuServerManager>& server = core.server;
    std::shared_ptr<BizFacadeImp> facade;
    std::shared_ptr<LoginManager> login;
    std::shared_ptr<SignInSheets> sheets;
    std::unique_ptr<LoginWindowController> controller;
};

TEST_F(SignInWindowTest, ANewUserTypesTheAccountPressesTheButtonAndIsOnline) {
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    auto& c = open();
    const auto path = test::saveScreenshot(c.window(), "signin-window");
    std::cout << "screenshot: " << path.toStdString() << "\n";
    ui::StringTable::main().clear();
    EXPECT_EQ(c.window()->contentView()->size(), QSize(260, 330));
    EXPECT_FALSE(c.loginBtn->isEnabled());
    EXPECT_EQ(c.loginBtn->property("imageName"), "login_null");

    EXPECT_FALSE(c.savePasswdBtn->isChecked());  // nothing saved yet
    test::LogCapture log;
    QTest::keyClicks(c.name, "alice");
    QTest::keyClicks(c.passwd, "secret");
    EXPECT_NE(c.passwd->displayText(), "secret");
    QTest::mouseClick(c.savePasswdBtn, Qt::LeftButton);
    EXPECT_TRUE(c.loginBtn->isEnabled());
    EXPECT_EQ(c.loginBtn->property("imageName"), "login_input");
    QTest::mouseClick(c.loginBtn, Qt::LeftButton);
    EXPECT_TRUE(c.loading());
    EXPECT_TRUE(c.loginView->isHidden());
    EXPECT_FALSE(c.statusImgBtn->isEnabled());
    ASSERT_TRUE(waitReturned());
    EXPECT_TRUE(online());
    EXPECT_EQ(server->loginUser()->uid(), 10001);
    ZuServerManager::savedAccountQueue()->sync([] {});  // the account is saved after the sign-in
    // Back in the form state, nothing to say, the blur at rest.
    EXPECT_FALSE(c.loginView->isHidden());
    EXPECT_TRUE(c.headRingImg->isHidden());
    EXPECT_EQ(c.currentAlert(), nullptr);
    EXPECT_EQ(c.blurRadius(), 2.0);
    // The box was on: the core saved the account with its password.
    ZuBMAppUserSerial::shared().reload();
    auto saved = ZuBMAppUserSerial::shared().userFor("alice");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->passWord, "secret");
    // The password is in the keychain only: never in the log or the saved-account file.
    EXPECT_FALSE(log.linesContaining("alice").empty());  // the sign-in was logged
    EXPECT_TRUE(log.linesContaining("secret").empty());
    QFile plist(QString::fromStdString(ZuBMAppUserSerial::shared().plistPath()));
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    EXPECT_FALSE(plist.readAll().contains("secret"));
}

// The movie the build makes (the application's own resources, no path set by the test) plays
// behind the form once its first frame has come: the background is no longer one flat colour.
// A successful sign-in takes it away.
TEST_F(SignInWindowTest, TheShippedMoviePlaysBehindTheFormUntilTheSignIn) {
    Environment::setApplicationResourceFolder(QUENDA_APP_FOLDER "/resources");
    const auto restore = qScopeGuard([] { Environment::setApplicationResourceFolder({}); });
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    auto& c = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.avView->playerLayerVisible(); }, kWait))
        << "no frame of " << ZuAVPalyView::videoPath().toStdString();
    const QString path = test::saveScreenshot(c.window(), "signin-window-video");
    std::cout << "screenshot: " << path.toStdString() << "\n";
    ui::StringTable::main().clear();
    // The band left of the head picture, below the close button and above the account field,
    // holds no control: without the movie it is the dark veil over nothing, one colour.
    const QImage shot = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    const qreal scale = static_cast<qreal>(shot.width()) / LoginWindowController::kWidth;
    const QRect band(QPoint(qRound(4 * scale), qRound(40 * scale)),
                     QPoint(qRound(70 * scale) - 1, qRound(160 * scale) - 1));
    int darkest = 255;
    int lightest = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            const int grey = qGray(shot.pixel(x, y));
            darkest = std::min(darkest, grey);
            lightest = std::max(lightest, grey);
        }
    }
    EXPECT_GE(lightest - darkest, 6) << "a flat background, grey " << darkest;

    typeAndPress("alice", "secret");
    ASSERT_TRUE(waitReturned());
    EXPECT_TRUE(online());
    EXPECT_FALSE(c.avView->playerLayerVisible());
    EXPECT_NE(c.avView->player()->playbackState(), QMediaPlayer::PlayingState);
}

TEST_F(SignInWindowTest, WhileSigningInTheHeadGoesDownAndTheRingTurnsTheBlurRestsAfter) {
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    peer::PeerLoginScript script;
    script.ignoreLogin = true;  // the answer comes when the connection is closed
    peer.setLoginScript(script);
    auto& c = open();
    EXPECT_EQ(c.blurRadius(), 2.0);
    // The keyboard starts in the account field (the password field under a remembered account),
    // whose placeholder still shows; a click beside the fields leaves it.
    EXPECT_EQ(c.window()->focusWidget(), c.name->text().isEmpty() ? c.name : c.passwd);
    EXPECT_EQ(c.name->placeholderText(), c.namePlaceholder());
    QTest::mouseClick(c.loginView, Qt::LeftButton, {}, QPoint(5, 320));
    EXPECT_EQ(c.blurRadius(), 2.0);
    QTest::mouseClick(c.name, Qt::LeftButton);
    EXPECT_EQ(c.blurRadius(), 6.0);
    EXPECT_EQ(c.name->placeholderText(), "");
    QTest::mouseClick(c.loginView, Qt::LeftButton, {}, QPoint(5, 320));
    EXPECT_EQ(c.blurRadius(), 6.0);  // ending the editing does not lower it
    EXPECT_EQ(c.name->placeholderText(), c.namePlaceholder());
    EXPECT_EQ(c.window()->focusWidget(), nullptr);

    const QRect head = c.headImg->geometry();
    EXPECT_EQ(head, QRect(85, 330 - 193 - 90, 90, 90));
    typeAndPress("alice", "secret");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.headRingImg->isVisible(); }, kWait));
    EXPECT_EQ(c.headImg->geometry(), head.translated(0, 58));
    EXPECT_EQ(c.statusImgBtn->geometry(), QRect(124, 330 - 187 - 12, 12, 12).translated(0, 58));
    const QImage before = c.headRingImg->image();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.headRingImg->image() != before; }, kWait));

    server->manuallyDisconnect();
    ASSERT_TRUE(waitReturned());
    EXPECT_TRUE(c.headRingImg->isHidden());
    EXPECT_EQ(c.headImg->geometry(), head);
    EXPECT_EQ(c.blurRadius(), 2.0);
    EXPECT_FALSE(c.loginView->isHidden());
    EXPECT_TRUE(c.statusImgBtn->isEnabled());
}

TEST_F(SignInWindowTest, EmptyFieldsAskForTheMissingOneWithoutAnAttempt) {
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    auto& c = open();
    c.name->clear();
    QTest::keyClicks(c.passwd, "pw");
    QTest::mouseClick(c.loginBtn, Qt::LeftButton);
    auto* alert = c.currentAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), "loginWindowController_InputAccountTip");
    alert->close();
    // Typing into the account field clears the password but leaves the button usable.
    QTest::keyClicks(c.name, "bob");
    EXPECT_EQ(c.passwd->text(), "");
    EXPECT_TRUE(c.loginBtn->isEnabled());
    // Return in a field presses the button.
    QTest::keyClick(c.name, Qt::Key_Return);
    ASSERT_NE(c.currentAlert(), nullptr);
    EXPECT_EQ(c.currentAlert()->informativeText(), "loginWindowController_InputPasswordTip");
    EXPECT_FALSE(c.loading());
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(SignInWindowTest, TheFormComesFromTheSavedAccountAndEachModeKeepsItsOwn) {
    saveAccount("91234567", "hk-secret", 3, 852);
    ASSERT_TRUE(installAppStrings(QStringLiteral("zh_CN")));
    const auto keysAgain = qScopeGuard([] { ui::StringTable::main().clear(); });
    auto& c = open();
    EXPECT_EQ(c.lidType(), 3);
    EXPECT_EQ(c.countryCode(), 852);
    EXPECT_TRUE(c.regClickLable->isHidden());
    EXPECT_FALSE(c.countryCodeTextView->isHidden());
    EXPECT_EQ(c.countryCodeTextView->countryCodeStr(), "+852");
    EXPECT_EQ(c.switchLidTypeText->text(), QString::fromUtf8("切至标准登录"));
    EXPECT_EQ(c.namePlaceholder(), QString::fromUtf8("国际手机号"));
    // The account field starts right of the code and ends where it ends in standard mode.
    EXPECT_EQ(c.name->x(), 36 + ZuCountryCodeTextView::calculateStringWidth("+852") + 14);
    EXPECT_EQ(c.name->geometry().right(), 36 + 188 - 1);
    EXPECT_EQ(c.name->text(), "91234567");
    EXPECT_EQ(c.passwd->text(), "hk-secret");
    EXPECT_TRUE(c.savePasswdBtn->isChecked());
    EXPECT_TRUE(c.loginBtn->isEnabled());
    EXPECT_EQ(c.userStatus(), 4);

    // The standard mode starts empty; its own input survives two switches, and so does this one.
    QTest::mouseClick(c.switchLidTypeText, Qt::LeftButton);
    EXPECT_EQ(c.lidType(), 0);
    EXPECT_EQ(c.name->text(), "");
    EXPECT_FALSE(c.loginBtn->isEnabled());
    EXPECT_EQ(c.name->geometry(), QRect(36, 330 - 125 - 23, 188, 23));
    QTest::keyClicks(c.name, "carol");
    QTest::keyClicks(c.passwd, "pw");
    QTest::mouseClick(c.switchLidTypeText, Qt::LeftButton);
    EXPECT_EQ(c.lidType(), 3);
    EXPECT_EQ(c.name->text(), "91234567");
    EXPECT_EQ(c.passwd->text(), "hk-secret");
    EXPECT_TRUE(c.savePasswdBtn->isChecked());
    EXPECT_EQ(c.userStatus(), 4);
    QTest::mouseClick(c.switchLidTypeText, Qt::LeftButton);
    EXPECT_EQ(c.name->text(), "carol");
    EXPECT_EQ(c.passwd->text(), "pw");
    EXPECT_FALSE(c.savePasswdBtn->isChecked());
    EXPECT_EQ(c.userStatus(), 1);
}

// The link between the two sign-in modes and the mobile number's placeholder are the window's own
// texts: they read in the interface's language (English shows no Chinese).
TEST_F(SignInWindowTest, TheModeLinkAndThePhonePlaceholderReadInTheInterfacesLanguage) {
    const auto keysAgain = qScopeGuard([] { ui::StringTable::main().clear(); });
    struct Case {
        const char* language;
        QString toPhone;
        QString toStandard;
        QString phonePlaceholder;
    };
    const Case cases[] = {
        {"en", "International mobile sign-in", "Standard sign-in",
         "Mobile number"},
        {"zh_CN", QString::fromUtf8("切至国际手机号登录"), QString::fromUtf8("切至标准登录"),
         QString::fromUtf8("国际手机号")},
    };
    const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.language);
        ASSERT_TRUE(installAppStrings(QString::fromLatin1(k.language)));
        saveAccount("carol", "", 0);  // the standard mode first
        auto& c = open();
        EXPECT_EQ(c.switchLidTypeText->text(), k.toPhone);
        // The whole text fits its place.
        EXPECT_LE(c.switchLidTypeText->fontMetrics().horizontalAdvance(k.toPhone),
                  c.switchLidTypeText->width());
        if (std::string(k.language) == "en")
            test::saveScreenshot(c.window(), "signin-window-en");
        QTest::mouseClick(c.switchLidTypeText, Qt::LeftButton);
        EXPECT_EQ(c.lidType(), 3);
        EXPECT_EQ(c.switchLidTypeText->text(), k.toStandard);
        EXPECT_EQ(c.namePlaceholder(), k.phonePlaceholder);
        EXPECT_LE(c.name->fontMetrics().horizontalAdvance(k.phonePlaceholder), c.name->width());
        if (std::string(k.language) == "en") {
            EXPECT_FALSE(c.switchLidTypeText->text().contains(chinese));
            EXPECT_FALSE(c.namePlaceholder().contains(chinese));
            test::saveScreenshot(c.window(), "signin-window-phone-en");
        }
    }
}

TEST_F(SignInWindowTest, AnUnknownAccountKindKeepsTheModeButFillsTheFormAndTheHeadImage) {
    // A small saved head image is shown at 90 x 90, bordered; a large one as it is.
    for (const int width : {60, 120}) {
        SCOPED_TRACE(width);
        const auto head = dir.path() / ("head" + std::to_string(width) + ".jpg");
        QImage picture(width, width, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(QString::fromStdString(head.string()), "JPEG"));
        saveAccount("erin", "erin-pw", 7, 0, head.string());
        auto& c = open();
        EXPECT_EQ(c.lidType(), 0);
        EXPECT_FALSE(c.regClickLable->isHidden());
        EXPECT_EQ(c.name->text(), "erin");
        EXPECT_EQ(c.passwd->text(), "erin-pw");
        EXPECT_EQ(c.userStatus(), 4);
        EXPECT_EQ(c.headImg->image().width(), std::max(width, 90));
        EXPECT_EQ(c.headImg->property("borderWidth").toDouble(), 2.0);
    }
    // A saved head path that names a png is not read.
    const auto png = dir.path() / "head.png";
    QImage picture(120, 120, QImage::Format_RGB32);
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string()), "PNG"));
    saveAccount("erin", "erin-pw", 0, 0, png.string());
    auto& c = open();
    EXPECT_EQ(c.headImg->image().width(), 90);  // the default head
    EXPECT_EQ(c.headImg->property("borderWidth").toDouble(), 0.0);

    // The status toggle, and erasing the account name makes the core forget the password.
    QTest::mouseClick(c.statusImgBtn, Qt::LeftButton);
    EXPECT_EQ(c.userStatus(), 1);
    QTest::mouseClick(c.statusImgBtn, Qt::LeftButton);
    EXPECT_EQ(c.userStatus(), 4);
    c.name->setFocus();
    c.name->end(false);
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(c.name, Qt::Key_Backspace);
    }
    EXPECT_EQ(c.name->text(), "");
    EXPECT_EQ(c.passwd->text(), "");
    EXPECT_FALSE(c.savePasswdBtn->isChecked());
    ZuBMAppUserSerial::shared().reload();
    ASSERT_TRUE(ZuBMAppUserSerial::shared().userFor("erin"));
    EXPECT_EQ(ZuBMAppUserSerial::shared().userFor("erin")->passWord, "");
}

TEST_F(SignInWindowTest, ChoosingACountrySlidesThePickerAwayAndClearsTheFieldsOnlyForANewCode) {
    saveAccount("91234567", "hk-secret", 3, 852);
    auto& c = open();
    auto pickCountry = [&](int64_t code) {
        QTest::mouseClick(c.countryCodeTextView, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.loginView->isHidden(); }, kWait));
        EXPECT_EQ(c.countryCodeSelectView->pos(), QPoint(0, 0));
        EXPECT_EQ(c.loginView->pos(), QPoint(-260, 0));
        if (code == 0) {
            QTest::mouseClick(c.countryCodeSelectView->returnBtn, Qt::LeftButton);
        } else {
            const auto& list = c.countryCodeSelectView->countryList();
            int row = 0;
            while (row < list.size() && list[row].code != code) {
                ++row;
            }
            ASSERT_LT(row, list.size());
            QTest::mouseClick(c.countryCodeSelectView->rowView(row), Qt::LeftButton);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.countryCodeSelectView->isHidden(); }, kWait));
        EXPECT_FALSE(c.loginView->isHidden());
        EXPECT_EQ(c.loginView->pos(), QPoint(0, 0));
        EXPECT_EQ(c.countryCodeSelectView->pos(), QPoint(260, 0));
        EXPECT_EQ(c.window()->focusWidget(), nullptr);
    };
    pickCountry(852);  // the code already set
    EXPECT_EQ(c.name->text(), "91234567");
    pickCountry(0);  // the return button
    EXPECT_EQ(c.passwd->text(), "hk-secret");
    pickCountry(86);
    EXPECT_EQ(c.countryCode(), 86);
    EXPECT_EQ(c.countryCodeTextView->countryCodeStr(), "+86");
    EXPECT_EQ(c.name->text(), "");
    EXPECT_EQ(c.passwd->text(), "");
    EXPECT_EQ(c.name->x(), 36 + ZuCountryCodeTextView::calculateStringWidth("+86") + 14);
}

TEST_F(SignInWindowTest, RememberOffForgetsTheSavedPasswordBeforeTheAttempt) {
    saveAccount("dave", "dave-pw");
    peer::PeerLoginScript script;
    script.loginCodes = {402};
    peer.setLoginScript(script);
    auto& c = open();
    ASSERT_EQ(c.passwd->text(), "dave-pw");
    QTest::mouseClick(c.savePasswdBtn, Qt::LeftButton);
    EXPECT_FALSE(c.savePasswdBtn->isChecked());
    QTest::mouseClick(c.loginBtn, Qt::LeftButton);
    ASSERT_TRUE(waitReturned());
    ZuBMAppUserSerial::shared().reload();
    auto saved = ZuBMAppUserSerial::shared().userFor("dave");
    ASSERT_TRUE(saved);  // the account stays
    EXPECT_EQ(saved->passWord, "");
    // The next start fills the name only.
    c.reset();
    EXPECT_EQ(c.name->text(), "dave");
    EXPECT_EQ(c.passwd->text(), "");
    EXPECT_FALSE(c.savePasswdBtn->isChecked());
}

// The peer restarts while the user is signed in with Remember off: the client signs in again by
// itself and saves the renewed sign-in as the user chose at sign-in, with no password.
TEST_F(SignInWindowTest, AReconnectionKeepsRememberOffAndSavesNoPassword) {
    // The application's own schedule: retried until the restarted peer listens again.
    core.setRetryIntervals("[1, 2, 4, 8]");
    makeFacade();
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    auto& c = open();
    ASSERT_FALSE(c.savePasswdBtn->isChecked());
    typeAndPress("alice", "secret");
    ASSERT_TRUE(waitReturned());
    ASSERT_TRUE(online());
    const auto readies = [&] { return peer.commands("user", "login_ready").size(); };
    const size_t signedIn = readies();
    ASSERT_GE(signedIn, 1u);

    const uint16_t port = peer.port();
    peer.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !online(); }, kWait));
    ASSERT_TRUE(peer.start(port));
    // The renewed sign-in is saved before its ready request goes out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return online() && readies() > signedIn; }, 3 * kWait));
    ZuServerManager::savedAccountQueue()->sync([] {});
    ZuBMAppUserSerial::shared().reload();
    auto saved = ZuBMAppUserSerial::shared().userFor("alice");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->passWord, "");
    const auto kept = Keychain::password(ZuBMAppUserSerial::kKeychainService, saved->accountName());
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(kept->has_value()) << "the keyring holds a password for alice";
    // The next start fills the name only.
    c.reset();
    EXPECT_EQ(c.name->text(), "alice");
    EXPECT_EQ(c.passwd->text(), "");
    EXPECT_FALSE(c.savePasswdBtn->isChecked());
}

TEST_F(SignInWindowTest, EachRefusalShowsItsTexts) {
    test::UrlRecorder browser({"https"});
    setUpgradePageURL("https://im.example.org/upgrade");
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    auto& c = open();
    const struct {
        int32_t code;
        const char* failHint;
        const char* hintUrl;
        const char* title;
        const char* message;
        bool offersAddress;
    } cases[] = {
        {401, "", "", "loginWindowController_AccountError", "loginWindowController_AccountErrorTip",
         false},
        {402, "", "", "loginWindowController_PasswordError",
         "loginWindowController_PasswordErrorTip", false},
        {403, "", "", "loginWindowController_VersionLow", "loginWindowController_VersionLowTip",
         true},
        {404, "", "", "loginWindowController_LoginFail", "loginWindowController_Error404", false},
        {404, "Reset it on the web", "https://help.example.org/pw",
         "loginWindowController_LoginFail", "Reset it on the web", true},
        {408, "", "", "loginWindowController_AccountError", "loginWindowController_AccountErrorTip",
         false},
        {451, "", "", "loginWindowController_VersionNotPub",
         "loginWindowController_VersionNotPubTip", true},
        {404, "Files", "ftp://files.example.org/x", "loginWindowController_LoginFail", "Files",
         false},
        {460, "", "", "loginWindowController_LoginFail", "loginWindowController_LoginFailTip",
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        peer::PeerLoginScript script;
        script.loginCodes = {k.code};
        script.failHint = k.failHint;
        script.hintUrl = k.hintUrl;
        peer.setLoginScript(script);
        typeAndPress("alice", "secret");
        QMessageBox* alert = waitAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), k.title);
        EXPECT_EQ(alert->informativeText(), k.message);
        const QStringList withCancel{"global_Cancel", "global_OK"};
        EXPECT_EQ(buttonTitles(alert), k.offersAddress ? withCancel : QStringList{"global_OK"});
        press(alert, "global_OK");
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.currentAlert() == nullptr; }, kWait));
    }
    LoginWindowController::setRegistrationPageURL("https://passport.example.org/v2/?reg");
    QTest::mouseClick(c.regClickLable, Qt::LeftButton);
    EXPECT_EQ(browser.urls, (QList<QUrl>{QUrl("https://im.example.org/upgrade"),
                                         QUrl("https://help.example.org/pw"),
                                         QUrl("https://im.example.org/upgrade"),
                                         QUrl("https://passport.example.org/v2/?reg")}));
}

TEST_F(SignInWindowTest, AVerifyCodeChallengeShowsThePeersPictureAndTheRetryCarriesTheCode) {
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    peer::PeerLoginScript script;
    script.needVerifyCode = true;
    script.expectedVerifyCode = "8421";
    peer.setLoginScript(script);
    auto& c = open();
    // The next sheet, once its picture is shown.
    V2ChatVerifyCodeWindowController* sheet = nullptr;
    auto nextSheet = [&] {
        V2ChatVerifyCodeWindowController* previous = sheet;
        return QTest::qWaitFor(
            [&] {
                sheet = sheets->verifyCodeWindow();
                return sheet != nullptr && sheet != previous && sheet->isVisible() &&
                       sheet->picturesShown() == 1;
            },
            kWait);
    };
    typeAndPress("alice", "secret");
    ASSERT_TRUE(nextSheet());
    ASSERT_TRUE(c.verifyCode());
    const std::string key = c.verifyCode()->url;
    EXPECT_EQ(http.verifyImageKeys(), std::vector<std::string>{key});
    EXPECT_EQ(sheet->txtTitle->text(), "v2ChatWindowController_VerifyCodeWindowTip");

    // A wrong code: 410, and the sheet again for the same challenge.
    QTest::keyClicks(sheet->verifyCodeField, "1111");
    QTest::mouseClick(sheet->btnOk, Qt::LeftButton);
    ASSERT_TRUE(nextSheet());
    EXPECT_EQ(http.verifyImageKeys(), (std::vector<std::string>{key, key}));
    // Cancelled: no retry, the form as it was.
    const size_t logins = peer.commands("login", "login").size();
    QTest::mouseClick(sheet->btnCancel, Qt::LeftButton);
    EXPECT_FALSE(c.loading());
    EXPECT_EQ(peer.commands("login", "login").size(), logins);
    EXPECT_EQ(c.passwd->text(), "secret");

    // The button again: the kept challenge goes along, the sheet asks again, and the right code
    // (cut to four characters) signs in.
    QTest::mouseClick(c.loginBtn, Qt::LeftButton);
    ASSERT_TRUE(nextSheet());
    QTest::keyClicks(sheet->verifyCodeField, "84219");
    QTest::mouseClick(sheet->btnOk, Qt::LeftButton);
    EXPECT_EQ(c.verifyCode()->code, "8421");
    ASSERT_TRUE(QTest::qWaitFor([&] { return online() && !c.loading(); }, kWait));
    EXPECT_TRUE(peerSaw("v_code:8421"));
}

TEST_F(SignInWindowTest, Code441AsksPhoneOrUserNameAndRetriesWithThatKind) {
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    // The retry after a refused account check must go through the check again, not resume a
    // session: without fast login here.
    makeFacade(false);
    peer::PeerLoginScript script;
    script.verifyCode = 441;
    peer.setLoginScript(script);
    auto& c = open();
    ui::StringTable::main().setString("loginWindowController_SelLoginTypeDisplayStr",
                                      "Is %@ a phone number or a user name?");
    typeAndPress("13800000000", "secret");
    QMessageBox* alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "loginWindowController_SelLoginType");
    EXPECT_EQ(alert->informativeText(), "Is 13800000000 a phone number or a user name?");
    press(alert, "loginWindowController_UserName");
    EXPECT_EQ(c.lidType(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peerSaw("lid_type:1"); }, kWait));
    alert = waitAlert();  // refused again with 441
    ASSERT_NE(alert, nullptr);
    script.verifyCode = 200;
    peer.setLoginScript(script);
    press(alert, "loginWindowController_PhoneNum");
    EXPECT_EQ(c.lidType(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return online() && !c.loading(); }, kWait));
    EXPECT_TRUE(peerSaw("lid_type:2"));
    // The next keystroke in a field puts the kind back to 0.
    QTest::keyClicks(c.passwd, "x");
    EXPECT_EQ(c.lidType(), 0);
}

TEST_F(SignInWindowTest, Codes484And485AskForAUserNameAndRetryWithIt) {
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    peer::PeerLoginScript script;
    script.loginCodes = {484, 485, 200};
    peer.setLoginScript(script);
    auto& c = open();
    typeAndPress("alice", "secret");
    FillUserNameWindowController* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sheet = sheets->fillUserNameWindow();
            return sheet != nullptr && sheet->isVisible();
        },
        kWait));
    EXPECT_TRUE(sheet->mErrorStr->isHidden());
    QTest::keyClicks(sheet->mFillUserName, "alice_01");
    QTest::mouseClick(sheet->mBtnOK, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peerSaw("new_username=\"alice_01\""); }, kWait));
    // 485: the name is taken; the sheet says so above the name chosen before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible() && !sheet->mErrorStr->isHidden(); },
                                kWait));
    EXPECT_EQ(sheet->mErrorStr->text(), "fillUserNameWindowController_UserNameUsed");
    sheet->mFillUserName->setText("alice_02");
    QTest::mouseClick(sheet->mBtnOK, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return online() && !c.loading(); }, kWait));
    EXPECT_TRUE(peerSaw("new_username=\"alice_02\""));
    EXPECT_EQ(c.newUsername(), "alice_02");
}

// The core's sign-in, counting the relogins that have come back.
class CountedRelogins : public CoreSignInService {
  public:
    using CoreSignInService::CoreSignInService;
    void reloginByLastUserStatus(LoginCompletion done) override {
        auto shared = std::make_shared<LoginCompletion>(std::move(done));
        CoreSignInService::reloginByLastUserStatus(
            LoginCompletion([this, shared](SignInAnswer answer, ErrorPtr error) {
                (*shared)(std::move(answer), std::move(error));
                ++answered;
            }));
    }
    std::atomic<int> answered{0};
};

TEST_F(SignInWindowTest, TheDisconnectedBarsReloginRefusedWith402Relaunches) {
    auto relauncher = std::make_shared<RelaunchCounter>();
    ui::setWorkspace(relauncher);
    auto service = std::make_shared<CountedRelogins>(login);
    QWidget host;
    host.resize(300, 40);
    UnconnectedViewController bar(service, &host);
    bar.view()->resize(300, 40);
    host.show();
    auto labels = [&] { return bar.view()->findChildren<QLabel*>().size(); };
    auto links = [&] { return test::childrenOfType<ui::HyperlinkButton>(bar.view()).size(); };
    bar.updateDesc("searchContainerViewController_DisConnect", true);
    bar.updateDesc("searchContainerViewController_DisConnect", true);
    EXPECT_EQ(labels(), 1);
    EXPECT_EQ(links(), 1);
    ASSERT_NE(bar.loginButton(), nullptr);
    EXPECT_EQ(bar.loginButton()->text(), "appDelegate_relogin");
    // Message and link side by side, 8 from the top, a space apart, the pair centred.
    EXPECT_EQ(bar.descTextField()->y(), 8);
    EXPECT_EQ(bar.loginButton()->y(), 8);
    EXPECT_GE(bar.descTextField()->width(),
              bar.descTextField()->fontMetrics().horizontalAdvance(bar.descTextField()->text()));
    EXPECT_GE(bar.loginButton()->x() - bar.descTextField()->geometry().right(), 3);
    const int left = bar.descTextField()->x();
    const int right = bar.loginButton()->geometry().right();
    EXPECT_NEAR(left + right, 300, 6);

    // Signed in once, then the connection drops and the password changed meanwhile.
    auto signedIn = std::make_shared<test::Collected<ErrorPtr>>();
    service->login(
        [] {
            LoginInfo info;
            info.loginName = "alice";
            info.loginPassword = "secret";
            info.userStatus = 1;
            return info;
        }(),
        ISignInService::LoginCompletion(
            [signedIn](SignInAnswer, ErrorPtr error) { signedIn->add(error); }));
    ASSERT_TRUE(signedIn->waitFor(1));
    ASSERT_TRUE(online());
    server->manuallyDisconnect();
    peer::PeerLoginScript script;
    script.loginCodes = {404};
    peer.setLoginScript(script);
    QTest::mouseClick(bar.loginButton(), Qt::LeftButton);
    // Any other refusal leaves the bar to the connection events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->answered == 1; }, kWait));
    MainQueue::drain();
    EXPECT_EQ(relauncher->relaunches, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    script.loginCodes = {402};
    peer.setLoginScript(script);
    QTest::mouseClick(bar.loginButton(), Qt::LeftButton);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return alert != nullptr;
        },
        kWait));
    EXPECT_EQ(alert->informativeText(), "loginWindowController_PasswordError");
    press(alert, "global_OK");
    EXPECT_EQ(relauncher->relaunches, 1);

    // Without the link only the centred message stays.
    bar.updateDesc("searchContainerViewController_ReConnect", false);
    EXPECT_EQ(labels(), 1);
    EXPECT_EQ(links(), 0);
    EXPECT_EQ(bar.loginButton(), nullptr);
    EXPECT_NEAR(bar.descTextField()->geometry().center().x(), 150, 1);
    ui::setWorkspace(nullptr);
}

TEST_F(SignInWindowTest, TheKeyboardAloneSignsIn) {
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    auto& c = open();
    QWidget* window = c.window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The typing starts in the account field (in the password field under a remembered account,
    // which the user then empties); keys go where the focus is, as the user's do.
    const auto focused = [] { return QApplication::focusWidget(); };
    if (!c.name->text().isEmpty()) {
        ASSERT_EQ(focused(), c.passwd);
        QTest::keyClick(focused(), Qt::Key_Backtab);
        ASSERT_EQ(focused(), c.name);
        QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(focused(), Qt::Key_Backspace);
    }
    ASSERT_EQ(focused(), c.name);
    ASSERT_EQ(c.name->text(), "");
    QTest::keyClicks(focused(), "alice");
    QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(focused(), c.passwd);
    QTest::keyClicks(focused(), "secret");
    // Tab: account, password, remember, sign in, and round again.
    const std::vector<QWidget*> order = {c.savePasswdBtn, c.loginBtn, c.name, c.passwd};
    for (QWidget* next : order) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        ASSERT_EQ(focused(), next) << (focused() ? focused()->objectName().toStdString() : "none");
    }
    // Space on the box remembers the password; Return from the account field signs in (Return
    // with a field still empty: EmptyFieldsAskForTheMissingOneWithoutAnAttempt).
    QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(focused(), c.savePasswdBtn);
    EXPECT_FALSE(c.savePasswdBtn->isChecked());
    QTest::keyClick(focused(), Qt::Key_Space);
    EXPECT_TRUE(c.savePasswdBtn->isChecked());
    c.name->setFocus();
    QTest::keyClick(focused(), Qt::Key_Return);
    EXPECT_TRUE(c.loading());
    ASSERT_TRUE(waitReturned());
    EXPECT_TRUE(online());
    EXPECT_EQ(c.currentAlert(), nullptr);
}

TEST_F(SignInWindowTest, TheFocusStartsInThePasswordFieldWhenTheAccountIsRemembered) {
    saveAccount("erin", "");
    auto& c = open();
    EXPECT_EQ(c.name->text(), "erin");
    EXPECT_EQ(c.window()->focusWidget(), c.passwd);
    EXPECT_EQ(c.passwd->placeholderText(), c.passwdPlaceholder());
}

TEST_F(SignInWindowTest, AccountNamesAreTrimmedAndEmptyOrTooLongOnesAreRefusedWithATip) {
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    struct Case {
        QString typed;
        const char* tip;  // the alert's text; null: the sign-in goes ahead
    };
    const QString tooLong(LoginWindowController::kMaxAccountLength + 1, QLatin1Char('a'));
    for (const Case& k : {Case{QStringLiteral("   "), "Please enter your account."},
                          Case{QStringLiteral("\t"), "Please enter your account."},
                          Case{tooLong, "The account name is too long: at most 64 characters."}}) {
        SCOPED_TRACE(k.typed.toStdString());
        ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
        auto& c = open();
        const size_t seen = peer.texts().size();
        c.name->setText(k.typed);
        QTest::keyClicks(c.passwd, "secret");
        QTest::mouseClick(c.loginBtn, Qt::LeftButton);
        QMessageBox* alert = c.currentAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->informativeText(), k.tip);
        EXPECT_FALSE(c.loading());
        alert->close();
        EXPECT_EQ(peer.texts().size(), seen);  // nothing was sent
        controller.reset();
    }

    // Spaces around the account go before the sign-in and before the account is remembered.
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    auto& c = open();
    c.name->setText(QStringLiteral("  alice \t"));
    QTest::keyClicks(c.passwd, "secret");
    QTest::mouseClick(c.savePasswdBtn, Qt::LeftButton);
    QTest::mouseClick(c.loginBtn, Qt::LeftButton);
    ASSERT_TRUE(waitReturned());
    EXPECT_TRUE(online());
    EXPECT_EQ(c.name->text(), "alice");
    EXPECT_TRUE(peerSaw("account=\"alice\""));
    EXPECT_FALSE(peerSaw("account=\"  alice"));
    ZuServerManager::savedAccountQueue()->sync([] {});
    ZuBMAppUserSerial::shared().reload();
    auto saved = ZuBMAppUserSerial::shared().userFor("alice");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->loginName, "alice");
}

TEST_F(SignInWindowTest, WithoutASecretServiceTheSignInGoesOnAndTheFailureIsReported) {
    // An account with a user id of its own, whose local history no keyring has ever keyed. The
    // application's folders are set once a process, so the other tests of this program share
    // one store of the default user, which their sign-ins keyed through the keyring: without a
    // keyring that store rightly does not open, and the sign-in is refused.
    constexpr int64_t kOwnUserId = 10077;
    peer::PeerLoginScript script;
    script.accounts["nokeyring"] = std::to_string(kOwnUserId);
    peer.setLoginScript(script);
    ASSERT_FALSE(ZuBMAppFileManager(kOwnUserId).getAbsoluteUserPath("/db"));
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("nokeyring").ok());
    // No session bus: nothing can keep the password.
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        kept.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    auto reports = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    const auto token = NotificationCenter::defaultCenter().addObserver(
        nullptr, kSavedAccountFailedNotification, nullptr,
        [reports, mutex](const NotificationCenter::Notification& n) {
            std::lock_guard lock(*mutex);
            const auto it = n.userInfo.find("error");
            const auto* text =
                it != n.userInfo.end() ? std::any_cast<std::string>(&it->second) : nullptr;
            reports->push_back(text ? *text : "");
        });
    open();
    typeAndPress("nokeyring", "secret");  // the box is off: nothing to report
    ASSERT_TRUE(waitReturned());
    EXPECT_TRUE(online());
    ZuServerManager::savedAccountQueue()->sync([] {});
    {
        std::lock_guard lock(*mutex);
        EXPECT_TRUE(reports->empty());
    }
    stopFacade();
    makeFacade();
    controller.reset();
    auto& again = open();
    again.name->setText(QStringLiteral("nokeyring"));
    QTest::keyClicks(again.passwd, "secret");
    if (!again.savePasswdBtn->isChecked())
        QTest::mouseClick(again.savePasswdBtn, Qt::LeftButton);
    QTest::mouseClick(again.loginBtn, Qt::LeftButton);
    ASSERT_TRUE(waitReturned());
    EXPECT_TRUE(online());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(*mutex);
            return !reports->empty();
        },
        kWait));
    {
        std::lock_guard lock(*mutex);
        EXPECT_NE(reports->front().find("D-Bus session bus"), std::string::npos)
            << reports->front();
    }
    NotificationCenter::defaultCenter().removeObserver(token);
    for (const auto& [name, value] : kept) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
    }
}

// The local history's key gone from the keyring (the keyring answers, with no key for it): the
// sign-in says so and offers a new local history. Declined, the store stays as it is and the
// user stays signed out; accepted, the old store is set aside on disk and the sign-in goes on.
TEST_F(SignInWindowTest, AStoreWhoseKeyIsGoneIsOfferedANewLocalHistory) {
    const auto keysAgain = qScopeGuard([] { ui::StringTable::main().clear(); });
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    constexpr int64_t kOwnUserId = 10078;
    peer::PeerLoginScript script;
    script.accounts["keygone"] = std::to_string(kOwnUserId);
    peer.setLoginScript(script);
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("keygone").ok());
    open();
    typeAndPress("keygone", "secret");
    ASSERT_TRUE(waitReturned());
    ASSERT_TRUE(online());
    stopFacade();
    makeFacade();
    controller.reset();

    const std::string folder =
        ZuBMAppFileManager(kOwnUserId).getAbsoluteUserPath("/db").value_or("");
    ASSERT_FALSE(folder.empty());
    const auto account = StoreKeyring::account(kOwnUserId, folder);
    ASSERT_TRUE(account);
    ASSERT_TRUE(Keychain::deletePassword(kStoreKeyService, *account).ok());
    const auto backups = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("KorvaZuDatabaseBackUp", 0) == 0)
                found.push_back(name);
        }
        return found;
    };
    const std::string store = folder + "/KorvaZuDatabaseV5.sqlite";
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The ended session's last connection folds its write-ahead log into the file as it closes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(store + "-wal", ec) == 0 || ec;
        },
        kWait));
    const std::string before = bytes(store);

    auto& c = open();
    typeAndPress("keygone", "secret");
    QMessageBox* alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "The key of the local history is gone");
    EXPECT_EQ(alert->informativeText(),
              "The keyring has no key that opens the local history on this computer, and "
              "unlocking it will not help. You can set the old history aside (it stays on disk) "
              "and start a new local history, which fills from the server as after a new "
              "installation.");
    EXPECT_EQ(buttonTitles(alert), (QStringList{"Cancel", "Start a New Local History"}));
    std::cout << "screenshot: "
              << test::saveScreenshot(alert, "local-history-key-gone").toStdString() << "\n";
    const size_t logins = peer.commands("login", "login").size();
    press(alert, "Cancel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.currentAlert() == nullptr; }, kWait));
    EXPECT_FALSE(c.loading());
    EXPECT_FALSE(online());
    EXPECT_EQ(peer.commands("login", "login").size(), logins);
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(bytes(store), before);

    QTest::mouseClick(c.loginBtn, Qt::LeftButton);
    alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    press(alert, "Start a New Local History");
    ASSERT_TRUE(QTest::qWaitFor([&] { return online() && !c.loading(); }, kWait));
    const auto aside = backups();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytes(folder + "/" + aside.front()), before);
    const auto key = StoreKeyring::read(kOwnUserId, folder);
    ASSERT_TRUE(key.ok() && *key);
    SqliteDatabase db(store);
    db.setCipherKeyValue(**key);
    EXPECT_TRUE(db.open() && db.goodConnection());
}

// Runs as its own ctest entry (signin_locked_keyring_test) in a private keyring, whose default
// collection it locks: no other test shares that keyring.
TEST_F(SignInWindowTest, LockedKeyringNeverHoldsUpTheSignIn) {
    if (qEnvironmentVariableIsEmpty("QUENDA_LOCKED_KEYRING_TEST"))
        GTEST_SKIP() << "runs as signin_locked_keyring_test, in a keyring of its own";
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    QProcess lock;
    lock.start(QStringLiteral("gdbus"),
               {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                QStringLiteral("['/org/freedesktop/secrets/collection/login']")});
    ASSERT_TRUE(lock.waitForFinished(10000));
    ASSERT_EQ(lock.exitCode(), 0) << lock.readAllStandardError().toStdString();
    std::cout << "locked: " << lock.readAllStandardOutput().toStdString();

    ZuServerManager::setSavedAccountTimeout(std::chrono::seconds(2));
    Keychain::setTimeout(std::chrono::seconds(4));
    auto reports = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    const auto token = NotificationCenter::defaultCenter().addObserver(
        nullptr, kSavedAccountFailedNotification, nullptr,
        [reports, mutex](const NotificationCenter::Notification& n) {
            std::lock_guard guard(*mutex);
            const auto it = n.userInfo.find("error");
            const auto* text =
                it != n.userInfo.end() ? std::any_cast<std::string>(&it->second) : nullptr;
            reports->push_back(text ? *text : "");
        });
    auto& c = open();
    c.name->setText(QStringLiteral("alice"));
    QTest::keyClicks(c.passwd, "secret");
    QTest::mouseClick(c.savePasswdBtn, Qt::LeftButton);
    ASSERT_TRUE(c.savePasswdBtn->isChecked());
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(c.loginBtn, Qt::LeftButton);
    ASSERT_TRUE(waitReturned());
    EXPECT_TRUE(online());
    std::cout << "signed in after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms with the keyring locked\n";
    // Then the save ends, by the keychain's own time-out at the latest: the password was kept
    // (this throwaway keyring has no password, so it unlocks without asking) or its failure was
    // reported; never neither.
    ZuServerManager::savedAccountQueue()->sync([] {});
    ZuBMAppUserSerial::shared().reload();
    const auto saved = ZuBMAppUserSerial::shared().userFor("alice");
    const bool kept = saved && saved->passWord == "secret";
    {
        std::lock_guard guard(*mutex);
        std::cout << (kept ? "kept" : "not kept")
                  << (reports->empty() ? std::string() : ", reported: " + reports->front()) << "\n";
        EXPECT_TRUE(kept || !reports->empty());
    }
    NotificationCenter::defaultCenter().removeObserver(token);
    ZuServerManager::setSavedAccountTimeout(std::chrono::seconds(10));
    Keychain::setTimeout(std::chrono::seconds(20));
}

}  // namespace
}  // namespace quenda::app
