// The tray item's Quit and Reconnect, its tooltip, the status window that stands in for it on
// a desktop without a tray, and the sign-in window whose closing quits while nobody is signed in.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <iostream>

#include "app/shell/CoreSessionEvents.h"
#include "app/shell/CrashReporter.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "app/kernel/WindowRegistry.h"
#include "app/kernel/WindowSlots.h"
#include "app/shell/StatusBar.h"
#include "app/shell/StatusWindow.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "model/messaging/StoreWritesNotice.h"
#include "model/session/LocalHistoryNotice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// A UI manager whose session the test plays: signed in or not, a tray or none.
struct TrayFixture {
    test::ShellHome home;
    SessionEventHub events;
    bool signedIn = false;
    bool trayAvailable = true;
    int terminations = 0;
    int reconnects = 0;
    int chatsStarted = 0;
    std::shared_ptr<UIManager> manager;

    TrayFixture() {
        ui::StringTable::main().clear();
        installAppStrings(QStringLiteral("en"));
        UIManagerHooks hooks;
        hooks.terminate = [this] { ++terminations; };
        hooks.reloginByLastUserStatus = [this] { ++reconnects; };
        hooks.isInMainWindow = [this] { return signedIn; };
        hooks.currentAccount = [] { return std::string("demo"); };
        hooks.isSystemTrayAvailable = [this] { return trayAvailable; };
        // Opening the windows opens the current chat, as the application's hook does.
        hooks.startChat = [this] { ++chatsStarted; };
        manager = std::make_shared<UIManager>(std::move(hooks), events);
        manager->load();
    }
    ~TrayFixture() {
        manager->clearSesion();
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        ui::StringTable::main().clear();
    }
    void signIn() {
        signedIn = true;
        events.publish(SignedIn{});
    }
    StatusBar& bar() { return *manager->statusBar(); }
};

TEST(TrayMendsTest, TheMenuQuitsReconnectsAndTheTooltipNamesTheAccount) {
    TrayFixture f;
    StatusBar& bar = f.bar();
    ASSERT_NE(bar.quitMenuItem(), nullptr);
    EXPECT_EQ(bar.menu()->actions().first()->text(), "Open Quenda");
    EXPECT_EQ(bar.quitMenuItem()->text(), "Quit Quenda");
    EXPECT_FALSE(bar.reconnectMenuItem()->isVisible());
    EXPECT_EQ(bar.barItem()->toolTip(), "Quenda");

    f.signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.showsOnline(); }, 2000));
    EXPECT_EQ(bar.barItem()->toolTip(), QStringLiteral("Quenda — demo"));

    // The unread total of the conversation list: badge, tooltip, launcher count.
    f.events.publish(RecentChatsReceived{2});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.unreadCount() == 2; }, 2000));
    EXPECT_EQ(bar.barItem()->toolTip(), QStringLiteral("Quenda — demo (2)"));

    // The connection given up: the menu offers to reconnect, until the user is online again.
    f.events.publish(PresenceChanged{1, SessionEvents::kStatusOffline});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.reconnectMenuItem()->isVisible(); }, 2000));
    EXPECT_FALSE(bar.showsOnline());
    bar.reconnectMenuItem()->trigger();
    EXPECT_EQ(f.reconnects, 1);
    f.events.publish(PresenceChanged{SessionEvents::kStatusOffline, 1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.reconnectMenuItem()->isVisible(); }, 2000));

    bar.quitMenuItem()->trigger();
    EXPECT_EQ(f.terminations, 1);

    // Signed out: no account in the tooltip, no reconnecting.
    f.signedIn = false;
    f.events.publish(SignedOut{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.account().isEmpty(); }, 2000));
    EXPECT_EQ(bar.barItem()->toolTip(), "Quenda");
}

TEST(TrayMendsTest, WithoutATrayTheStatusWindowStandsInUntilATrayComes) {
    TrayFixture f;
    f.trayAvailable = false;
    StatusWindow* window = f.manager->statusWindow();
    ASSERT_NE(window, nullptr);
    // Signed out: the sign-in window is what the user has.
    // The wait for a tray is over: a timer of its time started after the manager's fires after
    // the manager's.
    bool trayWaitOver = false;
    QTimer::singleShot(UIManager::kTrayWaitMs, qApp, [&] { trayWaitOver = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayWaitOver; }, UIManager::kTrayWaitMs + 5000));
    EXPECT_FALSE(window->isVisible());

    f.signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 3000));
    f.events.publish(RecentChatsReceived{2});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->unreadLabel()->text().endsWith("2"); }, 2000));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quenda — demo (2)"));
    EXPECT_EQ(window->accountLabel()->text(), "Account: demo");
    EXPECT_EQ(window->presenceLabel()->text(), "Online");
    EXPECT_EQ(window->unreadLabel()->text(), "Unread messages: 2");
    EXPECT_FALSE(window->reconnectButton()->isVisible());
    std::cout << "screenshot: " << test::saveScreenshot(window, "status-window").toStdString()
              << "\n";

    f.events.publish(PresenceChanged{1, SessionEvents::kStatusOffline});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->reconnectButton()->isVisible(); }, 2000));
    EXPECT_EQ(window->presenceLabel()->text(), "Offline");
    std::cout << "screenshot: "
              << test::saveScreenshot(window, "status-window-offline").toStdString() << "\n";
    window->reconnectButton()->click();
    EXPECT_EQ(f.reconnects, 1);
    window->quitButton()->click();
    EXPECT_EQ(f.terminations, 1);

    // A tray host that appears later takes over.
    f.trayAvailable = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 3000));
    // And when it goes, the window comes back.
    f.trayAvailable = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 3000));
    // A sign-out leaves the sign-in window alone on the screen.
    f.signedIn = false;
    f.events.publish(SignedOut{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
}

// The main chat window closed as a window manager closes it: without a tray the status window
// stands in with Open beside Quit, and Open brings the main window back (the stand-in goes);
// with a tray nothing stands in, and the tray menu's Open brings it back.
TEST(TrayMendsTest, AClosedMainWindowComesBackThroughTheStandInOrTheTray) {
    struct MainWindow : IChatWindowController {
        QWidget shown;
        QWidget* window() override { return &shown; }
    };
    registerWindowKind(WindowKinds::kMainChat,
                       {false, [](const std::string&) -> std::unique_ptr<IWindowController> {
                            return std::make_unique<MainWindow>();
                        }});
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "a tray" : "no tray");
        TrayFixture f;
        f.trayAvailable = tray;
        StatusWindow* standIn = f.manager->statusWindow();
        ASSERT_NE(standIn, nullptr);
        bool trayWaitOver = false;
        QTimer::singleShot(UIManager::kTrayWaitMs, qApp, [&] { trayWaitOver = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return trayWaitOver; }, UIManager::kTrayWaitMs + 5000));
        f.signIn();
        f.manager->setupChatWindow();
        QWidget* main = f.manager->mainChatWindow();
        ASSERT_NE(main, nullptr);
        f.manager->showWindows();
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->isVisible(); }, 2000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn->isVisible(); }, 2000));

        main->close();
        ASSERT_FALSE(main->isVisible());
        if (!tray) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return standIn->isVisible(); }, 2000))
                << "nothing stood in for the closed main window";
            EXPECT_TRUE(standIn->openButton()->isVisible());
            EXPECT_EQ(standIn->openButton()->text(), "Open Quenda");
            EXPECT_TRUE(standIn->quitButton()->isVisible());
            EXPECT_TRUE(standIn->openButton()->hasFocus());
            std::cout << "screenshot: "
                      << test::saveScreenshot(standIn, "status-window-open").toStdString() << "\n";
            standIn->openButton()->click();
        } else {
            // Whatever the close set off has run: a stand-in would show by now.
            ASSERT_TRUE(test::waitForQueuedWork());
            EXPECT_FALSE(standIn->isVisible());
            f.bar().menu()->actions().first()->trigger();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return main->isVisible(); }, 2000))
            << "the main window did not come back";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !standIn->isVisible(); }, 2000));
    }
    registerWindowKind(WindowKinds::kMainChat, {});
}

TEST(TrayMendsTest, ClosingTheSignInWindowQuitsOnlyWhileNobodyIsSignedIn) {
    TrayFixture f;
    QWidget* login = f.manager->loginWindow();
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return login->isVisible(); }, 2000));
    login->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.terminations == 1; }, 2000));

    // Signed in, the window is only hidden or closed: the application stays.
    f.signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !login->isVisible(); }, 2000));
    login->show();
    login->close();
    ASSERT_TRUE(test::waitForQueuedWork());
    EXPECT_EQ(f.terminations, 1);
}

TEST(TrayMendsTest, APasswordThatCouldNotBeRememberedIsToldWithTheReason) {
    TrayFixture f;
    f.signIn();
    f.events.publish(SavedAccountFailed{"no D-Bus session bus"});
    QMessageBox* alert = test::waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(),
              "Your password could not be remembered: no D-Bus session bus\nYou are signed in; "
              "next time, enter the password again.");
    EXPECT_EQ(f.manager->savedAccountAlerts().size(), 1);
    std::cout << "screenshot: "
              << test::saveScreenshot(alert, "saved-password-failed").toStdString() << "\n";
    alert->close();
}

TEST(TrayMendsTest, ADamagedLocalHistoryIsToldOnceWithWhereItsBackupIs) {
    TrayFixture f;
    // The core's notice reaches the shell as the application carries it.
    CoreSessionEvents carried(CoreAccess{}, f.events);
    f.signIn();
    const std::string backup =
        "/home/u/.local/share/Quenda/User/10001/db/KorvaZuDatabaseBackUp20261217031500123.sqlite";
    NotificationCenter::defaultCenter().post(kLocalHistoryDamagedNotification, nullptr,
                                             Dictionary{{"backup", backup}});
    QMessageBox* alert = test::waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText().toStdString(),
              "The local history was damaged. What could still be read was kept; the damaged "
              "history was moved aside to:\n" +
                  backup);
    EXPECT_EQ(f.manager->damagedHistoryAlerts().size(), 1);
    std::cout << "screenshot: "
              << test::saveScreenshot(alert, "local-history-damaged").toStdString() << "\n";
    alert->close();
}

TEST(TrayMendsTest, AStoreThatTakesNoWritesIsToldAndSoIsItsComingBack) {
    TrayFixture f;
    CoreSessionEvents carried(CoreAccess{}, f.events);
    f.signIn();
    NotificationCenter::defaultCenter().post(
        kStoreWritesRefusedNotification, nullptr,
        Dictionary{{"reason", std::string("database or disk is full")}});
    QMessageBox* alert = test::waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(),
              "The local history cannot store messages (database or disk is full). Free space on "
              "the disk: until then, texts you send are not sent and received texts wait on the "
              "server.");
    EXPECT_EQ(f.manager->storeWriteAlerts().size(), 1);
    std::cout << "screenshot: " << test::saveScreenshot(alert, "store-writes-refused").toStdString()
              << "\n";
    alert->close();

    NotificationCenter::defaultCenter().post(kStoreWritesBackNotification, nullptr, Dictionary{});
    QMessageBox* back = test::waitForAlert();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->informativeText(),
              "The local history takes messages again. The messages received meanwhile are being "
              "fetched.");
    EXPECT_EQ(f.manager->storeWriteAlerts().size(), 2);
    std::cout << "screenshot: " << test::saveScreenshot(back, "store-writes-back").toStdString()
              << "\n";
    back->close();
}

TEST(TrayMendsTest, ALocalHistoryNoKeyringProtectsIsToldWithWhatThatMeans) {
    TrayFixture f;
    CoreSessionEvents carried(CoreAccess{}, f.events);
    f.signIn();
    NotificationCenter::defaultCenter().post(kLocalHistoryUnprotectedNotification, nullptr,
                                             Dictionary{});
    QMessageBox* alert = test::waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText().toStdString(),
              "The local history on this computer is not protected by a keyring: no keyring "
              "(Secret Service) answered, so its key comes from your user id, which anyone who "
              "knows the id can work out. It is protected as soon as you sign in where a keyring "
              "answers.");
    EXPECT_EQ(f.manager->unprotectedHistoryAlerts().size(), 1);
    std::cout << "screenshot: "
              << test::saveScreenshot(alert, "local-history-unprotected").toStdString() << "\n";
    alert->close();
}

// A tip told during the sign-in hangs from the sign-in window; when the main window takes its
// place the tip moves onto it, over it, instead of staying behind it with the hidden sign-in
// window.
TEST(TrayMendsTest, ATipToldDuringTheSignInMovesOntoTheMainWindow) {
    struct MainWindow : IChatWindowController {
        QWidget shown;
        QWidget* window() override { return &shown; }
    };
    registerWindowKind(WindowKinds::kMainChat,
                       {false, [](const std::string&) -> std::unique_ptr<IWindowController> {
                            return std::make_unique<MainWindow>();
                        }});
    {
        TrayFixture f;
        CoreSessionEvents carried(CoreAccess{}, f.events);
        QWidget* login = f.manager->loginWindow();
        ASSERT_NE(login, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return login->isVisible(); }, 2000));
        NotificationCenter::defaultCenter().post(kLocalHistoryUnprotectedNotification, nullptr,
                                                 Dictionary{});
        QMessageBox* tip = test::waitForAlert();
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(tip->parentWidget(), login);
        EXPECT_EQ(tip->windowTitle(), "Note");

        f.signIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !login->isVisible(); }, 2000));
        QWidget* main = f.manager->mainChatWindow();
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(main->isVisible());
        EXPECT_EQ(tip->parentWidget(), main);
        EXPECT_TRUE(tip->isVisible());
        EXPECT_EQ(tip->windowModality(), Qt::WindowModal);
        tip->close();
    }
    registerWindowKind(WindowKinds::kMainChat, {});
}

TEST(TrayMendsTest, TheCrashWindowComesAboveTheSignInWindowWithItsTexts) {
    TrayFixture f;
    QWidget* login = f.manager->loginWindow();
    ASSERT_NE(login, nullptr);
    showCrashWindow();
    QWidget* crash = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "CrashModalWindow" && w->isVisible())
                    crash = w;
            }
            return crash != nullptr;
        },
        2000));
    EXPECT_TRUE(login->isVisible());
    EXPECT_TRUE(crash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(crash->windowTitle(), "Quenda quit unexpectedly");
    const auto labels = crash->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_TRUE(labels.front()->text().startsWith("Quenda quit unexpectedly the last time"));
    const auto buttons = crash->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->text(), "OK");
    std::cout << "screenshot: " << test::saveScreenshot(crash, "crash-window").toStdString()
              << "\n";
    buttons.front()->click();
}

// The menu's mail-binding item opens the operator's page in the desktop's browser, only for a
// signed-in user and an operator site that is configured.
TEST(TrayMendsTest, TheMailBindingItemOpensTheOperatorsPage) {
    struct Urls : ui::IWorkspace {
        QStringList opened;
        bool openURL(const QUrl& url) override {
            opened << url.toString();
            return true;
        }
        bool openFile(const QString&) override { return false; }
        bool revealInFileManager(const QString&) override { return false; }
        bool relaunch() override { return false; }
    };
    auto urls = std::make_shared<Urls>();
    ui::setWorkspace(urls);
    TrayFixture f;
    QAction* item = nullptr;
    for (QAction* action : f.bar().menu()->actions())
        if (action->objectName() == QLatin1String("bindEmailItem"))
            item = action;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Bind E-mail…"));
    struct Case {
        const char* what;
        bool signedIn;
        QString site;
        QString opens;  // empty: nothing
        bool told;      // an alert says the page is not available
    };
    const std::vector<Case> cases = {
        {"signed out", false, QStringLiteral("https://site.example"), QString(), false},
        {"no site", true, QString(), QString(), true},
        {"an http site is no site", true, QStringLiteral("http://site.example"), QString(), true},
        {"signed in", true, QStringLiteral("https://site.example/"),
         QStringLiteral("https://site.example/emailbind/webindex"), false},
    };
    const auto shownAlert = []() -> QMessageBox* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        return nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        urls->opened.clear();
        f.signedIn = c.signedIn;
        UIManager::setOperatorWebSite(c.site);
        item->trigger();
        EXPECT_EQ(urls->opened, c.opens.isEmpty() ? QStringList() : QStringList{c.opens});
        QMessageBox* alert = shownAlert();
        ASSERT_EQ(alert != nullptr, c.told);
        if (alert != nullptr) {
            EXPECT_EQ(alert->informativeText(),
                      "The e-mail binding page is not available: no operator web site is "
                      "configured.");
            alert->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return shownAlert() == nullptr; }, 2000));
        }
    }
    UIManager::setOperatorWebSite(QString());
    ui::setWorkspace(nullptr);
}

}  // namespace
}  // namespace quenda::app
