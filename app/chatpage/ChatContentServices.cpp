#include "app/chatpage/ChatContentServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QString>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatUIContext.h"
#include "app/shell/AppDefaults.h"
#include "app/shell/FileMangeHelper.h"
#include "app/shell/SessionServices.h"
#include "model/entity/IConversationMessage.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/media/MediaManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/message/ZuBMMessage.h"
#include "model/session/BizFacade.h"
#include "model/session/StatisticManager.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/session/ZuServerManager.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {
namespace {

constexpr const char* kDomain = "org.quenda.chatpage";
// The setting that names the host of the to-do web pages.
constexpr const char* kTodoHostKey = "todoWebHost";

class ChatContentServices : public IMessageContentServices {
  public:
    ChatContentServices(std::weak_ptr<ChatManager> manager, std::weak_ptr<ChatUIContext> context)
        : manager_(std::move(manager)), context_(std::move(context)) {}

    std::optional<std::string> loadResource(const std::shared_ptr<ZuBMMessageContent>& content,
                                            const std::shared_ptr<ZuBMMessage>& message,
                                            LoadFinish finish) override {
        auto access = CoreAccess::current();
        auto resources = access.server ? std::dynamic_pointer_cast<ZuBMResourceConsoleService>(
                                             access.server->resource())
                                       : nullptr;
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        auto answer = [app, finish](std::optional<std::string> path, ErrorPtr error) {
            if (!app)
                return;
            ui::onMain(app.data(), [finish, path = std::move(path), error = std::move(error)] {
                finish(path, error);
            });
        };
        if (!resources || !content || !message) {
            answer(std::nullopt, makeError(kDomain, -1, "not signed in"));
            return std::nullopt;
        }
        const int64_t from = message->addresser() ? message->addresser()->uid() : 0;
        const int64_t to = message->addressee() ? message->addressee()->uid() : 0;
        return resources->loadResourceWithMessage(content, from, to, true, nullptr, answer);
    }

    void sendStatisticData(const std::string& line) override {
        if (auto statistics = CoreAccess::current().statistics)
            statistics->sendStatisticData(line);
    }

    std::optional<std::string> faceIcon(const std::string& nodeId,
                                        const std::string& name) override {
        auto server = CoreAccess::current().server;
        auto util = server ? std::dynamic_pointer_cast<ZuBMUtilConsoleService>(server->util())
                           : nullptr;
        if (!util)
            return std::nullopt;
        auto entry = util->getFaceIconWithId(nodeId, name);
        if (!entry || !entry->is_object())
            return std::nullopt;
        auto icon = entry->find("icon");
        if (icon == entry->end() || !icon->is_string() || icon->get<std::string>().empty())
            return std::nullopt;
        return icon->get<std::string>();
    }

    std::string resourceFolder() override { return "."; }

    void openImage(const std::string& path) override {
        const QString file = QString::fromStdString(path);
        if (ui::DesktopWorkspace::isOpenableDocument(file)) {
            ui::workspace().openFile(file);
            return;
        }
        // The picture cache names files without an extension; the viewer gets a copy named
        // after what the bytes are (only pictures of a known kind).
        const QByteArray format = QImageReader::imageFormat(file);
        if (format != "png" && format != "jpeg" && format != "gif" && format != "bmp" &&
            format != "webp") {
            ui::workspace().openFile(file);  // revealed, never run
            return;
        }
        const QString folder =
            QString::fromStdString(FileMangeHelper::cacheBase()) + QStringLiteral("/opened_images");
        QDir().mkpath(folder);
        const QString copy = folder + QLatin1Char('/') + QFileInfo(file).fileName() +
                             QLatin1Char('.') + QString::fromLatin1(format);
        if (!QFileInfo::exists(copy) && !QFile::copy(file, copy))
            return;
        ui::workspace().openFile(copy);
    }

    bool isVoiceUnread(const std::string& fileId) override {
        auto media = this->media();
        if (!media)
            return true;
        auto info = media->getVoiceInfo(fileId);
        if (!info || !info->is_object() || !info->contains("isUnread"))
            return true;
        const auto& value = (*info)["isUnread"];
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_number())
            return value.get<double>() != 0;
        if (value.is_string())
            return value.get<std::string>() != "0" && value.get<std::string>() != "false";
        return true;
    }

    void setVoiceUnread(const std::string& fileId, bool unread) override {
        if (auto media = this->media())
            media->setVoiceUnread(fileId, unread);
    }

    void voiceWords(const std::string& fileId, const std::string& fid, int32_t overtimeSeconds,
                    VoiceWords result) override {
        auto media = this->media();
        if (!media) {
            result("", "");
            return;
        }
        media->getVoiceWordsWithfileId(
            fileId, fid, overtimeSeconds,
            [result](std::optional<nlohmann::json> answer, ErrorPtr) {
                std::string code;
                std::string words;
                if (answer && answer->is_object()) {
                    if (auto it = answer->find("code"); it != answer->end() && it->is_string())
                        code = it->get<std::string>();
                    if (auto it = answer->find("words"); it != answer->end() && it->is_string())
                        words = it->get<std::string>();
                }
                result(code, words);
            });
    }

    uint64_t lastMessageBaseId() override {
        auto context = context_.lock();
        auto last = context ? context->getThelastMsg() : nullptr;
        return last ? last->s_basemsgid() : 0;
    }

    void updateLastMessage() override {
        auto manager = manager_.lock();
        auto context = context_.lock();
        if (manager && context)
            manager->updateLastMessage(context);
    }

    std::string todoHost() override { return AppDefaults::stringForKey(kTodoHostKey).value_or(""); }

  private:
    static std::shared_ptr<MediaManager> media() {
        return std::dynamic_pointer_cast<MediaManager>(BizFacade::sharedInstance().mediaManager());
    }

    std::weak_ptr<ChatManager> manager_;
    std::weak_ptr<ChatUIContext> context_;
};

}  // namespace

std::shared_ptr<IMessageContentServices> makeChatContentServices(
    std::weak_ptr<ChatManager> manager, std::weak_ptr<ChatUIContext> context) {
    return std::make_shared<ChatContentServices>(std::move(manager), std::move(context));
}

}  // namespace quenda::app
