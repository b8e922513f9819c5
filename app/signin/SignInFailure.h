#pragma once

#include <QString>
#include <cstdint>

namespace quenda {
struct ZuIMSLoginInfo;
}

namespace quenda::app {

// What a refused sign-in leads to after the window has shaken.
enum class SignInFollowUp {
    Alert,            // title and message, with the address offered when it is usable
    ChooseLoginType,  // 441: is the account a phone number or a user name?
    ChooseUserName,   // 484, 485: the server wants a user name for the account
    VerifyCode,       // 405, 410, 411: the server wants the picture code
    // The local history's key is gone: the user may set it aside and start a new one.
    StartNewLocalHistory,
};

// The texts of one refusal: title and message are already looked up in the string table.
struct SignInFailureTexts {
    SignInFollowUp followUp = SignInFollowUp::Alert;
    QString title;
    QString message;
    QString address;
    // The address is offered (Cancel button, opened on OK) only when it is http or https.
    bool addressUsable = false;
};

// The operator's client-upgrade page, offered by 403 and 451. A deployment setting.
QString upgradePageURL();
void setUpgradePageURL(const QString& url);

// The texts and follow-up for a refusal with `code`. `lidType` 3 is the international phone
// mode; `account` is the account field's text; `info` the server's result with its hint text
// and address, when it sent one.
SignInFailureTexts signInFailureTexts(int64_t code, int32_t lidType, const QString& account,
                                      const ZuIMSLoginInfo* info);

}  // namespace quenda::app
