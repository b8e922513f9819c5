/*
 * Turns links of the korva scheme into open chats. The query of a link chooses the route: an "id"
 * looks a person up, an "appid" follows a service account after a question to the user. Both
 * routes finish through ui::onMainNow and hold the chat manager weakly, so a late answer does not
 * keep it alive. A link stored in the defaults is taken up when the recent conversations load; for
 * that bindRecentConversationLoad must have run on an object held by a shared_ptr, because it uses
 * weak_from_this.
 */
#include "app/shell/ChatLinks.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/kernel/AppDefaults.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/ShellKeyText.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "platform/ui/OnMain.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/execution/GlobalExceptionHandler.h"
#include "runtime/log/LogHelper.h"
#include "model/session/LoginManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringFormat.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
ChatLinks::ChatLinks(std::weak_ptr<ChatManager> chats)
    : chats_(std::move(chats)), host_(std::make_shared<ResourceHost>()) {}

ChatLinks::~ChatLinks() {
    host_->disposeResources();
}

QString ChatLinks::linkHost(const QString& link) {
    static const QRegularExpression pattern(QStringLiteral("korva://([^/?]+).*"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(link);
    return match.hasMatch() ? match.captured(1) : QString();
}

void ChatLinks::decodeWebUrlReqeustMessage(const std::string& link) {
    const QString text = QString::fromStdString(link);
    if (linkHost(text) != QLatin1String("message"))
        return;
    // Without a "?" the query is empty, both lookups below come back empty and nothing opens.
    const qsizetype mark = text.indexOf(QLatin1Char('?'));
    const QUrlQuery query(mark < 0 ? QString() : text.mid(mark + 1));
    const QString id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    // When a link carries both values, "id" wins and "appid" is not looked at.
    if (!id.isEmpty()) {
        openPerson(id.toStdString());
        return;
    }
    const QString appId = query.queryItemValue(QStringLiteral("appid"), QUrl::FullyDecoded);
    if (!appId.isEmpty())
        followApp(appId.toStdString());
}

void ChatLinks::openPerson(const std::string& account) {
    auto persons = CoreAccess::current().persons;
    auto login = CoreAccess::current().login;
    if (!persons)
        return;
    std::weak_ptr<ChatManager> chats = chats_;
    // The search may go to the server, so it runs on the default queue and the caller does not
    // wait. The lambda holds the person and login managers by shared pointer until it is done.
    ExecutionHelper::invoke(
        [persons, login, account, chats] {
            std::shared_ptr<ZuBMPerson> person;
            try {
                person = persons->getCachedPersonByZuAccount(account);
                if (!person)
                    person = persons->findFriend(account, 1);
            } catch (const Exception& caught) {
                // A failed lookup is logged and ends here; no chat opens.
                LogHelper::logException(caught);
                return;
            }
            if (!person)
                return;
            // A link to the user's own account passes null to startChat instead of a person, so no
            // chat with oneself is started.
            const bool me = login && person->uid() == login->currentUserId();
            ui::onMainNow(chats, [chats, person, me] {
                auto manager = chats.lock();
                if (!manager)
                    return;
                if (me)
                    manager->startChat(nullptr);
                else
                    manager->startChat(person, true);
            });
        },
        ExecutionHelper::defaultQueue());
}

void ChatLinks::followApp(const std::string& appId) {
    auto accounts = CoreAccess::current().publicAccounts;
    // Checked before the question, so the user is not asked about an account whose chat could not
    // be opened anyway.
    auto manager = chats_.lock();
    if (!accounts || !manager)
        return;
    // A link from outside may name any app: the user agrees before its account is followed.
    QMessageBox* box = ui::Alert::create({tr("global_Tip"), tr("global_OK"), {}, tr("global_Cancel"),
                                          ui::localizedFormat(QStringLiteral("chatLinks_FollowAppTip"),
                                                              {QString::fromStdString(appId)})},
                                         nullptr);
    box->setWindowModality(Qt::ApplicationModal);
    ui::execModal(*box);
    const int answer = ui::Alert::returnCode(*box);
    // The box is released only after returnCode has read the answer from it.
    box->deleteLater();
    if (answer != ui::kAlertDefaultReturn)
        return;
    std::weak_ptr<ChatManager> chats = chats_;
    // The service knows apps by number; an id that is not one goes as text.
    bool numeric = false;
    // "1024" is sent as the number 1024. "app1", or digits too large for 64 bits, fail the
    // conversion and are sent as text.
    const qlonglong number = QString::fromStdString(appId).toLongLong(&numeric);
    accounts->followPubAccountByAppId(
        numeric ? nlohmann::json(static_cast<int64_t>(number)) : nlohmann::json(appId), [chats](std::shared_ptr<ZuBMPublicAccount> account, ErrorPtr error) {
            if (error || !account)
                return;
            // An exception of the chat's start reaches the shared handler as a block's.
            ui::onMainNow(chats, [chats, account] {
                try {
                    if (auto manager = chats.lock())
                        manager->startChat(account, true);
                } catch (const Exception& e) {
                    GlobalExceptionHandler::sharedInstance()->handleException(
                        ExceptionHelper::capture(e));
                }
            });
        });
}

void ChatLinks::bindRecentConversationLoad() {
    auto conversations = CoreAccess::current().conversations;
    if (!conversations)
        return;
    // The listener holds a weak pointer, so the binding does not keep this object alive.
    std::weak_ptr<ChatLinks> weak = weak_from_this();
    conversations->onRecentConversationDidLoad()->bindEventListener(
        Block_IEventListener::create([weak](const EventObject&, const std::any&) {
            ui::onMainNow(weak, [weak] {
                if (auto self = weak.lock())
                    self->onRecentConversationDidLoad();
            });
        }),
        host_.get());
}

void ChatLinks::onRecentConversationDidLoad() {
    // With the chat manager gone the stored link stays in the defaults.
    if (chats_.expired())
        return;
    const auto link = AppDefaults::stringForKey(kPendingLinkKey);
    if (!link || link->empty())
        return;
    decodeWebUrlReqeustMessage(*link);
    // Cleared once the link is handed over, without waiting for the chat: a person lookup may
    // still be running. The next load of the conversations then finds an empty string and stops
    // above.
    AppDefaults::setString(kPendingLinkKey, std::string());
}

}  // namespace quenda::app
