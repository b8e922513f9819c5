// Files dropped on the chat page or handed over by the compose area: checked (sign-in, count,
// kind, emptiness, size, in use), confirmed outside person chats, and sent as upload bubbles.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "app/chatpage/ChatPageKeyText.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/CloudFileRequest.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/StringFormat.h"

namespace quenda::app {
namespace {

// Only the last path component reaches the text: for "/home/a/report.pdf" the message names
// "report.pdf".
std::string withName(const char* key, const std::string& path) {
    const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    return ui::localizedFormat(QString::fromUtf8(key), {name}).toStdString();
}

// The defaults describe a path whose attributes could not be read: filesDrop refuses it as
// unreadable, and sendCheckedFiles skips it because regular stays false.
struct FileFacts {
    bool readable = false;  // its attributes could be read
    bool folder = false;
    bool regular = false;
    uint64_t size = 0;
};

FileFacts factsOf(const std::string& path) {
    FileFacts facts;
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as a folder and a dangling link as
    // unreadable.
    if (::stat(path.c_str(), &info) != 0)
        return facts;
    facts.readable = true;
    facts.folder = S_ISDIR(info.st_mode);
    facts.regular = S_ISREG(info.st_mode);
    facts.size = static_cast<uint64_t>(info.st_size);
    return facts;
}

// A file that cannot be opened for reading is in use (this system has no "busy" flag).
bool inUse(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting, as it would on a FIFO that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

}  // namespace

// Group and topic chats take their limit from the session, everything else gets kLargestFile.
// Without a session the limit is 0, which makes every non-empty file too large.
uint64_t V2ChatMessageViewController::fileSizeLimit() const {
    const ZUBMChatType type = context_ ? context_->chatType : ZUBMChatType::None;
    if (type == ZUBMChatType::Group || type == ZUBMChatType::Topic)
        return context_->services ? context_->services->groupMaxFileSize() : 0;
    return kLargestFile;
}

void V2ChatMessageViewController::setDragDropFileEnable(bool enabled) {
    if (view_)
        view_->setDragDisable(!enabled);
}

// The checks here judge the drop as a whole: the first one that fails ends it before anything is
// sent. With several files, size and in-use are left to sendCheckedFiles, which drops only the
// file concerned.
void V2ChatMessageViewController::filesDrop(const std::vector<std::string>& paths,
                                            bool needPrompt) {
    auto services = context_ ? context_->services : nullptr;
    if (!services)
        return;
    if (!services->isOnline()) {
        services->addOnetimeMessage(localized("v2ChatEditorViewController_OfflineSendFileTip"), 0);
        return;
    }
    std::string list;
    for (const auto& path : paths)
        list += (list.empty() ? "" : ", ") + path;
    QUENDA_LOG(1, "拖拽文件:%s", list.c_str());
    // A drop of exactly kMaxFilesPerDrop files still passes.
    if (paths.size() > kMaxFilesPerDrop) {
        services->addOnetimeMessage(localized("v2ChatMessageViewController_MaxSendFileTip"), 0);
        return;
    }
    // One folder or empty file refuses the whole drop: of three files with the second empty, none
    // is sent. The folder test comes first so that a folder reported with size 0 still gets the
    // folder message.
    for (const auto& path : paths) {
        const FileFacts facts = factsOf(path);
        if (facts.folder) {
            services->addOnetimeMessage(localized("v2ChatMessageViewController_CannotSendFolder"), 0);
            return;
        }
        if (!facts.readable || facts.size == 0) {
            services->addOnetimeMessage(localized("v2ChatMessageViewController_CannotSendNullFile"),
                                        0);
            return;
        }
    }
    const uint64_t limit = fileSizeLimit();
    // A single file is checked before the prompt, so the user is not asked to confirm a file that
    // would then be refused.
    if (paths.size() == 1) {
        const FileFacts facts = factsOf(paths.front());
        if (!facts.regular)
            return;
        if (facts.size > limit) {
            services->addOnetimeMessage(
                withName("v2ChatMessageViewController_CannotSendLargeFile", paths.front()), 0);
            return;
        }
        if (inUse(paths.front())) {
            services->addOnetimeMessage(
                withName("v2ChatMessageViewController_FileOccupied", paths.front()), 0);
            return;
        }
    }
    // context_ cannot be null here, because services was obtained through it.
    if (needPrompt && context_->chatType != ZUBMChatType::Person) {
        // Window-modal with a continuation: no nested event loop, and a chat closed or changed
        // meanwhile sends nothing.
        ui::AlertTexts texts;
        const std::string peer =
            context_->target ? context_->target->displayName().value_or(std::string()) : std::string();
        texts.message = ui::localizedFormat(QStringLiteral("v2ChatMessageViewController_FileSendTo"),
                                            {QString::fromStdString(peer)});
        texts.defaultButton = ui::localized(QStringLiteral("global_OK"));
        texts.alternateButton = ui::localized(QStringLiteral("global_Cancel"));
        QPointer<V2ChatMessageViewController> weak(this);
        // Holding the shared pointer keeps this context alive while the sheet is open, so no later
        // context can have the same address and pass the comparison in the callback.
        auto context = context_;
        QWidget* window = view_ ? view_->window() : nullptr;
        QMessageBox* box = ui::Alert::beginSheet(texts, window, [weak, context, paths](int code) {
            if (!weak || weak->context_ != context || code != ui::kAlertDefaultReturn)
                return;
            weak->sendCheckedFiles(paths);
        });
        if (box != nullptr)
            box->setWindowTitle(ui::localized(QStringLiteral("global_Tip")));
        return;
    }
    sendCheckedFiles(paths);
}

// Each file is judged alone: one that fails is skipped and the rest still go out, in the order of
// paths.
void V2ChatMessageViewController::sendCheckedFiles(const std::vector<std::string>& paths) {
    auto services = context_ ? context_->services : nullptr;
    auto files = services ? services->cloudFileManager() : nullptr;
    if (!services || !files || !files->env())
        return;
    const uint64_t limit = fileSizeLimit();
    for (const auto& path : paths) {
        // The attributes are read again because the file may have changed or vanished while the
        // sheet was open; a vanished one is skipped without a message.
        const FileFacts facts = factsOf(path);
        if (!facts.regular)
            continue;
        if (facts.size > limit) {
            services->addOnetimeMessage(
                withName("v2ChatMessageViewController_CannotSendLargeFile", path), 0);
            continue;
        }
        if (inUse(path)) {
            services->addOnetimeMessage(withName("v2ChatMessageViewController_FileOccupied", path),
                                        0);
            continue;
        }
        auto record = std::make_shared<UploadFileRequest>(
            UploadFileRequest::initWithFilePath(path, *files->env()));
        addFileToUpload(record);
    }
}

// The page and the cache get the same entry. The cache copy matters because a history answer
// redraws the page from the cache, keeping uploads still running; without it the bubble would
// disappear then.
void V2ChatMessageViewController::addFileToUpload(const std::shared_ptr<UploadFileRequest>& record) {
    if (!record)
        return;
    auto entry = MessageUIObj::withFileToUpload(record, record->s_basemsgid, record->sendTime);
    addMessageUIObj(entry, true);
    insertFileElementToCache(entry, cache());
}

}  // namespace quenda::app
