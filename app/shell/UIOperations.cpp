// The operations on discussion groups, groups, friends and service accounts (leaving a
// discussion group or a group behind the server's code challenge, disbanding a group, unfollowing
// a service account and switching its messages, the code challenge of deleting a friend) and the
// code and user-name sheets.
#include <QCoreApplication>
#include <QMessageBox>

#include "app/kernel/AppWindows.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/SessionServices.h"
#include "app/lists/DicussionMemberContext.h"
#include "app/sheets/SignInSheets.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/shell/ShellKeyText.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/ServerReplies.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// Runs `operation` on the background queue; the error it answers goes to `failed` on the main
// thread.
void uiOperationInBackground(std::function<Result<void>()> operation,
                             std::function<void(const ErrorPtr&)> failed) {
    // `operation` has to report failure through its Result: nothing is caught here. A success
    // calls nothing back.
    ExecutionHelper::invoke(
        [operation = std::move(operation), failed = std::move(failed)] {
            const Result<void> done = operation();
            // `done` is local to the worker, so the main-thread task takes its own copy of the
            // error.
            if (!done.ok())
                ui::onMainNow(QCoreApplication::instance(),
                              [failed, error = done.error()] { failed(error); });
        },
        ExecutionHelper::defaultQueue());
}

}  // namespace

// The sheets object is made here, while the windows object comes from outside. mainChatWindow()
// and showTopicAddMemberView() use the latter with no null test, so it must be given.
UIOperations::UIOperations(std::shared_ptr<AppWindows> windows)
    : windows_(std::move(windows)), sheets_(std::make_shared<SignInSheets>()) {}

UIOperations::~UIOperations() = default;

// Hands `work` to the main thread with a weak hold on this object, and drops it if the object is
// gone by then. The lock keeps the object alive while `work` runs.
void UIOperations::onMain(std::function<void(UIOperations&)> work) {
    std::weak_ptr<UIOperations> weak = weak_from_this();
    ui::onMainNow(weak, [weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

QWidget* UIOperations::mainChatWindow() const {
    return windows_->mainChatWindow();
}

// ---- The code and user-name sheets

void UIOperations::showVerifyCodeWindow(const QString& title, const QString& key, QWidget* host,
                                        bool invalid, std::function<void(const QString&)> done) {
    sheets_->showVerifyCodeWindow(title, key, host, invalid, std::move(done));
}

void UIOperations::showFillUserNameWindow(const QString& account, int64_t code, QWidget* host,
                                          std::function<void(const QString&)> done) {
    sheets_->showFillUserNameWindow(account, code, host, std::move(done));
}

std::shared_ptr<ISignInSheets> UIOperations::sheets() const {
    return sheets_;
}

QWidget* UIOperations::verifyCodeController() const {
    return sheets_->verifyCodeWindow();
}

// ---- Operations that ask first

int UIOperations::confirmOperation(const QString& informative) {
    QMessageBox* box =
        ui::Alert::create({tr("global_Tip"), tr("global_OK"), {}, tr("global_Cancel"), informative},
                          mainChatWindow());
    box->setWindowModality(Qt::ApplicationModal);
    // Returns once the box is answered. The answer is read from the box itself, so its deletion
    // comes last.
    ui::execModal(*box);
    const int answer = ui::Alert::returnCode(*box);
    box->deleteLater();
    return answer;
}

// 451 and 500 have their own texts and the rest share one: 403, for example, gets the last key.
void UIOperations::processCommonExceptionCode(int64_t code) {
    const char* key = code == 451   ? "uiManager_DisbandGroupTooMany"
                      : code == 500 ? "uiManager_SeverProcessTimeOut"
                                    : "contactListMenuController_StrErrorTip";
    showErrorTipSheetModalForChatWindow(tr(key));
}

void UIOperations::onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic) {
    auto topics = CoreAccess::current().topics;
    if (!topic || !topics)
        return;
    if (confirmOperation(tr("uiManager_ExitTopicGroupTip")) != ui::kAlertDefaultReturn)
        return;
    // Read before the task starts, so the worker handles a plain number and not the entity.
    const int64_t id = topic->uid();
    uiOperationInBackground([topics, id] { return topics->quitTopic(TopicId(id)); },
                            [](const ErrorPtr& error) {
                                DefaultUIOperationExceptionHandler::exceptionHandler()->handleError(
                                    error, nullptr);
                            });
}

void UIOperations::updateTopicName(const QString& name, const std::shared_ptr<ZuBMTopic>& topic) {
    auto topics = CoreAccess::current().topics;
    // A missing name is taken as empty: clearing the name of a nameless topic sends nothing, while
    // clearing one called "Lunch" sends an empty name.
    if (!topic || !topics || name.toStdString() == topic->topicName().value_or(""))
        return;
    const int64_t id = topic->uid();
    uiOperationInBackground(
        [topics, id, name = name.toStdString()] {
            return topics->updateTopicName(TopicId(id), name);
        },
        [](const ErrorPtr& error) {
            DefaultUIOperationExceptionHandler::exceptionHandler()->handleError(error, nullptr);
        });
}

void UIOperations::disbandGroup(const std::shared_ptr<ZuBMGroup>& group) {
    auto groups = CoreAccess::current().groups;
    if (!group || !groups)
        return;
    const QString text = tr("uiManager_DissolveGroupTip")
                             .arg(QString::fromStdString(group->groupName().value_or("")))
                             .arg(group->uid());
    if (confirmOperation(text) != ui::kAlertDefaultReturn)
        return;
    const int64_t id = group->uid();
    // The weak pointer lets this object go while the request is still running; a failure is then
    // logged and no text is shown.
    std::weak_ptr<UIOperations> weak = weak_from_this();
    uiOperationInBackground([groups, id] { return groups->disbandGroup(GroupId(id)); },
                            [weak](const ErrorPtr& error) {
                                LogHelper::logError(*error);
                                if (auto self = weak.lock())
                                    self->processCommonExceptionCode(error->code);
                            });
}

void UIOperations::deletePubNo(const std::shared_ptr<ZuBMPublicAccount>& account) {
    auto accounts = CoreAccess::current().publicAccounts;
    if (!account || !accounts)
        return;
    const QString text = tr("uiManager_DeleteServiceNoTip")
                             .arg(QString::fromStdString(account->name().value_or("")));
    if (confirmOperation(text) != ui::kAlertDefaultReturn)
        return;
    std::weak_ptr<UIOperations> weak = weak_from_this();
    // This manager call answers by callback, so it is not wrapped in uiOperationInBackground.
    accounts->deleteubAccountByID(
        PublicAccountId(account->uid()), true,
        [weak](std::shared_ptr<ZuBMPublicAccount>, ErrorPtr error) {
            if (!error)
                return;
            ui::onMainNow(weak, [weak] {
                if (auto self = weak.lock())
                    self->showErrorTipSheetModalForChatWindow(tr("uiManager_CancelFocusFail"));
            });
        });
}

// Start of leaving a group: after a yes, quitGroup fetches a code challenge, the user types its
// code if one is needed, and doQuitGroup sends the request. A 410 answer goes round again from
// quitGroup.
void UIOperations::showQuitGroupAlert(const std::shared_ptr<ZuBMGroup>& group) {
    if (!group)
        return;
    const QString text = tr("uiManager_ExitGroupAndNumber")
                             .arg(QString::fromStdString(group->groupName().value_or("")))
                             .arg(group->uid());
    if (confirmOperation(text) != ui::kAlertDefaultReturn)
        return;
    // No code has been tried yet, so the sheet is not told that the last one was wrong.
    quitGroup(group, false);
}

// `isError` is only carried through to the sheet, as its `invalid` argument; the challenge is
// requested the same way in both cases.
void UIOperations::quitGroup(const std::shared_ptr<ZuBMGroup>& group, bool isError) {
    auto groups = CoreAccess::current().groups;
    if (!group || !groups)
        return;
    std::weak_ptr<UIOperations> weak = weak_from_this();
    ExecutionHelper::invoke(
        [groups, group, isError, weak] {
            std::shared_ptr<ZUIMSSecurityResult> security;
            bool failed = false;
            // The call hands back its result directly, so it runs on the background queue and the
            // main thread does not wait for it.
            auto asked = groups->requestSecurityResultForQuitGroup();
            if (asked.ok()) {
                security = std::move(asked).value();
            } else {
                LogHelper::logError(*asked.error());
                failed = true;
            }
            // Sheets and tips belong to the main thread, so the outcome is carried there as two
            // values: the challenge and whether asking for it failed.
            ui::onMainNow(weak, [weak, group, isError, security, failed] {
                auto self = weak.lock();
                if (!self)
                    return;
                // A request that succeeded but gave a null challenge is treated like a failed one.
                if (failed || !security) {
                    self->showErrorTipSheetModalForChatWindow(
                        tr("groupInfoMemberViewController_VerifyCodeRequestFail"));
                    return;
                }
                // A challenge that already holds a code needs no typing: the sheet is skipped and
                // the request goes out at once.
                if (!security->code.value_or("").empty()) {
                    self->doQuitGroup(group, security);
                    return;
                }
                // The sheet's callback may come after this object is gone, so it holds the object
                // weakly; the group and the challenge it keeps alive itself.
                std::weak_ptr<UIOperations> again = self->weak_from_this();
                self->showVerifyCodeWindow(
                    tr("uiManager_ExitGroup"), QString::fromStdString(security->url.value_or("")),
                    self->mainChatWindow(), isError, [again, group, security](const QString& code) {
                        // The typed code goes into the same challenge object whose picture address
                        // was given to the sheet, so doQuitGroup passes both on together.
                        security->code = code.toStdString();
                        if (auto manager = again.lock())
                            manager->doQuitGroup(group, security);
                    });
            });
        },
        ExecutionHelper::defaultQueue());
}

// Sends the request with the challenge from quitGroup. The group object is kept for the failure
// path, which may need it to start again.
void UIOperations::doQuitGroup(const std::shared_ptr<ZuBMGroup>& group,
                               const std::shared_ptr<ZUIMSSecurityResult>& security) {
    auto groups = CoreAccess::current().groups;
    if (!group || !groups || !security)
        return;
    const int64_t id = group->uid();
    std::weak_ptr<UIOperations> weak = weak_from_this();
    uiOperationInBackground(
        [groups, id, security] { return groups->quitGroup(GroupId(id), security); },
        [weak, group](const ErrorPtr& error) {
            auto self = weak.lock();
            if (!self)
                return;
            const int64_t code = error->code;
            // 410 alone leads back to quitGroup, which asks for a new challenge instead of reusing
            // the rejected one. It is neither logged nor shown as an error tip.
            if (code == 410) {
                // A wrong code: a fresh challenge, the sheet saying the last was wrong.
                self->quitGroup(group, true);
                return;
            }
            LogHelper::logError(*error);
            self->processCommonExceptionCode(code);
        });
}

void UIOperations::setPubScheme(
    const std::shared_ptr<ZuBMPublicAccount>& account,
    std::function<void(std::optional<int64_t>, std::shared_ptr<const Error>)> result) {
    const CoreAccess core = CoreAccess::current();
    auto user = core.currentUser();
    if (!user || !user->isOnLine()) {
        // Offline, or with no signed-in user, the caller gets no value and an error with code 210,
        // before this method returns. `result` itself may be empty.
        if (result)
            result(std::nullopt, makeError("", 210));
        return;
    }
    if (!account || !core.publicAccounts)
        return;
    // Scheme 3 turns to 1; another value, such as 1 or 0, turns to 3.
    const int32_t scheme = account->scheme() == 3 ? 1 : 3;
    // The answer is passed on in whatever thread the manager calls back; nothing here moves it to
    // the main thread.
    core.publicAccounts->setPubAccountMessageSchemeByID(
        PublicAccountId(account->uid()), scheme,
        [result = std::move(result)](std::optional<int64_t> code, ErrorPtr error) {
            if (result)
                result(code, std::move(error));
        });
}

// The typed code is delivered in two ways: written into `security` and given to `callback`. The
// write comes first, so the callback can already use the filled challenge.
void UIOperations::onDeleteFriendVerificationRequired(
    const std::shared_ptr<ZUIMSSecurityResult>& security,
    std::function<void(const QString&)> callback) {
    if (!security)
        return;
    onMain([security, callback = std::move(callback)](UIOperations& m) {
        m.showVerifyCodeWindow(
            tr("uiManager_DeletePersonSoOften"), QString::fromStdString(security->url.value_or("")),
            m.mainChatWindow(), false, [security, callback](const QString& code) {
                security->code = code.toStdString();
                if (callback)
                    callback(code);
            });
    });
}

// A null topic stands for a group still to be made; addTopicMember passes an existing one to the
// same view.
void UIOperations::CreateDiscussGroup(
    std::vector<std::shared_ptr<DicussionMemberContext>> entries) {
    showTopicAddMemberView(nullptr, std::move(entries));
}

// Starts the list with the signed-in user as a Fixed entry, then adds the peer as Selected. Either
// may be missing; without both, the list is handed on empty.
void UIOperations::createDiscussGroupWithPeer(const std::shared_ptr<ZuBMBaseCharacter>& peer) {
    std::vector<std::shared_ptr<DicussionMemberContext>> entries;
    const CoreAccess core = CoreAccess::current();
    if (auto user = core.currentUser()) {
        // The user as the person records show him (the name the others see); a record that
        // knows no name of his yet (a member list's bare entry) gives way to the signed-in user.
        auto me = core.persons ? core.persons->getCachedPersonById(UserId(user->uid())) : nullptr;
        const auto named = [](const std::optional<std::string>& name) {
            return name && !name->empty();
        };
        // One non-empty name is enough to keep the record. With no nickname, an empty user name
        // and no comment name, `me` is dropped and the signed-in user takes its place.
        if (me && !named(me->nickName()) && !named(me->userName()) && !named(me->commentName()))
            me = nullptr;
        entries.push_back(std::make_shared<DicussionMemberContext>(
            me ? std::static_pointer_cast<ZuBMBaseCharacter>(me) : user,
            DicussionMemberContext::Fixed));
    }
    if (peer)
        entries.push_back(
            std::make_shared<DicussionMemberContext>(peer, DicussionMemberContext::Selected));
    CreateDiscussGroup(std::move(entries));
}

// Gets the present members on the background queue, then opens the member window on the main
// thread with them as Fixed entries.
void UIOperations::addTopicMember(const std::shared_ptr<ZuBMTopic>& topic) {
    auto topics = CoreAccess::current().topics;
    if (!topic || !topics)
        return;
    // The worker uses the id; `topic` is only carried along for the window.
    const int64_t id = topic->uid();
    std::weak_ptr<UIOperations> weak = weak_from_this();
    ExecutionHelper::invoke(
        [topics, id, topic, weak] {
            // No value means failure: an exception and an empty list both end up so, and the
            // main-thread part needs one test for them.
            std::optional<std::vector<std::shared_ptr<ZuBMPerson>>> members;
            try {
                members =
                    topics->tempGetCachedMemberListAndRetrieveFromServerIfNotExists(TopicId(id));
                if (members->empty())
                    members.reset();  // a discussion group always has members: none is a failure
            } catch (const Exception& caught) {
                LogHelper::logException(caught);
            }
            ui::onMainNow(weak, [weak, topic, members] {
                auto self = weak.lock();
                if (!self)
                    return;
                if (!members) {
                    LogHelper::log("addTopicMember-获取讨论组成员 failed");
                    return;
                }
                std::vector<std::shared_ptr<DicussionMemberContext>> entries;
                // Null members are skipped, so the list can be shorter than the one fetched.
                for (const auto& member : *members)
                    if (member)
                        entries.push_back(std::make_shared<DicussionMemberContext>(
                            member, DicussionMemberContext::Fixed));
                self->showTopicAddMemberView(topic, std::move(entries));
            });
        },
        ExecutionHelper::defaultQueue());
}

void UIOperations::showTopicAddMemberView(
    const std::shared_ptr<ZuBMTopic>& topic,
    std::vector<std::shared_ptr<DicussionMemberContext>> entries) {
    windows_->showDiscussGroupWindow(topic, std::move(entries));
}

void UIOperations::modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent) {
    const auto& sheet = GroupWindowSlots::shared().renameTopicSheet;
    if (!topic)
        return;
    if (!sheet) {
        LogHelper::log("the rename sheet is not available");
        return;
    }
    // The callback keeps the topic alive but holds this object only weakly, since the sheet may
    // answer after the object is gone.
    std::weak_ptr<UIOperations> weak = weak_from_this();
    sheet(parent, QString::fromStdString(topic->topicName().value_or("")),
          [weak, topic](int code, QString name) {
              // Only code 1 leads to a rename; updateTopicName then drops a name that has not
              // changed.
              if (auto self = weak.lock(); self && code == 1)
                  self->updateTopicName(name, topic);
          });
}

}  // namespace quenda::app
