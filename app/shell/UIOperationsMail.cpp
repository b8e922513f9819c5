// The mail to the staff of a group or discussion group: whether the action is
// offered, the staff's addresses on the clipboard, the mail client for up to 100 of them, the
// toast that says what happened and the usage record.
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "app/kernel/SessionServices.h"
#include "app/shell/ShellKeyText.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/LoginManager.h"
#include "model/session/StatisticManager.h"
#include "model/staff/StaffManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {
namespace {

// The user may mail when authorised in an organisation and either on the mail white list or
// the owner.
bool mayMail(const CoreAccess& core, int64_t owner, std::optional<int64_t> innerGroup) {
    auto user = core.currentUser();
    if (!user || !user->authed() || user->corp_id() == 0)
        return false;
    // A group that carries an inner_group must match the user's own corp_id. Without a value the
    // check is skipped.
    if (innerGroup && *innerGroup != user->corp_id())
        return false;
    // With no publicAccounts service the user counts as not white-listed, so ownership alone can
    // still allow the mail.
    const bool white = core.publicAccounts && core.publicAccounts->isCurrentUserInMailWhite();
    return white || owner == user->uid();
}

// Strings pass unchanged and integers become decimal text, so a uid may arrive in either form;
// null, fractions, booleans and containers give an empty string.
QString text(const nlohmann::json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<int64_t>());
    return {};
}

// Accepts 403 and "403" alike; text that is not a number gives 0, as toLongLong does on failure.
int64_t integer(const nlohmann::json& value) {
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).toLongLong();
    return 0;
}

}  // namespace

bool UIOperations::isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>& group) const {
    return group && mayMail(CoreAccess::current(), group->owner(), group->inner_group());
}

// A discussion group passes no organisation to compare, so only the user's own standing and the
// ownership decide.
bool UIOperations::isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>& topic) const {
    return topic && mayMail(CoreAccess::current(), topic->owner(), std::nullopt);
}

namespace {

void sendMails(std::weak_ptr<UIOperations> weak, int64_t id, bool isGroup) {
    auto staff = CoreAccess::current().staff;
    if (!staff)
        return;
    // Holds the operations weakly, so a pending request does not keep them alive; an error ends
    // here without a toast.
    auto answered = [weak, id, isGroup](std::vector<nlohmann::json> records, ErrorPtr error) {
        if (error)
            return;
        // The clipboard and the widgets below need the main thread. The lock inside keeps the
        // operations alive until the toast is shown.
        ui::onMainNow(weak, [weak, id, isGroup, records = std::move(records)] {
            auto self = weak.lock();
            if (!self)
                return;
            // Must come before the call below: for an empty list that call returns -1, which would
            // pick the "uiManager_AllNoStaff" toast.
            if (records.empty()) {
                self->ShowMainWindowToast(
                    tr(isGroup ? "uiManager_NoStaffInGroup" : "uiManager_NoStaffInTopic"));
                return;
            }
            const int32_t count = self->writeStaffMailToPasteboardAndClient(records, id, isGroup);
            // -1, 0, 1 to 100 and more than 100 each have their own text: 100 still takes the
            // plain key, 101 the one ending in 100.
            const char* key = count < 0    ? "uiManager_AllNoStaff"
                              : count == 0 ? "uiManager_NoMailInStaff"
                              : count <= UIOperations::kMaxMailRecipients
                                  ? (isGroup ? "uiManager_GroupMailsInPastboard"
                                             : "uiManager_TopicMailsInPastboard")
                                  : (isGroup ? "uiManager_GroupMailsInPastboard100"
                                             : "uiManager_TopicMailsInPastboard100");
            self->ShowMainWindowToast(tr(key));
        });
    };
    if (isGroup)
        staff->getStaffMailInfoForGroup(GroupId(id), std::move(answered));
    else
        staff->getStaffMailInfoForTopic(TopicId(id), std::move(answered));
}

}  // namespace

void UIOperations::sendMailsForGroup(int64_t groupId) {
    // The weak pointer locks only while a shared_ptr owns this object; otherwise the answer is
    // dropped.
    sendMails(weak_from_this(), groupId, true);
}

void UIOperations::sendMailsForTopic(int64_t topicId) {
    sendMails(weak_from_this(), topicId, false);
}

int32_t UIOperations::writeStaffMailToPasteboardAndClient(
    const std::vector<nlohmann::json>& records, int64_t id, bool isGroup) {
    QString clipboardList;
    // Each address is percent-encoded, so that no address can add recipients, headers or a
    // body to the message ("?", "&", "," and the like stay inside it).
    QByteArray mailURL = "mailto:";
    // Gets one entry per address in the same order; a missing uid leaves an empty entry, so
    // positions still match.
    QString idList;
    int32_t addresses = 0;
    size_t notStaff = 0;
    for (const nlohmann::json& record : records) {
        if (!record.is_object())
            continue;
        const auto email = record.find("email");
        // A null email counts as absent, so such a record can still be counted through its
        // data_code.
        if (email != record.end() && !email->is_null()) {
            const QString address = text(*email);
            clipboardList += address + QLatin1Char(';');
            // The separating comma is added after encoding, so "a,b" becomes "a%2Cb," and stays
            // one recipient; "@" is left readable.
            mailURL += QUrl::toPercentEncoding(address, "@") + ',';
            const auto uid = record.find("uid");
            idList += (uid != record.end() ? text(*uid) : QString()) + QLatin1Char(';');
            ++addresses;
        } else if (const auto code = record.find("data_code");
                   code != record.end() && integer(*code) == 403) {
            ++notStaff;
        }
    }
    // True only if every record answered 403, and it leaves before the clipboard is touched. Three
    // records with two 403s and one address go on and return 1.
    if (notStaff == records.size())
        return -1;
    // Some records are not staff but others remain: the alert comes first, then the remaining
    // addresses are handled.
    if (notStaff > 0) {
        QMessageBox* box = ui::Alert::create(
            {tr("global_Tip"), tr("global_OK"), {}, {}, tr("uiManager_SendMailJustforStaff")},
            mainChatWindow());
        box->setWindowModality(Qt::ApplicationModal);
        ui::execModal(*box);
        box->deleteLater();
    }
    // Not bound by the limit: with 101 addresses the clipboard gets them all, though no mail
    // client opens.
    QApplication::clipboard()->setText(clipboardList);
    if (addresses >= 1 && addresses <= kMaxMailRecipients) {
        // The bytes are already percent-encoded; strict mode takes them as such instead of
        // repairing them.
        ui::workspace().openURL(QUrl::fromEncoded(mailURL, QUrl::StrictMode));
        if (QWidget* main = mainChatWindow())
            main->showMinimized();
    }
    const CoreAccess core = CoreAccess::current();
    // Recorded for 0 addresses and for more than 100 too, but not for the -1 return.
    if (core.statistics) {
        const int64_t me = core.login ? core.login->currentUserId() : 0;
        // Despite its label, "mailto=" carries uids, not addresses: uids 7 and 9 give
        // "mailto=7;9;".
        const std::string detail = "mailto=" + idList.toStdString() +
                                   " currentUid=" + std::to_string(me) +
                                   (isGroup ? " groupId=" : " topicId=") + std::to_string(id);
        core.statistics->sendStatisticData("sendMail", detail);
    }
    return addresses;
}

}  // namespace quenda::app
