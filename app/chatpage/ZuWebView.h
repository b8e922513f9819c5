#pragma once

#include <QPointer>
#include <QWebEngineView>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QMimeData;
class QWebEngineContextMenuRequest;

namespace quenda::app {

// The chat page's web view. Local files dragged onto it are handed to its drop handler (never
// to the page, which would navigate to them); with `dragDisable` set, or for a drag without
// local files, it takes no drop. The web engine's drags reach its render child, so the view
// watches that child.
class ZuWebView : public QWebEngineView {
    Q_OBJECT
  public:
    using DropHandler = std::function<void(const std::vector<std::string>& paths, bool needPrompt)>;

    explicit ZuWebView(QWidget* parent = nullptr);

    bool dragDisable() const { return dragDisable_; }
    void setDragDisable(bool disable) { dragDisable_ = disable; }
    void setDragDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }

    // The local file paths a drag carries (empty: none).
    static std::vector<std::string> localFiles(const QMimeData* data);

    // The page's right-click menu for a request (null: no menu); none set: the engine's menu.
    void setMenuBuilder(std::function<QMenu*(const QWebEngineContextMenuRequest&)> builder) {
        menuBuilder_ = std::move(builder);
    }
    QMenu* lastPageMenu() const { return lastPageMenu_.data(); }
    // Runs in place of the engine's copy when the copy keys are pressed in the page.
    void setCopyHandler(std::function<void()> handler) { copyHandler_ = std::move(handler); }

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // Answers a drag event: true when the view took it.
    bool handleDrag(QEvent* event);
    void watchChildren();

    bool dragDisable_ = false;
    DropHandler dropHandler_;
    std::function<QMenu*(const QWebEngineContextMenuRequest&)> menuBuilder_;
    QPointer<QMenu> lastPageMenu_;
    std::function<void()> copyHandler_;
};

}  // namespace quenda::app
