#pragma once

// The text a chat window's page shows, read from the real page.

#include <QString>
#include <QWebEngineView>

#include "app/chat/V2ChatWindowController.h"
#include "tests/app/toolkit/WebPageWaits.h"

namespace quenda::test {

// The text of the chat page of `window` (empty while it has no page or the page does not
// answer in time).
inline QString chatPageText(app::V2ChatWindowController& window) {
    auto* view = window.chatViewController()
                     .chatMessageViewController()
                     .view()
                     ->findChild<QWebEngineView*>();
    if (!view)
        return {};
    return scriptValue(view->page(), QStringLiteral("document.body ? document.body.textContent : ''"))
        .value_or(QVariant())
        .toString();
}

}  // namespace quenda::test
