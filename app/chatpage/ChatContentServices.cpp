/*
 * Answers what the message bubbles of one chat ask of the rest of the application: files,
 * emoticons, voice clips, statistics, staff and cards. A request first looks up the service it
 * needs, through the chat manager's core or the session's services, and falls back to an empty or
 * failed answer when that service is not there. File, service account and staff answers arrive
 * through callbacks and are moved to the main queue before the caller's completion runs. Nothing
 * looked up is kept between calls, so the next request works on whatever core the manager has
 * then. Windows and the preview panel are opened through the navigator.
 */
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

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatUIContext.h"
#include "app/kernel/AppDefaults.h"
#include "app/kernel/FileMangeHelper.h"
#include "app/kernel/Navigator.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "app/services/ChatRoomService.h"
#include "app/services/ContactsService.h"
#include "app/services/StatisticsService.h"
#include "app/services/VoiceService.h"
#include "model/entity/IConversationMessage.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMMessage.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Workspace.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The domain of the errors made here. They carry code -1 and stand for a service that could not be
// reached, not for an answer the service gave.
constexpr const char* kContentDomain = "org.quenda.chatpage";
// The setting that names the host of the to-do web pages.
constexpr const char* kTodoHostKey = "todoWebHost";

class ChatContentServices : public IMessageContentServices {
  public:
    ChatContentServices(std::weak_ptr<ChatManager> manager, std::weak_ptr<ChatUIContext> context,
                        std::shared_ptr<SessionServices> services,
                        std::shared_ptr<INavigator> navigator)
        : manager_(std::move(manager)),
          context_(std::move(context)),
          services_(std::move(services)),
          navigator_(std::move(navigator)) {}

    // The returned string is whatever the console gives for the started load, and an empty
    // optional means that none was started. In both cases the outcome itself comes through finish,
    // so a caller must not take the empty return as the only report of a failure.
    std::optional<std::string> loadResource(const std::shared_ptr<ZuBMMessageContent>& content,
                                            const std::shared_ptr<ZuBMMessage>& message,
                                            LoadFinish finish) override {
        auto room = this->room();
        // A room whose resources are not there yet is treated like no room at all, so both cases
        // end in the same failure below.
        auto resources = room && room->hasResources() ? room : nullptr;
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        if (!resources || !content || !message || !app) {
            // Answered from the main queue, never inside the call.
            ui::onMain(app, [finish = std::move(finish)]() mutable {
                finish.fail(makeError(kContentDomain, -1, "not signed in"));
            });
            return std::nullopt;
        }
        // The console answers on its own queue; the answer hops here. Once the application has
        // gone it is dropped, and reports "lost".
        IChatRoomService::PathAnswer answer(
            [app, finish = std::move(finish)](std::optional<std::string> path,
                                              ErrorPtr error) mutable {
                ui::onMain(app, [finish = std::move(finish), path = std::move(path),
                                 error = std::move(error)]() mutable {
                    finish(std::move(path), std::move(error));
                });
            });
        // A message without a sender or receiver still loads: the missing side goes to the console
        // as user id 0.
        const int64_t from = message->addresser() ? message->addresser()->uid() : 0;
        const int64_t to = message->addressee() ? message->addressee()->uid() : 0;
        return resources->loadResource(content, UserId(from), UserId(to), true, nullptr,
                                       std::move(answer));
    }

    void sendStatisticData(const std::string& line) override {
        // Without the statistics service the line is dropped; it is not queued for a later
        // session.
        if (auto statistics = services_ ? services_->statistics() : nullptr)
            statistics->sendStatisticData(line);
    }

    std::optional<std::string> faceIcon(const std::string& nodeId,
                                        const std::string& name) override {
        auto room = this->room();
        return room ? room->faceIcon(nodeId, name) : std::nullopt;
    }

    std::string resourceFolder() override { return "."; }

    // Hands a picture to the desktop in a form it can open. A file that already counts as an
    // openable document goes as it is; another has its format read from its bytes and is opened
    // through a copy with a fitting extension.
    void openImage(const std::string& path) override {
        const QString file = QString::fromStdString(path);
        if (ui::DesktopWorkspace::isOpenableDocument(file)) {
            ui::workspace().openFile(file);
            return;
        }
        // The picture cache names files without an extension; the viewer gets a copy named
        // after what the bytes are (only pictures of a known kind).
        const QByteArray format = QImageReader::imageFormat(file);
        // The format becomes the extension of the copy, so it has to be on this list. A file that
        // cannot be read as an image has an empty format and takes this branch too.
        if (format != "png" && format != "jpeg" && format != "gif" && format != "bmp" &&
            format != "webp") {
            ui::workspace().openFile(file);  // revealed, never run
            return;
        }
        const QString folder =
            QString::fromStdString(FileMangeHelper::cacheBase()) + QStringLiteral("/opened_images");
        QDir().mkpath(folder);
        // For example, a cached file "ab12" holding PNG bytes is opened as
        // "opened_images/ab12.png". A name that already has an extension keeps it and gets the
        // format after it.
        const QString copy = folder + QLatin1Char('/') + QFileInfo(file).fileName() +
                             QLatin1Char('.') + QString::fromLatin1(format);
        // QFile::copy does not overwrite, so it would fail on a picture opened before; the copy
        // made then is used again. When a first copy fails, nothing is opened.
        if (!QFileInfo::exists(copy) && !QFile::copy(file, copy))
            return;
        ui::workspace().openFile(copy);
    }

    void playVideo(const std::string& path, const QRect& frame, uint64_t baseMsgId) override {
        if (navigator_)
            navigator_->openFileWithPreviewPanel(QString::fromStdString(path), frame,
                                                 static_cast<int64_t>(baseMsgId));
    }

    QWidget* sheetWindow() override { return navigator_ ? navigator_->mainChatWindow() : nullptr; }

    // Without the voice service a clip counts as unread, so a missing service never makes a clip
    // look as if it had been played.
    bool isVoiceUnread(const std::string& fileId) override {
        auto voice = this->voice();
        return !voice || voice->isVoiceUnread(fileId);
    }

    void setVoiceUnread(const std::string& fileId, bool unread) override {
        if (auto voice = this->voice())
            voice->setVoiceUnread(fileId, unread);
    }

    void voiceWords(const std::string& fileId, const std::string& fid, int32_t overtimeSeconds,
                    VoiceWords result) override {
        // The result is called in either case. Without the service it gets two empty strings
        // before this method returns, so the caller must be ready for an answer inside its own
        // call.
        auto voice = this->voice();
        if (!voice) {
            result("", "");
            return;
        }
        voice->voiceWords(fileId, fid, overtimeSeconds,
                          [result](std::string code, std::string words) { result(code, words); });
    }

    // The base id of the chat's last message, or 0 when the context has gone or holds no message.
    uint64_t lastMessageBaseId() override {
        auto context = context_.lock();
        auto last = context ? context->getThelastMsg() : nullptr;
        return last ? last->s_basemsgid() : 0;
    }

    void updateLastMessage() override {
        auto manager = manager_.lock();
        auto context = context_.lock();
        // Both are locked for the length of the call, so neither can go away while the manager
        // redraws the line.
        if (manager && context)
            manager->updateLastMessage(context);
    }

    std::string todoHost() override { return AppDefaults::stringForKey(kTodoHostKey).value_or(""); }

    // Looks only at characters already held by the core and starts no request. A null answer
    // therefore means "not known here", not that the card's character does not exist.
    Character cardCharacter(int64_t id, int64_t cardType) override {
        if (id == 0)
            return nullptr;
        auto core = this->core();
        if (!core)
            return nullptr;
        // The signed-in user is compared before the card type is looked at, so the own id gives
        // the user object itself and not a cached person. openCardWindow relies on that object to
        // show the user's own window.
        auto user = core->currentUser();
        if (user && user->uid() == id)
            return user;
        // The card types are the numbers openCardWindow also takes: 1 a person, 2 a group, 7 a
        // public account. A type added here needs its window there as well.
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
        if (!core || !core->room || !app) {
            // This failure is reported inside the call, unlike an answer from the service, which
            // goes through the main queue. A caller has to have its own state ready before asking.
            done.fail(makeError(kContentDomain, -1, "not signed in"));
            return;
        }
        core->room->serviceAccount(
            PublicAccountId(id),
            [app, done = std::move(done)](std::shared_ptr<ZuBMPublicAccount> account,
                                          ErrorPtr error) mutable {
                // Once the application has gone the answer is dropped, and reports "lost".
                ui::onMain(app, [done = std::move(done), account, error]() mutable {
                    // The account is passed on as the general character type; a null account stays
                    // a null character next to its error.
                    done(Character(account), error);
                });
            });
    }

    // The immediate counterpart of fetchStaff: it answers from what the directory can give at
    // once, and a record that is missing or not valid gives no card.
    std::optional<StaffCard> staffForDisplay(int64_t uid) override {
        auto contacts = services_ ? services_->contacts() : nullptr;
        auto found = contacts ? contacts->staffForDisplay(uid) : nullptr;
        if (!found || !found->isValidStaff())
            return std::nullopt;
        return card(*found);
    }

    void fetchStaff(int64_t uid, Completion<std::optional<StaffCard>> done) override {
        auto contacts = services_ ? services_->contacts() : nullptr;
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        if (!contacts || !app) {
            done.fail(makeError(kContentDomain, -1, "not signed in"));
            return;
        }
        contacts->staff(UserId(uid),
                        Completion<std::shared_ptr<ZuBMStaff>>(
                            [app, done = std::move(done)](std::shared_ptr<ZuBMStaff> found,
                                                          ErrorPtr error) mutable {
                                // The card is filled before the hop, so what travels to the main
                                // queue is a set of copied values and not the staff record.
                                // Without a record the answer stays empty and the error goes along
                                // with it.
                                std::optional<StaffCard> answer;
                                if (found)
                                    answer = card(*found);
                                ui::onMain(app, [done = std::move(done), answer, error]() mutable {
                                    done(answer, error);
                                });
                            }));
    }

    int64_t myCorpId() override {
        auto room = this->room();
        auto user = room ? room->connectedUser() : nullptr;
        return user ? user->corp_id() : 0;
    }

    std::shared_ptr<void> observeCardChanges(std::function<void(int64_t id)> changed) override {
        auto core = this->core();
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        // The token is this list of subscriptions, handed out as an opaque pointer; releasing the
        // last reference releases them all. Without a core it comes back empty but not null, and
        // it does not start listening later when a core appears.
        auto listening = std::make_shared<std::vector<std::shared_ptr<void>>>();
        if (!core || !core->room || !app)
            return listening;
        // Only a portrait change of a person, any update of a service account. The listening
        // ends with the returned token.
        auto tell = [app, changed](int64_t id) {
            // The event may come from another thread, so the callback goes through the main queue.
            // It holds its own copy of the function: a call already queued when the token is
            // released can still arrive, and the function must not count on the token being alive.
            if (app)
                ui::onMain(app.data(), [changed, id] { changed(id); });
        };
        auto& hub = SessionEventHub::shared();
        listening->push_back(hub.listen<PersonChanged>([tell](const PersonChanged& e) {
            if (e.type == "update" && e.personId && e.changed("portrait"))
                tell(*e.personId);
        }));
        listening->push_back(
            hub.listen<PublicAccountChanged>([tell](const PublicAccountChanged& e) {
                if (e.type == "update" && e.personId)
                    tell(*e.personId);
            }));
        return listening;
    }

    // Opens the window that fits the card type. The character must also convert to that type;
    // otherwise, as for an unknown type, nothing opens.
    void openCardWindow(int64_t cardType, const Character& character, bool own) override {
        INavigator* ui = navigator_.get();
        if (!ui || !character)
            return;
        if (cardType == 2) {
            if (auto group = asGroup(character))
                ui->showGroupInfoWindow(group, 0);
        } else if (cardType == 7) {
            if (auto account = asPublicAccount(character))
                ui->showPubInfoWindow(account);
        } else if (cardType == 1) {
            // The user window needs both the own flag and a real user object. When one of them is
            // missing, the character is tried as an ordinary person.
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
    // Locks the manager anew for each request. The returned pointer keeps the core alive while the
    // caller works with it, and null covers both a manager that has gone and one without a core.
    std::shared_ptr<const ChatServices> core() const {
        auto manager = manager_.lock();
        return manager ? manager->core() : nullptr;
    }
    // The signed-in core's calls, as the chat manager works on them.
    std::shared_ptr<IChatRoomService> room() const {
        auto core = this->core();
        return core ? core->room : nullptr;
    }
    std::shared_ptr<IVoiceService> voice() const {
        return services_ ? services_->voice() : nullptr;
    }

    // The manager and the context are held weakly, so these services keep neither alive; the
    // session services and the navigator are shared and live at least as long as this object.
    std::weak_ptr<ChatManager> manager_;
    std::weak_ptr<ChatUIContext> context_;
    std::shared_ptr<SessionServices> services_;
    std::shared_ptr<INavigator> navigator_;
};

}  // namespace

std::shared_ptr<IMessageContentServices> makeChatContentServices(
    std::weak_ptr<ChatManager> manager, std::weak_ptr<ChatUIContext> context,
    std::shared_ptr<SessionServices> services, std::shared_ptr<INavigator> navigator) {
    return std::make_shared<ChatContentServices>(std::move(manager), std::move(context),
                                                 std::move(services), std::move(navigator));
}

}  // namespace quenda::app
