#pragma once

// The text a chat window's page shows, read from the real page.

#include <QString>
#include <QWebEngineView>

#include "app/chat/V2ChatWindowController.h"
#include "tests/app/toolkit/WebPageWaits.h"

namespace quenda::test {

inline const QString kChatPageTextScript =
    QStringLiteral("document.body ? document.body.textContent : ''");

// The web view of the chat page of `window`; null while it has none.
inline QWebEngineView* chatPageView(app::V2ChatWindowController& window) {
    return window.chatViewController()
        .chatMessageViewController()
        .view()
        ->findChild<QWebEngineView*>();
}

// The text of the chat page of `window` (empty while it has no page or the page does not
// answer in time).
inline QString chatPageText(app::V2ChatWindowController& window) {
    auto* view = chatPageView(window);
    if (!view)
        return {};
    return scriptValue(view->page(), kChatPageTextScript).value_or(QVariant()).toString();
}

}  // namespace quenda::test
