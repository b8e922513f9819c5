#pragma once

#include <QWebEnginePage>

namespace quenda::app {

// The chat page's web page: it loads only what the application hands it (the one navigation
// after each load request), refuses every other navigation (links, drops, scripts), opens no
// windows and hands the page's console to the log.
class ChatWebPage : public QWebEnginePage {
    Q_OBJECT
  public:
    explicit ChatWebPage(QObject* parent = nullptr);
    // The next main-frame navigation is the application's own load.
    void allowNextNavigation() { allowNext_ = true; }
    int refusedNavigations() const { return refused_; }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

  private:
    bool allowNext_ = false;
    int refused_ = 0;
};

}  // namespace quenda::app
