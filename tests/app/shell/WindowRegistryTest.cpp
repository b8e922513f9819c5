/*
 * Checks that a registry makes one window per kind and key, reuses it on later shows, and drops
 * only the user's windows at sign-out. Kinds are registered globally with a factory and a flag for
 * closing at sign-out; the factories here count what they make, which tells a reused window from a
 * rebuilt one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <map>
#include <string>

#include "app/kernel/WindowRegistry.h"

namespace quenda::app {
namespace {

// Counts what was made, names each window after its key.
struct Made {
    // Keyed by "kind/key", so a window with an empty key counts under "about/".
    std::map<std::string, int> count;
};

// Holds its widget by value: the pointer from window() dies with the controller.
class TestWindow : public IWindowController {
  public:
    explicit TestWindow(const std::string& key) {
        window_.setObjectName(QString::fromStdString(key));
    }
    QWidget* window() override { return &window_; }

  private:
    QWidget window_;
};

// The factory keeps a reference to `made`, which must outlive the registration, but its own copy
// of `kind`.
WindowKind kindOf(Made& made, const std::string& kind, bool closesAtSignOut) {
    return {closesAtSignOut, [&made, kind](const std::string& key) {
                ++made.count[kind + "/" + key];
                return std::make_unique<TestWindow>(key);
            }};
}

class WindowRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registerWindowKind("profile", kindOf(made, "profile", true));
        registerWindowKind("about", kindOf(made, "about", false));
    }
    void TearDown() override {
        // Registrations outlast the fixture, so the factories that refer to `made` are replaced
        // before it is destroyed.
        registerWindowKind("profile", {});
        registerWindowKind("about", {});
    }
    Made made;
};

TEST_F(WindowRegistryTest, OneWindowPerKindAndKeyRaisedWhenShownAgain) {
    WindowRegistry registry;
    struct Step {
        const char* kind;
        const char* key;
        int madeOfThat;  // how many windows of (kind, key) were made after the step
    };
    const Step steps[] = {
        {"profile", "10002", 1}, {"profile", "10002", 1}, {"profile", "10003", 1},
        {"about", "", 1},        {"about", "", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.kind) + "/" + s.key);
        QWidget* window = registry.show(s.kind, s.key);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->objectName().toStdString(), s.key);
        EXPECT_EQ(made.count[std::string(s.kind) + "/" + s.key], s.madeOfThat);
    }
    // Five shows name three distinct pairs.
    EXPECT_EQ(registry.size(), 3u);
    // A window hidden by the user comes back on show, the same one.
    QWidget* first = registry.find("profile", "10002")->window();
    first->hide();
    EXPECT_EQ(registry.show("profile", "10002"), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(registry.show("unknown"), nullptr);
}

TEST_F(WindowRegistryTest, TheSignOutClosesTheUsersWindowsAndKeepsTheApplications) {
    WindowRegistry registry;
    registry.show("profile", "10002");
    registry.show("profile", "10003");
    QWidget* about = registry.show("about");
    registry.closeUserWindows();
    EXPECT_EQ(registry.find("profile", "10002"), nullptr);
    EXPECT_EQ(registry.find("profile", "10003"), nullptr);
    ASSERT_NE(registry.find("about"), nullptr);
    // The same pointer shows that the window was kept, not closed and made again.
    EXPECT_EQ(registry.find("about")->window(), about);
    EXPECT_TRUE(about->isVisible());
    // Shown again after the next sign-in, a user's window is a new one.
    registry.show("profile", "10002");
    // One was made before the sign-out and one after it.
    EXPECT_EQ(made.count["profile/10002"], 2);
    // Unlike the sign-out, this also removes "about", whose flag is false.
    registry.closeAll();
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace quenda::app
