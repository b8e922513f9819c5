#pragma once

#include <QWebEngineView>

namespace quenda::app {

// The chat page's web view. Dropped files do not reach the page (the page never navigates to
// them).
class ZuWebView : public QWebEngineView {
    Q_OBJECT
  public:
    explicit ZuWebView(QWidget* parent = nullptr);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace quenda::app
