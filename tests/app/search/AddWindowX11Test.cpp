// The add window as the application opens it (showAddWindow, through the window registry), on a
// real X server (Xvfb, tests/app/capture/with_xvfb.sh) with Qt's X11 platform: the X window that
// shows first is the add window for as long as it is open. Its service-account page draws
// through the web engine's own surface; a window that gained such a page only after it showed
// was made anew by Qt, so the X window a person (or another program) had found was destroyed and
// another one showed in its place.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineView>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/kernel/WindowRegistry.h"
#include "app/search/AddController.h"
#include "app/search/FindPages.h"
#include "app/search/SearchWindows.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMPerson.h"
#include "tests/app/lists/ListFixtures.h"
#include "tests/platform/ui/QtTestApplication.h"

#include <xcb/xcb.h>

namespace quenda::app {
namespace {

// The web engine runs as root here and without a GPU.
[[maybe_unused]] const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

constexpr int kWait = 10000;

xcb_connection_t* xConnection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Whether the X window exists and is mapped on screen, as the X server answers another client.
bool viewable(WId id) {
    xcb_connection_t* connection = xConnection();
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(id)), nullptr);
    const bool mapped = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return mapped;
}

// The native ids of the first add window shown since it was made: the one it showed with, and
// each one it was given after that.
class NativeIds : public QObject {
  public:
    NativeIds() { qApp->installEventFilter(this); }
    ~NativeIds() override { qApp->removeEventFilter(this); }
    QPointer<QWidget> window;
    std::vector<WId> ids;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !window &&
            dynamic_cast<AddController*>(watched) != nullptr) {
            window = static_cast<QWidget*>(watched);
            ids.push_back(window->internalWinId());
        } else if (event->type() == QEvent::WinIdChange && window && watched == window) {
            ids.push_back(window->internalWinId());
        }
        return false;
    }
};

AddWindowServices services() {
    AddWindowServices s;
    s.isOnline = [] { return true; };
    s.currentUserId = [] { return int64_t{1000}; };
    s.findFriend = [](const std::string& text, uint32_t) -> std::shared_ptr<ZuBMPerson> {
        if (text != "wanderer") {
            return nullptr;
        }
        auto person = test::makePerson(7, "wanderer", 1, 0, 0);
        person->setUserName("wanderer");
        return person;
    };
    s.isMyGroup = [](int64_t) { return false; };
    s.loadGroup = [](int64_t) -> std::shared_ptr<ZuBMGroup> { return nullptr; };
    s.makeAddPersonSheet = [](std::shared_ptr<ZuBMPerson>, QWidget*) -> QDialog* { return nullptr; };
    s.makeJoinGroupWindow = [](std::shared_ptr<ZuBMGroup>) -> QWidget* { return nullptr; };
    s.finish.isOnline = [] { return true; };
    s.publicPage.isOnline = [] { return true; };
    return s;
}

class AddWindowX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(xConnection(), nullptr) << "not on Qt's X11 platform";
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        installSearchWindows();
    }
    void TearDown() override { registry.closeAll(); }
    WindowRegistry registry;
};

// Opened plainly (the "+" menu), with a person to find, and with a group to join (the window of
// a group the user is not in): the window keeps the X window it showed with, which stays on
// screen, with the service-account page and its web view in it.
TEST_F(AddWindowX11, KeepsTheXWindowItShowedWith) {
    const std::vector<AddWindowPreset> presets = {
        AddWindowPreset{},
        AddWindowPreset{"wanderer", {}, false},
        AddWindowPreset{{}, 42, false},
    };
    for (const AddWindowPreset& preset : presets) {
        SCOPED_TRACE("preset person '" + preset.userName + "', group " +
                     std::to_string(preset.groupId.value_or(0)));
        NativeIds watch;
        AddController* window = showAddWindow(registry, preset, services());
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(watch.window.data(), window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWait));
        ASSERT_TRUE(quenda::test::waitForQueuedWork());

        const WId first = watch.ids.front();
        EXPECT_NE(first, WId{0});
        EXPECT_EQ(watch.ids.size(), 1u) << "the add window was given another X window after it showed";
        EXPECT_EQ(window->internalWinId(), first);
        EXPECT_TRUE(viewable(first)) << "the X window the add window showed with is gone";

        // It shows at the size it was made with, the one its page changes start from.
        xcb_connection_t* connection = xConnection();
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
            connection, xcb_get_geometry(connection, static_cast<xcb_window_t>(first)), nullptr);
        ASSERT_NE(geometry, nullptr);
        EXPECT_EQ(QSize(geometry->width, geometry->height), window->size());
        free(geometry);
        if (preset.userName.empty() && !preset.groupId) {
            EXPECT_EQ(window->size(), QSize(460, 200));
            EXPECT_EQ(window->initHeight(), 200);
        }

        // The pages are there, the service account's with its web view.
        EXPECT_EQ(window->addView()->count(), 3);
        ASSERT_NE(window->findPubViewController(), nullptr);
        EXPECT_TRUE(window->isAncestorOf(window->findPubViewController()->webView()));
    }
}

}  // namespace
}  // namespace quenda::app
