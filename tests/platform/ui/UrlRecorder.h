#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace quenda::test {

// Records the URLs that the desktop was asked to open, per scheme, in place of a browser or a
// file manager: Qt hands QDesktopServices::openUrl to it for the test's life.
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
    void open(const QUrl& url) { urls.append(url); }

  private:
    QStringList schemes_;
};

}  // namespace quenda::test
