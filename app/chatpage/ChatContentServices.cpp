#include "app/chatpage/ChatContentServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QRect>
#include <QString>
#include <algorithm>
#include <any>
#include <nlohmann/json.hpp>

#include "app/chat/ChatCore.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatUIContext.h"
#include "app/shell/AppDefaults.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/shell/FileMangeHelper.h"
#include "app/shell/SessionServices.h"
#include "model/entity/IConversationMessage.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMUser.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventObject.h"
#include "runtime/events/EventPort.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/log/LogHelper.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"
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

constexpr const char* kContentDomain = "org.quenda.chatpage";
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
            answer(std::nullopt, makeError(kContentDomain, -1, "not signed in"));
            return std::nullopt;
        }
        const int64_t from = message->addresser() ? message->addresser()->uid() : 0;
        const int64_t to = message->addressee() ? message->addressee()->uid() : 0;
        return resources->loadResourceWithMessage(content, UserId(from), UserId(to), true, nullptr,
                                                  answer);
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

    void playVideo(const std::string& path, const QRect& frame, uint64_t baseMsgId) override {
        if (auto manager = Facade::sharedInstance().uiManager())
            manager->openFileWithPreviewPanel(QString::fromStdString(path), frame,
                                              static_cast<int64_t>(baseMsgId));
    }

    QWidget* sheetWindow() override {
        auto manager = Facade::sharedInstance().uiManager();
        return manager ? manager->mainChatWindow() : nullptr;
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

    Character cardCharacter(int64_t id, int64_t cardType) override {
        if (id == 0)
            return nullptr;
        auto access = CoreAccess::current();
        auto user = access.currentUser();
        if (user && user->uid() == id)
            return user;
        auto core = this->core();
        if (!core)
            return nullptr;
        switch (cardType) {
            case 1: return core->cachedCharacter(ZuBMCharacterType::Person, id);
            case 2: return core->cachedCharacter(ZuBMCharacterType::Group, id);
            case 7: return core->cachedCharacter(ZuBMCharacterType::PublicAccount, id);
            default: return nullptr;
        }
    }

    void fetchServiceAccount(int64_t id, Completion<Character> done) override {
        auto core = this->core();
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        if (!core || !core->publicAccounts || !app) {
            done.fail(makeError(kContentDomain, -1, "not signed in"));
            return;
        }
        core->publicAccounts->getPubById(
            PublicAccountId(id),
            [app, done = std::move(done)](std::shared_ptr<ZuBMPublicAccount> account,
                                          ErrorPtr error) mutable {
                // Once the application has gone the answer is dropped, and reports "lost".
                ui::onMain(app, [done = std::move(done), account, error]() mutable {
                    done(Character(account), error);
                });
            });
    }

    std::optional<StaffCard> staffForDisplay(int64_t uid) override {
        auto staff = CoreAccess::current().staff;
        auto found = staff ? staff->getStaffForDisplayById(UserId(uid)) : nullptr;
        if (!found || !found->isValidStaff())
            return std::nullopt;
        return card(*found);
    }

    void fetchStaff(int64_t uid, Completion<std::optional<StaffCard>> done) override {
        auto staff = CoreAccess::current().staff;
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        if (!staff || !app) {
            done.fail(makeError(kContentDomain, -1, "not signed in"));
            return;
        }
        staff->getStaffById(
            UserId(uid), [app, done = std::move(done)](std::shared_ptr<ZuBMStaff> found,
                                                       ErrorPtr error) mutable {
                std::optional<StaffCard> answer;
                if (found)
                    answer = card(*found);
                ui::onMain(app, [done = std::move(done), answer, error]() mutable {
                    done(answer, error);
                });
            });
    }

    int64_t myCorpId() override {
        auto user = CoreAccess::current().currentUser();
        return user ? user->corp_id() : 0;
    }

    std::shared_ptr<void> observeCardChanges(std::function<void(int64_t id)> changed) override {
        auto core = this->core();
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        auto host = std::make_shared<ResourceHost>();
        if (!core || !app)
            return host;
        // Only a portrait change of a person, any update of a service account.
        auto listener = [app, changed](bool portraitOnly, const std::any& data) {
            const auto* change = std::any_cast<Dictionary>(&data);
            if (change == nullptr || !app)
                return;
            const auto type = change->find("type");
            const auto id = change->find("personId");
            if (type == change->end() || id == change->end())
                return;
            const auto* kind = std::any_cast<std::string>(&type->second);
            const auto* uid = std::any_cast<int64_t>(&id->second);
            if (kind == nullptr || *kind != "update" || uid == nullptr)
                return;
            if (portraitOnly) {
                const auto fields = change->find("changeField");
                const auto* names = fields == change->end()
                                        ? nullptr
                                        : std::any_cast<std::vector<std::string>>(&fields->second);
                if (names == nullptr ||
                    std::find(names->begin(), names->end(), "portrait") == names->end())
                    return;
            }
            const int64_t person = *uid;
            ui::onMain(app.data(), [changed, person] { changed(person); });
        };
        if (core->persons) {
            core->persons->onPersonChanged()->bindEventListener(
                Block_IEventListener::create(
                    [listener](const EventObject&, const std::any& data) { listener(true, data); }),
                host.get());
        }
        if (core->publicAccounts) {
            core->publicAccounts->onPubChanged()->bindEventListener(
                Block_IEventListener::create(
                    [listener](const EventObject&, const std::any& data) { listener(false, data); }),
                host.get());
        }
        // The bindings end with the host.
        return std::shared_ptr<void>(host.get(), [host](void*) { host->disposeResources(); });
    }

    void openCardWindow(int64_t cardType, const Character& character, bool own) override {
        auto ui = Facade::sharedInstance().uiManager();
        if (!ui || !character)
            return;
        if (cardType == 2) {
            if (auto group = asGroup(character))
                ui->showGroupInfoWindow(group, 0);
        } else if (cardType == 7) {
            if (auto account = asPublicAccount(character))
                ui->showPubInfoWindow(account);
        } else if (cardType == 1) {
            if (auto user = std::dynamic_pointer_cast<ZuBMUser>(character); own && user)
                ui->showUserInfoWindow(user);
            else if (auto person = asPerson(character))
                ui->showPersonInfoWindow(person);
        }
    }

  private:
    static StaffCard card(const ZuBMStaff& staff) {
        StaffCard answer;
        answer.uid = staff.uid();
        answer.corpId = staff.corpId();
        answer.name = staff.staffName();
        answer.department = staff.staffDepartmentName();
        return answer;
    }
    std::shared_ptr<const ChatCore> core() const {
        auto manager = manager_.lock();
        return manager ? manager->core() : nullptr;
    }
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
