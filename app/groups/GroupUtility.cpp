/*
 * Separates the staff among chosen members from the others and, if there are others, asks the user
 * how to go on. The split decides the wording of the alert, the user's role in the group decides
 * its buttons, and the button pressed becomes a `FilterOutcome` for `done`. The two error
 * reporters stand apart from this: they log a server code, turn it into text and pass that to the
 * caller's sheet function.
 */
#include "app/groups/GroupUtility.h"

#include <algorithm>

#include "app/groups/GroupKeyText.h"
#include "app/services/ListsService.h"
#include "app/sheets/ErrorInfo.h"
#include "app/toolkit/AlertWindow.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/log/LogHelper.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
// Only a cached record with a positive `corpId` makes a member staff. A member without a record
// counts as one of the others, and so does everyone when there is no staff source. Null entries
// are skipped; order and duplicates stay as given.
GroupUtility::Members GroupUtility::nonStaffOf(const Sources& sources, const Members& members,
                                               GroupAction action) {
    Members others;
    for (const auto& member : members) {
        if (!member)
            continue;
        auto record =
            sources.staff ? sources.staff->getCacheStaffById(UserId(member->uid())) : nullptr;
        if (!record) {
            LogHelper::logWithLevelAndFormat(2, "The selected Person[uid=%ld] is not cached in local",
                                             static_cast<long>(member->uid()));
            // The answer of this look-up is only logged. It does not alter the list being built,
            // so the member stays among the others for this call.
            if (sources.staff)
                sources.staff->getStaffById(
                    UserId(member->uid()), [](std::shared_ptr<ZuBMStaff> staff, ErrorPtr) {
                        if (!staff || staff->corpId() == 0)
                            LogHelper::logWithLevel(2, "The selected Personis not staff");
                    });
            others.push_back(member);
            continue;
        }
        if (record->corpId() <= 0) {
            LogHelper::logWithLevelAndFormat(
                1, "The corpId of the selected Staff[name=%s] is 0 whern perform [ACTION=%d]",
                record->userName().value_or(std::string()).c_str(), static_cast<int>(action));
            others.push_back(member);
        }
    }
    return others;
}

ZuAlertWindowController* GroupUtility::getFilterMembersIfConvertToExternal(
    const Sources& sources, const Members& members, GroupAction action,
    const std::shared_ptr<ZuBMGroup>& group, QWidget* window,
    std::function<void(FilterOutcome)> done) {
    if (!done)
        return nullptr;
    // With nobody to ask about, `done` runs before this function returns, so a caller must be
    // ready for the answer by then and gets null instead of an alert.
    if (members.empty()) {
        done({members, false, false});
        return nullptr;
    }
    const Members others = nonStaffOf(sources, members, action);
    if (others.empty()) {
        done({members, false, false});
        return nullptr;
    }
    const bool allOthers = others.size() == members.size();
    const QString first = textOf(others.front()->displayName());
    QString message;
    // The single-member text comes first, so one outsider chosen alone gets it too, although
    // `allOthers` is also true. With 2 others among 5 members, the last text names the first of
    // them and gives the number 2.
    if (others.size() == 1)
        message = uiText("CorpGroupHasNonStaffMember_SingleMemberTips").arg(first);
    else if (allOthers)
        message = uiText("CorpGroupHasNonStaffMember_AllMemberTips");
    else
        message = uiText("CorpGroupHasNonStaffMember_MultiMemberTips")
                      .arg(first, QString::number(others.size()));
    const int64_t me = sources.currentUserId;
    // A null group leaves both flags false, which ends in the alert with just an OK button unless
    // a group is being created.
    const bool manager = group && group->isManager(me);
    const bool owner = manager && group->owner() == me;
    QString defaultButton;
    QString otherButton;
    // Tells the handler below what the buttons mean. When true, the first button goes on with all
    // members and converts, and the second keeps the staff; when false, the first button keeps the
    // staff.
    bool convertible = false;
    if (action == CreateCorpGroup) {
        message += uiText("createGroupWindowController_CreateCorpGroupTips");
        defaultButton = uiText("createGroupWindowController_Optin_ExternalGroup");
        otherButton = uiText("createGroupWindowController_Option_CorpGroup");
        convertible = true;
    } else if (owner) {
        message += uiText("addGroupMemebersWindowController_CorpGroupAddMemberTipsForGroupHost");
        defaultButton = uiText("addGroupMemebersWindowController_Option_ConvertToExternalGroup");
        otherButton = allOthers ? uiText("addGroupMemebersWindowController_Option_Cancle")
                                : uiText("addGroupMemebersWindowController_Option_OnlyStaffMember");
        convertible = true;
    } else if (manager) {
        message += uiText("addGroupMemebersWindowController_CorpGroupAddMemberTipsForGroupManager");
        defaultButton = allOthers ? uiText("addGroupMemebersWindowController_Option_Ok")
                                  : uiText("addGroupMemebersWindowController_Option_OnlyStaffMember");
        otherButton = allOthers ? QString() : uiText("addGroupMemebersWindowController_Option_Cancle");
    } else {
        // Neither owner nor manager: no choice to offer; the default button only closes.
        defaultButton = uiText("global_OK");
    }
    // Members are compared by pointer, which works because `nonStaffOf` returns the same objects
    // it was given. Null entries are dropped here.
    Members staff;
    for (const auto& member : members)
        if (member && std::find(others.begin(), others.end(), member) == others.end())
            staff.push_back(member);

    auto* alert = new ZuAlertWindowController(window);
    // The alert deletes itself on closing, so the returned pointer must not be used after that.
    alert->setAttribute(Qt::WA_DeleteOnClose, true);
    alert->setObjectName(QStringLiteral("memberFilterAlert"));
    alert->alertWithMessageText(message, defaultButton, otherButton);
    alert->setWindowModality(Qt::WindowModal);
    // The lists are captured by value, as the alert stays open after this function has returned.
    // Take 5 members, 2 of them others. For the owner, result 1 gives all 5 with the conversion
    // and result 2 gives the 3 staff. For a manager, result 1 gives the 3 staff and result 2 gives
    // no members with `cancelled` still false. Any result besides 1 and 2, such as the 0 of a
    // rejected dialog, sets `cancelled`. With no staff at all, the staff choice also gives no
    // members, so `done` must handle an empty `members`.
    QObject::connect(alert, &QDialog::finished, alert,
                     [members, staff, allOthers, convertible, done](int result) {
                         FilterOutcome outcome;
                         const std::optional<Members> staffOnly =
                             allOthers ? std::nullopt : std::optional<Members>(staff);
                         if (result == 1 && convertible) {
                             outcome.members = members;
                             outcome.convertToExternal = true;
                         } else if (result == 1 || (result == 2 && convertible)) {
                             outcome.members = staffOnly;
                         } else if (result != 2) {
                             outcome.cancelled = true;
                         }
                         done(std::move(outcome));
                     });
    alert->open();
    return alert;
}

// Codes not listed, 0 included, get the general text, so the key is never null.
const char* GroupUtility::addErrorKey(int64_t code) {
    switch (code) {
        case 281:
            return "discussGroupWindowController_SorryInviteFailLittle";
        case 451:
            return "groupUtility_AddSoOften";
        case 482:
            return "groupUtility_482";
        case 483:
            return "groupUtility_483";
        case 499:
            return "discussGroupWindowController_NoPerimission";
        case 500:
            return "discussGroupWindowController_ServerTimeOut";
        default:
            return "contactListMenuController_StrErrorTip";
    }
}

// The error is logged even without a `sheet`, and the answer is false either way, so it does not
// tell whether a sheet was shown.
bool GroupUtility::processAddMembersException(
    int64_t code, QWidget* window, const std::function<void(const QString&, QWidget*)>& sheet) {
    const QString text = uiText(addErrorKey(code));
    LogHelper::logWithLevelAndFormat(
        1, "Exception occures when add group member, for nResponseCode is %d, contets is %s",
        static_cast<int>(code), text.toStdString().c_str());
    if (sheet)
        sheet(text, window);
    return false;
}

bool GroupUtility::processConvertToExternalGroupError(
    int64_t code, QWidget* window, const std::function<void(const QString&, QWidget*)>& sheet) {
    LogHelper::logWithLevelAndFormat(1, "Failed to ConvertToExternalGroup, for errCode is %d",
                                     static_cast<int>(code));
    // If the look-up gives no text for the code, the general conversion message is used, so the
    // sheet has something to show.
    const QString text = ErrorInfo::errorInfoForTag(20027000, code, 999)
                             .value_or(uiText("groupUtility_ConvertGroupFailed"));
    if (sheet)
        sheet(text, window);
    return false;
}

}  // namespace quenda::app
