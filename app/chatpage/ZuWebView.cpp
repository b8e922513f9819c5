#include "app/chatpage/ZuWebView.h"

#include <QDragEnterEvent>
#include <QDropEvent>

namespace quenda::app {

ZuWebView::ZuWebView(QWidget* parent) : QWebEngineView(parent) {
    setAcceptDrops(false);
}

void ZuWebView::dragEnterEvent(QDragEnterEvent* event) {
    event->ignore();
}

void ZuWebView::dropEvent(QDropEvent* event) {
    event->ignore();
}

}  // namespace quenda::app
