/*
 * Takes over drags, drops, the copy keys and the context menu from the web engine and passes them
 * to handlers set from outside. Events come in two ways, through the view's own overrides and
 * through an event filter on its child widgets, and drags from both ways meet in one routine that
 * accepts, refuses or delivers them. The filter has to sit on the engine's child widgets for this
 * to work, so children are watched at construction and again as they are added or polished.
 */
#include "app/chatpage/ZuWebView.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "runtime/log/LogHelper.h"

namespace quenda::app {

ZuWebView::ZuWebView(QWidget* parent) : QWebEngineView(parent) {
    setAcceptDrops(true);
    // Children made while the base constructor ran did not pass through this class's event(), so
    // they are picked up here.
    watchChildren();
}

std::vector<std::string> ZuWebView::localFiles(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    // Web links are skipped, so a mixed drag yields just its local files, in their order.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

void ZuWebView::watchChildren() {
    for (QObject* child : children()) {
        if (child->isWidgetType())
            child->installEventFilter(this);
    }
}

bool ZuWebView::event(QEvent* event) {
    // The engine makes its render child lazily: watch every child as it comes.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
        auto* added = static_cast<QChildEvent*>(event)->child();
        if (added != nullptr && added->isWidgetType()) {
            // A child can come through both events; removing first keeps the filter installed
            // once.
            added->removeEventFilter(this);
            added->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool ZuWebView::handleDrag(QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!dragDisable_ && !localFiles(drag->mimeData()).empty()) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        // True even for a refused drag: the filter then keeps it from the engine's child.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (dragDisable_) {
            drop->ignore();
            return true;
        }
        QUENDA_LOG(1, "拖拽到WebView:%p", static_cast<void*>(this));
        const auto paths = localFiles(drop->mimeData());
        // A drop whose URLs are all remote passes this test and is accepted, but calls no handler.
        if (paths.empty() && !drop->mimeData()->hasUrls()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (!paths.empty() && dropHandler_)
            dropHandler_(paths, true);
        return true;
    }
    case QEvent::DragLeave:
        return true;
    default:
        return false;
    }
}

bool ZuWebView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this && handleDrag(event))
        return true;
    // The copy keys reach the page's render child; the copy handler takes them.
    if (copyHandler_ && watched != this &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Accepting the ShortcutOverride makes Qt send the keys on as a KeyPress, so the handler
        // runs once, on the second event.
        if (event->type() == QEvent::KeyPress)
            copyHandler_();
        event->accept();
        return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void ZuWebView::contextMenuEvent(QContextMenuEvent* event) {
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!menuBuilder_ || request == nullptr) {
        QWebEngineView::contextMenuEvent(event);
        return;
    }
    QMenu* menu = menuBuilder_(*request);
    lastPageMenu_ = menu;
    if (menu == nullptr)
        return;
    // The menu deletes itself on closing, which also clears the QPointer; popup() returns at once.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ZuWebView::dragEnterEvent(QDragEnterEvent* event) {
    handleDrag(event);
}

void ZuWebView::dragMoveEvent(QDragMoveEvent* event) {
    handleDrag(event);
}

void ZuWebView::dropEvent(QDropEvent* event) {
    handleDrag(event);
}

}  // namespace quenda::app
