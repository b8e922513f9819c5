#pragma once

#include <QWidget>
#include <functional>

namespace quenda::app {

// Shows one child of a container at a time; the container's child widgets are the pages, in
// their order.
class SwitchViewManager {
  public:
    explicit SwitchViewManager(QWidget* container) : containerView(container) {}

    // Shows the page that is `view` and hides the others; a view that is no page hides them all
    // and leaves indexCur alone.
    void switchToView(QWidget* view);
    // Hides (flag) the current page and shows the page at index; null for an index past the
    // pages, and nothing changes then.
    QWidget* show(bool flag, size_t index);
    // Shows the page after the current one, wrapping to the first, and hands it to `block`.
    void showNext(const std::function<void(QWidget*)>& block);
    QWidget* currentView() const;

    QWidget* containerView;
    size_t indexCur = 0;

  private:
    QList<QWidget*> pages() const;
};

}  // namespace quenda::app
