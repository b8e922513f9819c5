#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string_view>

namespace quenda::app {

// A window that draws its own chrome and takes part in the chrome hooks: it may decide the look
// of title buttons and the title-bar height of frames.
class IHookWindow {
  public:
    virtual ~IHookWindow() = default;
    // The look ("pressed", "rollover" or "normal") that the title button is to draw, or nothing
    // when the button is not one of this window's.
    virtual std::optional<std::string_view> coreUIState(const QWidget* button) const = 0;
    // The title-bar height to use for the frame, given the height the toolkit would use.
    virtual double titlebarHeight(const QWidget* frame, double defaultHeight) const = 0;
    virtual bool isHover() const = 0;
    virtual void setIsHover(bool hover) = 0;
    // The window itself, so the registry can hold it weakly.
    virtual QWidget* hookWidget() = 0;
};

// The one registry of the windows that take part. It holds them weakly: a window that is
// deleted without unregistering drops out by itself. Windows are asked in the order in which
// they registered. Main thread only.
class HookWindowManager {
  public:
    static HookWindowManager& shareInstance();

    // A second registration of the same window changes nothing.
    void registerWindow(IHookWindow* window);
    void unregisterWindow(IHookWindow* window);

    // The first answer that differs from `defaultHeight` (a NaN answer counts as different);
    // `defaultHeight` when no window is registered or every window answered it.
    double titlebarHeight(const QWidget* frame, double defaultHeight) const;
    // The first window's non-empty look for the button; nothing when no window answers, and the
    // button then draws its own look.
    std::optional<std::string_view> coreUIState(const QWidget* button) const;

    size_t registeredCount() const;

  private:
    struct Entry {
        QPointer<QWidget> widget;
        IHookWindow* window;
    };
    QList<Entry> snapshot() const;

    mutable QList<Entry> windows_;
};

}  // namespace quenda::app
