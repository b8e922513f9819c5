#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace quenda::test {

// Takes the desktop's links of the schemes for the test's life, so what the application would
// open in a browser is recorded instead.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    explicit UrlRecorder(const QStringList& schemes) : schemes_(schemes) {
        for (const QString& scheme : schemes_) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~UrlRecorder() override {
        for (const QString& scheme : schemes_) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }
    QList<QUrl> urls;

  public slots:
    void open(const QUrl& url) { urls << url; }

  private:
    QStringList schemes_;
};

}  // namespace quenda::test
