#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QWidget;

namespace quenda::app {

// A window the registry keeps: its controller, which owns or makes the window.
class IWindowController {
  public:
    virtual ~IWindowController() = default;
    // The window (null when the controller has none to show).
    virtual QWidget* window() = 0;
};

// The kinds of window the shell knows.
namespace WindowKinds {
inline constexpr const char* kSignIn = "signIn";
inline constexpr const char* kMainChat = "mainChat";
}  // namespace WindowKinds

// How a kind of window is made and whether it belongs to the signed-in user (closed at the
// sign-out) or lives as long as the application.
struct WindowKind {
    bool closesAtSignOut = true;
    // Makes the window for a key (null: none can be made now).
    std::function<std::unique_ptr<IWindowController>(const std::string& key)> make;
};

// The window families plug their kinds in with an install function before the shell loads its
// UI manager (installSignInWindows is one). Registering a kind again replaces it; an empty
// `make` removes it. Any thread.
void registerWindowKind(const std::string& kind, WindowKind how);
std::optional<WindowKind> windowKind(const std::string& kind);

// The open windows of the application: one per (kind, key). Main thread only.
class WindowRegistry {
  public:
    WindowRegistry() = default;
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // The controller of (kind, key), made if there is none yet; null when the kind is not
    // registered or made nothing. Nothing is shown.
    IWindowController* open(const std::string& kind, const std::string& key = {});
    // Opens (kind, key) and brings its window to the front; an open one is raised, not made
    // again. Answers the window, or null.
    QWidget* show(const std::string& kind, const std::string& key = {});
    // The controller of (kind, key) if it exists, or null.
    IWindowController* find(const std::string& kind, const std::string& key = {}) const;
    template <class T>
    T* find(const std::string& kind, const std::string& key = {}) const {
        return dynamic_cast<T*>(find(kind, key));
    }
    // At the sign-out: closes and drops the windows of the kinds that belong to the user.
    void closeUserWindows();
    // Closes and drops every window.
    void closeAll();
    size_t size() const { return windows_.size(); }

  private:
    std::map<std::pair<std::string, std::string>, std::unique_ptr<IWindowController>> windows_;
};

}  // namespace quenda::app
