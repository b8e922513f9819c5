#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QUrl;

namespace quenda::ui {

// What the application asks of the desktop: open a link, open a file with its application,
// show a file in the file manager, start a new instance of itself. Behind an interface so that
// the rules around it can be tested without a desktop session.
class IWorkspace {
  public:
    virtual ~IWorkspace() = default;
    // Hands a URL to the desktop's handler of its scheme; false when nothing took it.
    virtual bool openURL(const QUrl& url) = 0;
    // Opens a local file with the application the desktop assigns to its type.
    virtual bool openFile(const QString& path) = 0;
    // Shows the file selected in the file manager (or at least its folder).
    virtual bool revealInFileManager(const QString& path) = 0;
    // Starts a new instance of the application; the caller then terminates this one.
    virtual bool relaunch() = 0;
};

// The desktop's own services: QDesktopServices for links, the freedesktop FileManager1
// interface over D-Bus for revealing files (the folder is opened when no file manager answers).
class DesktopWorkspace : public IWorkspace {
  public:
    // `fileManagerService` is the D-Bus name asked to show files (tests name one that is absent).
    explicit DesktopWorkspace(
        QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1"))
        : fileManagerService_(std::move(fileManagerService)) {}

    bool openURL(const QUrl& url) override;
    // Only a document of a listed type is opened; any other file is revealed instead, and the
    // answer is false.
    bool openFile(const QString& path) override;
    bool revealInFileManager(const QString& path) override;
    bool relaunch() override;

    // True for a file that may be opened with its application: not marked executable, named as
    // a document, picture, sound or video of a listed type, and its content does not say
    // otherwise (a program named "report.pdf" is no document).
    static bool isOpenableDocument(const QString& path);

  private:
    QString fileManagerService_;
};

// The workspace that the application uses (a DesktopWorkspace unless replaced).
IWorkspace& workspace();
void setWorkspace(std::shared_ptr<IWorkspace> workspace);

// The schemes that are the application's own (links of its own kinds); "zu" and "korva" by
// default.
QStringList ownURLSchemes();
void setOwnURLSchemes(const QStringList& schemes);

// What a link may do: http, https, mailto and the application's own schemes are opened by
// their handlers; a local file is revealed in the file manager, never opened or run; any other
// scheme is refused.
enum class LinkAction { Open, Reveal, Refuse };
LinkAction linkActionForURL(const QUrl& url);

}  // namespace quenda::ui
