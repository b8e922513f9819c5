/*
 * Controls what the chat page may load: allowNextNavigation grants one permit,
 * acceptNavigationRequest spends it, and refused requests are counted.
 */
#include "app/chatpage/ChatWebPage.h"

#include "runtime/log/LogHelper.h"

namespace quenda::app {

ChatWebPage::ChatWebPage(QObject* parent) : QWebEnginePage(parent) {}

bool ChatWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                          bool isMainFrame) {
    // The permit is used up here, so it has to be granted again before each load. A subframe
    // navigation neither passes nor consumes it.
    if (isMainFrame && allowNext_) {
        allowNext_ = false;
        return true;
    }
    ++refused_;
    // Query and fragment stay out of the log.
    QUENDA_LOG(2, "Chat page refused a navigation (type %d, main frame %d) to %s",
               static_cast<int>(type), isMainFrame ? 1 : 0,
               url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment).left(200).toUtf8().constData());
    return false;
}

QWebEnginePage* ChatWebPage::createWindow(WebWindowType) {
    // Null tells the engine that no window was made.
    ++refused_;
    return nullptr;
}

void ChatWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                           const QString& message, int line,
                                           const QString& source) {
    const int logLevel = level == ErrorMessageLevel ? 3 : level == WarningMessageLevel ? 2 : 0;
    QUENDA_LOG(logLevel, "WebView Console: %s (%s:%d)", message.toUtf8().constData(),
               source.toUtf8().constData(), line);
}

}  // namespace quenda::app
