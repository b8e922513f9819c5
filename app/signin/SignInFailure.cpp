/*
 * Turns the code of a refused sign-in into the texts to show and the step to take next. A first
 * switch picks title, message and, for some codes, address and follow-up. A second check then sets
 * the follow-up for codes that need another input from the user. The server's own hint is applied
 * after both, so it wins over the looked-up message, and the address is judged last, once no later
 * step can change it. The upgrade address is one string shared by the whole process, read each
 * time a refusal needs it.
 */
#include "app/signin/SignInFailure.h"

#include "model/session/LoginInfo.h"
#include "model/session/SignInCodes.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The string is built on the first call and then lives on. Returning a reference lets the setter
// overwrite the same copy the getter reads.
QString& upgradePage() {
    static QString page = QStringLiteral("https://im.quenda.chat/upgrade");
    return page;
}

}  // namespace

QString upgradePageURL() {
    return upgradePage();
}

void setUpgradePageURL(const QString& url) {
    upgradePage() = url;
}

SignInFailureTexts signInFailureTexts(int64_t code, int32_t lidType, const QString& account,
                                      const ZuIMSLoginInfo* info) {
    using ui::localized;
    SignInFailureTexts texts;
    QString failHint;
    // With no server result the hint and address stay empty, so the looked-up texts stand alone.
    if (info) {
        failHint = QString::fromStdString(info->failHint);
        texts.address = QString::fromStdString(info->hintUrl);
    }
    switch (code) {
        case 401:
        case 408:
            texts.title = localized("loginWindowController_AccountError");
            texts.message = localized(lidType == 3 ? "loginWindowController_AccountErrorTip2"
                                                   : "loginWindowController_AccountErrorTip");
            break;
        case 402:
            texts.title = localized("loginWindowController_PasswordError");
            texts.message = localized("loginWindowController_PasswordErrorTip");
            break;
        case 403:
            texts.title = localized("loginWindowController_VersionLow");
            texts.message = localized("loginWindowController_VersionLowTip");
            // This replaces an address the server may have sent, as 451 does too.
            texts.address = upgradePageURL();
            break;
        case 404:
            texts.title = localized("loginWindowController_LoginFail");
            texts.message = localized("loginWindowController_Error404");
            break;
        case 441:
            texts.title = localized("loginWindowController_SelLoginType");
            // The text is the format; the account is substituted as plain text, never as a format.
            texts.message = localized("loginWindowController_SelLoginTypeDisplayStr");
            texts.message.replace(QStringLiteral("%@"), account);
            // Dropping the server's address here makes addressUsable end up false for 441.
            texts.address.clear();
            texts.followUp = SignInFollowUp::ChooseLoginType;
            break;
        case 451:
            texts.title = localized("loginWindowController_VersionNotPub");
            texts.message = localized("loginWindowController_VersionNotPubTip");
            texts.address = upgradePageURL();
            break;
        case kSignInLocalStoreLockedCode:
            texts.title = localized("loginWindowController_LoginFail");
            texts.message = localized("loginWindowController_LocalHistoryLockedTip");
            break;
        case kSignInLocalStoreKeyGoneCode:
            texts.title = localized("loginWindowController_LocalHistoryKeyGone");
            texts.message = localized("loginWindowController_LocalHistoryKeyGoneTip");
            texts.followUp = SignInFollowUp::StartNewLocalHistory;
            break;
        default:
            texts.title = localized("loginWindowController_LoginFail");
            texts.message = localized("loginWindowController_LoginFailTip");
            break;
    }
    // These codes have no case above, so they already carry the general failure texts. For 484 the
    // title stays the general one and only the follow-up changes from Alert to ChooseUserName.
    if (code == 484 || code == 485) {
        texts.followUp = SignInFollowUp::ChooseUserName;
    } else if (code == 405 || code == 410 || code == 411) {
        texts.followUp = SignInFollowUp::VerifyCode;
    }
    // The hint replaces the message for every code, even the one with the account filled in for
    // 441; the title is kept.
    if (!failHint.isEmpty()) {
        texts.message = failHint;
    }
    texts.addressUsable =
        !texts.address.isEmpty() && (texts.address.startsWith(QStringLiteral("http:")) ||
                                     texts.address.startsWith(QStringLiteral("https:")));
    return texts;
}

}  // namespace quenda::app
