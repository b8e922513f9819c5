/*
 * Asks whether to delete a friend and then runs a chain of server requests that outlives the
 * dialog. OK copies what the requests need into a shared Chain and closes the sheet; onVerified
 * and deleteWith are static and work on that Chain alone. Control passes from the verification,
 * through the code sheet if no code came back, to the delete and then the optional block. Each
 * step starts from the answer to the one before, so a failure ends the chain there.
 */
#include "app/profiles/ZuDeleteFriendTips.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kernel/Navigator.h"
#include "app/profiles/ProfileImages.h"
#include "app/profiles/ProfileKeyText.h"
#include "app/services/ProfileService.h"
#include "app/sheets/ErrorInfo.h"
#include "app/sheets/SignInSheets.h"
#include "model/entity/ZuBMPerson.h"
#include "model/session/ServerReplies.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The tag name is fixed because __func__ inside the answer lambdas would not name the method;
// callers pass their own __LINE__ so the entry points at them.
void log(int level, int line, const std::string& text) {
    LogHelper::logWithLevel(level, LogHelper::makeTag("ZuDeleteFriendTips", line), text);
}

// Without a navigator the message is dropped and the chain simply ends.
void alert(const std::shared_ptr<INavigator>& navigator, const QString& title,
           const QString& text) {
    if (navigator)
        navigator->showCommonForAlertSomeTips(title, text);
}

}  // namespace

// Each pending answer holds a shared_ptr to this, which keeps the services alive without touching
// the dialog. The block choice is a copy, so it stays as it was when the chain began.
struct ZuDeleteFriendTips::Chain {
    std::weak_ptr<ZuBMPerson> person;
    std::shared_ptr<IProfileService> profile;
    std::shared_ptr<ISignInSheets> sheets;
    std::shared_ptr<INavigator> navigator;
    bool block = false;
};

ZuDeleteFriendTips::ZuDeleteFriendTips(std::shared_ptr<ZuBMPerson> person,
                                       std::shared_ptr<IProfileService> profile,
                                       std::shared_ptr<ISignInSheets> sheets,
                                       std::shared_ptr<INavigator> navigator, QWidget* parent)
    : QDialog(parent),
      person_(person),
      profile_(std::move(profile)),
      sheets_(std::move(sheets)),
      navigator_(std::move(navigator)) {
    setObjectName(QStringLiteral("ZuDeleteFriendTips"));
    setWindowTitle(loc("zuDeleteFriendTips_Title"));
    setFixedSize(380, 170);
    headview_ = new QLabel(this);
    headview_->setFixedSize(48, 48);
    headview_->setScaledContents(true);
    tips_ = new QLabel(this);
    tips_->setObjectName(QStringLiteral("tips"));
    tips_->setTextFormat(Qt::PlainText);
    tips_->setWordWrap(true);
    checkBlockPerson_ = new QCheckBox(loc("zuDeleteFriendTips_BlockPerson"), this);
    btnOk_ = new QPushButton(loc("global_OK"), this);
    btnOk_->setDefault(true);
    btnCancel_ = new QPushButton(loc("global_Cancel"), this);
    connect(btnOk_, &QPushButton::clicked, this, [this] { okDelete(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { cancelDelete(); });

    auto* top = new QHBoxLayout();
    top->setSpacing(14);
    top->addWidget(headview_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->addWidget(tips_);
    texts->addWidget(checkBlockPerson_);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnOk_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->addLayout(top);
    outer->addStretch(1);
    outer->addLayout(buttons);

    // With no person the portrait and question stay empty, and OK later closes the sheet without
    // sending a request.
    if (person) {
        headview_->setPixmap(QPixmap::fromImage(portraitOrDefault(person->getPortraitImageData())));
        tips_->setText(
            loc("zuDeleteFriendTips_Tips")
                .arg(shownName(QString::fromStdString(person->displayName().value_or("")))));
    }
}

ZuDeleteFriendTips::~ZuDeleteFriendTips() = default;

// Lengths count UTF-16 units: a name of 9 is returned whole, one of 10 becomes its first 9 plus
// the ellipsis. If the ninth unit is the first half of a surrogate pair, the cut moves back to 8
// so that no character is split.
QString ZuDeleteFriendTips::shownName(const QString& displayName) {
    if (displayName.size() <= kNameLimit)
        return displayName;
    int end = kNameLimit;
    if (displayName.at(end - 1).isHighSurrogate())
        --end;
    return displayName.left(end) + QString::fromUtf8("…");
}

void ZuDeleteFriendTips::okDelete() {
    if (auto person = person_.lock(); person && profile_) {
        // The checkbox is read now, since the sheet may be gone by the time the delete is
        // answered.
        auto chain = std::make_shared<Chain>(
            Chain{person_, profile_, sheets_, navigator_, checkBlockPerson_->isChecked()});
        profile_->securityVerify(
            3, UserId(person->uid()),
            Completion<std::shared_ptr<ZUIMSSecurityResult>>(
                [chain](std::shared_ptr<ZUIMSSecurityResult> result, ErrorPtr error) {
                    onVerified(chain, std::move(result), error);
                }));
    }
    // Runs whether or not a request was sent, so a result of 1 means OK was pressed, not that the
    // friend was deleted.
    done(1);
}

void ZuDeleteFriendTips::cancelDelete() {
    // Calls done directly because reject() is overridden to come here; calling reject() would
    // recurse without end.
    done(0);
}

void ZuDeleteFriendTips::onVerified(const std::shared_ptr<Chain>& chain,
                                    std::shared_ptr<ZUIMSSecurityResult> result,
                                    const ErrorPtr& error) {
    if (error || !result) {
        log(0, __LINE__, "delePerson: 验证码请求失败");
        alert(chain->navigator, loc("zuDeleteFriendTips_DeleteFriendFail"),
              loc("zuDeleteFriendTips_DeleteFriendFail_Error"));
        return;
    }
    log(0, __LINE__, "delePerson: 验证码请求成功");
    // A result that already carries a code goes straight to the delete; otherwise the user has to
    // type one first.
    if (result->code) {
        deleteWith(chain, result);
        return;
    }
    // The server wants the user to read a code: the code sheet over the main window.
    ui::onMain(QCoreApplication::instance(), [chain, result] {
        // With no sheet service or navigator there is nowhere to ask for the code, so the chain
        // stops without deleting.
        if (!chain->sheets || !chain->navigator)
            return;
        chain->sheets->showVerifyCodeWindow(
            loc("uiManager_DeletePersonSoOften"), QString::fromStdString(result->url.value_or("")),
            chain->navigator->mainChatWindow(), false, [chain, result](const QString& code) {
                // The typed code is stored in the same result object, so the delete receives it
                // together with the rest of the verification answer.
                result->code = code.toStdString();
                deleteWith(chain, result);
            });
    });
}

void ZuDeleteFriendTips::deleteWith(const std::shared_ptr<Chain>& chain,
                                    std::shared_ptr<const ZUIMSSecurityResult> security) {
    // Locked again because the person may have been released while the verification or the code
    // sheet was pending.
    auto person = chain->person.lock();
    if (!person)
        return;
    const int64_t uid = person->uid();
    log(1, __LINE__,
        "deletePersonwithVcode: personid=" + std::to_string(uid) +
            ", opBlock=" + std::to_string(chain->block ? 1 : 0));
    chain->profile->friendDelete(
        UserId(uid), std::move(security),
        Completion<int32_t>([chain](int32_t code, ErrorPtr error) {
            const QString title = loc("zuDeleteFriendTips_DeleteFriendFail");
            // An error means the request itself failed and gets a fixed text; an answer other than
            // 200 gets the text listed for its code, or the alert's title again when none is
            // listed.
            if (error) {
                log(1, __LINE__, "delePerson: request失败");
                alert(chain->navigator, title, loc("zuDeleteFriendTips_DeleteFriendFail_Error"));
                return;
            }
            log(1, __LINE__, "delePerson request成功: ackCode=" + std::to_string(code));
            if (code != 200) {
                alert(
                    chain->navigator, title,
                    ErrorInfo::errorInfoForTag(ErrorInfo::kDeleteFriendTag, code).value_or(title));
                return;
            }
            // Reached only after a 200, so a failed delete never leads to a block. A successful
            // delete shows no message.
            auto still = chain->person.lock();
            if (!chain->block || !still)
                return;
            // This last step needs only the navigator for its alerts, so it captures that rather
            // than the whole chain.
            chain->profile->friendBlock(
                UserId(still->uid()), Completion<int32_t>([navigator = chain->navigator](
                                                      int32_t blockCode, ErrorPtr blockError) {
                    // Serves as the title, and also as the text when the request fails or the
                    // answer's code has no text of its own.
                    const QString failed = loc("zuDeleteFriendTips_BlockFriendFail");
                    if (blockError) {
                        log(1, __LINE__, "block_Person: request失败");
                        alert(navigator, failed, failed);
                        return;
                    }
                    log(1, __LINE__,
                        "block_Person request成功: ackCode=" + std::to_string(blockCode));
                    if (blockCode != 200)
                        alert(navigator, failed,
                              ErrorInfo::errorInfoForTag(ErrorInfo::kBlockPersonTag, blockCode)
                                  .value_or(failed));
                }));
        }));
}

// Enters the chain at the delete with a verification the caller already holds. The block choice
// comes from the argument, not the checkbox, and the sheet is left open.
void ZuDeleteFriendTips::deletePersonwithVcode(std::shared_ptr<const ZUIMSSecurityResult> security,
                                               bool opBlock) {
    if (!profile_)
        return;
    deleteWith(std::make_shared<Chain>(Chain{person_, profile_, sheets_, navigator_, opBlock}),
               std::move(security));
}

}  // namespace quenda::app
