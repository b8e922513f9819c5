/*
 * Builds the Files pane: two tab buttons over a stacked widget that holds the shared-file list and
 * the transfer list, plus an upload button. Both child controllers get the same file manager and
 * call back into this object as their delegate, so a finished transfer can refresh the list or
 * raise the red point. Selected tab and red point are written to a per-chat cache on a tab switch
 * and read back by openFileTabPanel, which expects setContext to have been called first. Uploads
 * run from the button through the file chooser to uploadFiles, which starts what fits and leaves
 * the rest waiting for the transfer controller.
 */
#include "app/cloudfiles/V2ChatFileTabViewController.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/cloudfiles/CloudFileChat.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/cloudfiles/V2ChatFileTransViewController.h"
#include "app/pagekit/WebViewEx.h"
#include "platform/ui/StringFormat.h"
#include "platform/ui/StringTable.h"
#include "runtime/files/Environment.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The button is checkable but belongs to no exclusive group: a click on the checked tab would
// uncheck it, so the two switch methods set both buttons explicitly.
QToolButton* tabButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { padding: 4px 10px; border: none; color: #666; }"
        "QToolButton:checked { color: #1191fe; border-bottom: 2px solid #1191fe; }"
        "QToolButton:hover { color: #1191fe; }"));
    return button;
}

}  // namespace

V2ChatFileTabViewController::V2ChatFileTabViewController(std::shared_ptr<CloudFileManager> files,
                                                         std::shared_ptr<ChatManager> chats,
                                                         Links links, QWidget* parent)
    : files_(std::move(files)), chats_(std::move(chats)), links_(std::move(links)) {
    view_ = new QWidget(parent);
    view_->setObjectName(QStringLiteral("fileTabView"));
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(view_);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(6, 4, 6, 0);
    fileListButton_ = tabButton(
        bar, "fileListButton", ui::localized(QStringLiteral("v2ChatFileTabViewController_FileList")));
    fileTransButton_ = tabButton(
        bar, "fileTransButton", ui::localized(QStringLiteral("v2ChatFileTabViewController_FileTrans")));
    uploadButton_ = new QToolButton(bar);
    uploadButton_->setObjectName(QStringLiteral("fileUploadButton"));
    uploadButton_->setText(ui::localized(QStringLiteral("v2ChatFileTabViewController_Upload")));
    barLayout->addWidget(fileListButton_);
    barLayout->addWidget(fileTransButton_);
    barLayout->addStretch(1);
    barLayout->addWidget(uploadButton_);
    layout->addWidget(bar);
    redPoint_ = new QLabel(fileTransButton_);
    redPoint_->setObjectName(QStringLiteral("fileTabRedPoint"));
    redPoint_->setFixedSize(8, 8);
    redPoint_->setStyleSheet(QStringLiteral("background: #f04134; border-radius: 4px;"));
    redPoint_->hide();
    fileTabView_ = new QStackedWidget(view_);
    layout->addWidget(fileTabView_, 1);

    if (!links_.list.fileTabShown) {
        // The default must be in place before links_.list is handed to the list controller below.
        // It holds a QPointer rather than this, so it answers false once the view is destroyed.
        QPointer<QWidget> guard = view_;
        links_.list.fileTabShown = [guard] { return guard && guard->isVisible(); };
    }
    fileListViewController_ =
        std::make_unique<V2ChatFileListViewController>(files_, links_.list, fileTabView_);
    fileListViewController_->setDelegate(this);
    fileTransViewController_ =
        std::make_unique<V2ChatFileTransViewController>(files_, chats_, fileTabView_);
    fileTransViewController_->setDelegate(this);
    // The order of these two calls fixes the indexes: 0 is the list and 1 the transfers, which the
    // switch methods, selectedTab and Entry::tabSel rely on.
    fileTabView_->addWidget(fileListViewController_->view());
    fileTabView_->addWidget(fileTransViewController_->view());

    QObject::connect(fileListButton_, &QToolButton::clicked, view_, [this] { switchToFileListTab(); });
    QObject::connect(fileTransButton_, &QToolButton::clicked, view_,
                     [this] { switchToFileTransTab(); });
    QObject::connect(uploadButton_, &QToolButton::clicked, view_, [this] { onFileUploadClick(); });
    fileListButton_->setChecked(true);
}

// The file chooser's answer keeps only a weak reference to alive_, so an answer that comes after
// this object is gone is dropped.
V2ChatFileTabViewController::~V2ChatFileTabViewController() {
    *alive_ = false;
}

bool V2ChatFileTabViewController::canOpenFileListPanel(const ChatUIContextPtr& context) {
    return V2ChatFileTransViewController::canOpenFileListPanel(context);
}

void V2ChatFileTabViewController::setContext(const ChatUIContextPtr& context) {
    // An unsupported or null chat leaves the previous one in place. For a new chat both children
    // are switched together, but tabs and red point still show the old state until
    // openFileTabPanel runs.
    if (!canOpenFileListPanel(context) || (context_ && context_->isEqualContext(context.get())))
        return;
    context_ = context;
    fileListViewController_->setContext(context);
    fileTransViewController_->setContext(context);
}

void V2ChatFileTabViewController::openFileTabPanel() {
    if (auto entry = getContextInfoFromCache(context_)) {
        // The point is restored before the tab is chosen, because switchToFileListTab writes the
        // point's current state back to the cache. For an entry of tab 0 with a red point, the
        // point is shown, the list is selected and the same entry is stored again; in the other
        // order the old chat's point would be saved.
        redPoint_->setVisible(entry->redPoint);
        if (entry->tabSel != 0)
            switchToFileTransTab();
        else
            switchToFileListTab();
    } else {
        redPoint_->hide();
        switchToFileListTab();
    }
    refreshFileListPanel();
    refreshFileTransPanel();
}

void V2ChatFileTabViewController::switchToFileListTab() {
    fileListButton_->setChecked(true);
    fileTransButton_->setChecked(false);
    fileTabView_->setCurrentIndex(0);
    // isHidden tells whether the point itself was hidden, whereas isVisible would also be false
    // while the pane around it is not on screen, and the mark would be lost from the cache.
    cacheContextInfo(0, !redPoint_->isHidden(), context_);
}

void V2ChatFileTabViewController::switchToFileTransTab() {
    fileListButton_->setChecked(false);
    fileTransButton_->setChecked(true);
    fileTabView_->setCurrentIndex(1);
    // Looking at the transfers counts as having seen the finished download, so the point is
    // cleared both on the button and in the cache.
    redPoint_->hide();
    cacheContextInfo(1, false, context_);
}

void V2ChatFileTabViewController::refreshFileListPanel() {
    LogHelper::logWithLevel(1, "refresh FileList Panel");
    fileListViewController_->refreshFileListPanel();
}

void V2ChatFileTabViewController::refreshFileTransPanel() {
    LogHelper::logWithLevel(1, "refresh FileTrans Panel");
    fileTransViewController_->refreshFileTransPanel();
}

void V2ChatFileTabViewController::addRedPointForContext(const ChatUIContextPtr& context) {
    if (context && context == context_) {
        // The position is worked out anew because the button's width comes from the layout. At a
        // width of 80 the point sits at x 70 and, being 8 wide, ends 2 pixels before the right
        // edge.
        redPoint_->move(fileTransButton_->width() - 10, 2);
        redPoint_->show();
        redPoint_->raise();
    }
    // A chat that is not on show gets its mark here alone; it appears when openFileTabPanel next
    // reads the entry, which then opens on the file list.
    cacheContextInfo(0, true, context);
}

void V2ChatFileTabViewController::updateTasks(const std::string& cPath,
                                              const std::string& fileName) {
    fileListViewController_->updateTasks(cPath, fileName);
}

void V2ChatFileTabViewController::cacheContextInfo(int tabSel, bool redPoint,
                                                   const ChatUIContextPtr& context) {
    if (context)
        contextInfoDict_[context->uid()] = Entry{tabSel, redPoint};
}

std::optional<V2ChatFileTabViewController::Entry>
V2ChatFileTabViewController::getContextInfoFromCache(const ChatUIContextPtr& context) const {
    if (!context)
        return std::nullopt;
    auto it = contextInfoDict_.find(context->uid());
    if (it == contextInfoDict_.end())
        return std::nullopt;
    return it->second;
}

int V2ChatFileTabViewController::selectedTab() const {
    return fileTabView_->currentIndex();
}

bool V2ChatFileTabViewController::redPointShown() const {
    return !redPoint_->isHidden();
}

// Waiting uploads are not counted, only those transferring now; without a manager or a chat the
// count is 0.
int64_t V2ChatFileTabViewController::getUploadingFilesCount() const {
    int64_t count = 0;
    if (files_ && context_)
        for (const auto& r : files_->getCloudFileRequestListByContext(cloudFileChatOf(context_)))
            if (dynamic_cast<const UploadCloudFileRequest*>(r.get()) != nullptr &&
                r->status() == kCloudFileTransferring)
                ++count;
    return count;
}

// A line in the chat, through the transfers' link to the chats (the chat manager in the
// application).
void V2ChatFileTabViewController::line(const QString& text, const ChatUIContextPtr& chat) {
    if (files_ && files_->env() && files_->env()->chats && chat)
        files_->env()->chats->addOnetimeMessage(text.toStdString(), 0, cloudFileChatOf(chat));
}

void V2ChatFileTabViewController::onFileUploadClick() {
    auto core = chats_ ? chats_->core() : nullptr;
    // The link decides when it is set; otherwise the chat core is asked, and having no core counts
    // as offline.
    const bool online = links_.list.isOnLine ? links_.list.isOnLine() : core && core->isOnLine();
    if (!online) {
        line(ui::localized(QStringLiteral("v2ChatFileTabViewController_OfflineUpload")), context_);
        return;
    }
    // The chat is fixed at the click, so the files go to it even if the user moves to another chat
    // while the chooser is open.
    const ChatUIContextPtr chat = context_;
    std::weak_ptr<bool> alive = alive_;
    auto done = [this, alive, chat](QStringList paths) {
        if (alive.expired() || paths.isEmpty())
            return;
        // The answer may run inside a Qt slot, and an exception must not travel through Qt's event
        // loop.
        try {
            uploadFiles(paths, chat);
        } catch (const std::exception& e) {
            LogHelper::logWithLevel(3, "BlockOperationException", e.what());
        }
    };
    if (links_.chooseFiles) {
        links_.chooseFiles(done);
        return;
    }
    auto* dialog = new QFileDialog(view_->window());
    // The dialog is opened without blocking and deletes itself on close. Cancelling emits no
    // filesSelected, so nothing further happens.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [done](const QStringList& files) mutable { done(files); });
    dialog->open();
}

void V2ChatFileTabViewController::uploadFiles(const QStringList& paths,
                                              const ChatUIContextPtr& chat) {
    if (!files_ || !chat)
        return;
    // The whole batch is refused, not cut down: with 11 paths nothing is uploaded.
    if (paths.size() > kMaxFilesPerUpload) {
        line(ui::localized(QStringLiteral("v2ChatFileTabViewController_TooManyFiles")).arg(kMaxFilesPerUpload), chat);
        return;
    }
    const bool groupLike =
        chat->chatType() == ZUBMChatType::Group || chat->chatType() == ZUBMChatType::Topic;
    std::vector<std::shared_ptr<CloudFileRequest>> started;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        struct stat attributes {};
        // lstat does not follow symbolic links, so a link is judged as itself and falls out at the
        // regular-file test below without a message.
        const bool read = ::lstat(path.toLocal8Bit().constData(), &attributes) == 0;
        if (read && S_ISDIR(attributes.st_mode)) {
            line(ui::localized(QStringLiteral("v2ChatMessageViewController_CannotSendFolder")), chat);
            // Files earlier in the batch stay queued or started. For a.txt, a folder and b.txt,
            // a.txt is uploaded and b.txt is never reached.
            return;
        }
        // A path whose attributes cannot be read, such as a file deleted since it was chosen, is
        // handled like an empty one.
        if (!read || attributes.st_size == 0) {
            line(ui::localized(QStringLiteral("v2ChatMessageViewController_CannotSendNullFile")),
                 chat);
            return;
        }
        if (!S_ISREG(attributes.st_mode))
            continue;
        const uint64_t limit = groupLike && links_.groupMaxFileSize
                                   ? static_cast<uint64_t>(links_.groupMaxFileSize())
                                   : kPersonMaxFileSize;
        // A file of exactly the limit passes: for a person chat 4000000000 bytes are accepted and
        // 4000000001 refused, and the batch goes on with the next file.
        if (static_cast<uint64_t>(attributes.st_size) > limit) {
            line(ui::localizedFormat(QStringLiteral("v2ChatMessageViewController_CannotSendLargeFile"),
                                     {name}),
                 chat);
            continue;
        }
        // No busy flag here: a file that cannot be opened for reading is "in use".
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            line(ui::localizedFormat(QStringLiteral("v2ChatMessageViewController_FileOccupied"),
                                     {name}),
                 chat);
            continue;
        }
        probe.close();
        auto request = files_->buildUploadFileRequestWithFilePath(path.toStdString(),
                                                                  cloudFileChatOf(chat));
        if (!request)
            continue;
        // Running: those transferring, and those this batch started that have not begun yet.
        int64_t running = 0;
        for (const auto& r : files_->getCloudFileRequestListByContext(cloudFileChatOf(chat))) {
            if (dynamic_cast<const UploadCloudFileRequest*>(r.get()) == nullptr)
                continue;
            // A request just started may still report waiting, so status alone would let too many
            // through. With three files and nothing running, the first sees 0 and starts, the
            // second sees 1 and starts, and the third sees 2 and stays waiting until the transfer
            // controller starts it when another upload ends.
            const bool ours = std::find(started.begin(), started.end(), r) != started.end();
            if (r->status() == kCloudFileTransferring ||
                (ours && r->status() == kCloudFileWaiting))
                ++running;
        }
        if (running < 2 && request->status() == kCloudFileWaiting) {
            files_->startRequest(request);
            started.push_back(request);
        }
        // Stored even when the user has moved to another chat, so that this one opens on its
        // transfers next time; the visible tab changes only if the chat is still the current one.
        cacheContextInfo(1, false, chat);
        if (context_ && context_->isEqualContext(chat.get())) {
            switchToFileTransTab();
            refreshFileTransPanel();
        }
    }
}

}  // namespace quenda::app
