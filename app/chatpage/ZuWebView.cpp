#include "app/chatpage/ZuWebView.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QDropEvent>

namespace quenda::app {

ZuWebView::ZuWebView(QWidget* parent) : QWebEngineView(parent) {
    setAcceptDrops(false);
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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ZuWebView::dragEnterEvent(QDragEnterEvent* event) {
    event->ignore();
}

void ZuWebView::dropEvent(QDropEvent* event) {
    event->ignore();
}

}  // namespace quenda::app
