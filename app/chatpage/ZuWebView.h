#pragma once

#include <QPointer>
#include <QWebEngineView>
#include <functional>

class QMenu;
class QWebEngineContextMenuRequest;

namespace quenda::app {

// The chat page's web view. Dropped files do not reach the page (the page never navigates to
// them).
class ZuWebView : public QWebEngineView {
    Q_OBJECT
  public:
    explicit ZuWebView(QWidget* parent = nullptr);

    // The page's right-click menu for a request (null: no menu); none set: the engine's menu.
    void setMenuBuilder(std::function<QMenu*(const QWebEngineContextMenuRequest&)> builder) {
        menuBuilder_ = std::move(builder);
    }
    QMenu* lastPageMenu() const { return lastPageMenu_.data(); }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    std::function<QMenu*(const QWebEngineContextMenuRequest&)> menuBuilder_;
    QPointer<QMenu> lastPageMenu_;
};

}  // namespace quenda::app
