/*
 * Walks the user through three pages, then creates a group on the server and opens its chat. The
 * pages report numeric codes, which onPageCode turns into page changes, a close or a call to
 * createGroup. createGroup fetches a security result, asking the user for a code if it carries
 * none, and createGroupByVerifyCode then reads the pages and sends the request. Chosen people are
 * added by a second request once the group exists. Failures before that point go to
 * processCreateGroupException, which shows a message or starts again with a fresh verification.
 */
#include "app/groups/CreateGroupWindowController.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/groups/AddGroupMembersViewController.h"
#include "app/groups/CreateGroupInfoViewController.h"
#include "app/groups/GroupImages.h"
#include "app/groups/GroupOwnerViewController.h"
#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/groups/GroupUtility.h"
#include "app/services/GroupsService.h"
#include "app/services/ListsService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/CreateGroupParameterInput.h"
#include "model/session/ServerReplies.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// Indexed by step, in the same order as kStepKeys and the pages of the stack. These are the names
// for the current step; the other steps use the same name with "Disable" appended, so both
// pictures are looked up for each entry.
constexpr const char* kStepImages[] = {"firstStep", "secondStep", "thirdStep"};
constexpr const char* kStepKeys[] = {"createGroupWindowController_StepInfo",
                                     "createGroupWindowController_StepOwner",
                                     "createGroupWindowController_StepMembers"};

}  // namespace

// The member page is built from parts_.sources, not from the parameter, which has been moved from
// by then. This relies on parts_ being declared before addMembersView_ in the class.
CreateGroupWindowController::CreateGroupWindowController(GroupWindowParts parts)
    : QWidget(nullptr, Qt::Window),
      parts_(std::move(parts)),
      groupInfoView_(new CreateGroupInfoViewController),
      groupOwnerView_(new GroupOwnerViewController),
      addMembersView_(new AddGroupMembersViewController(parts_.sources, {}, true)),
      tabViewGroup_(new QStackedWidget) {
    setObjectName(QStringLiteral("CreateGroupWindowController"));
    // Closing also deletes the window, so callbacks that can arrive later hold it through a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setWindowTitle(uiText("createGroupWindowController_Title"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    auto* steps = new QHBoxLayout;
    steps->addStretch(1);
    for (size_t i = 0; i < 3; ++i) {
        stepImages_[i] = new QLabel;
        stepImages_[i]->setFixedSize(22, 22);
        stepTexts_[i] = new QLabel(uiText(kStepKeys[i]));
        stepTexts_[i]->setTextFormat(Qt::PlainText);
        steps->addWidget(stepImages_[i]);
        steps->addWidget(stepTexts_[i]);
        if (i < 2)
            steps->addSpacing(24);
    }
    steps->addStretch(1);
    column->addLayout(steps);
    // The order of these calls fixes the stack indexes 0, 1 and 2. selectStep uses one number for
    // both the page and the step marker, so the two orders must agree.
    tabViewGroup_->addWidget(groupInfoView_);
    tabViewGroup_->addWidget(groupOwnerView_);
    tabViewGroup_->addWidget(addMembersView_);
    column->addWidget(tabViewGroup_, 1);
    // The pages hold the window weakly.
    QPointer<CreateGroupWindowController> self(this);
    // The first argument to onPageCode is the page's own index, which lets pages reuse the same
    // small codes.
    groupInfoView_->completeHandler = [self](int code) {
        if (self)
            self->onPageCode(0, code);
    };
    groupOwnerView_->completeHandler = [self](int code) {
        if (self)
            self->onPageCode(1, code);
    };
    addMembersView_->completeHandler = [self](int code) {
        if (self)
            self->onPageCode(2, code);
    };
    // The window is still hidden here, so this sets 560 by 341 at once, without an animation, and
    // marks the first step.
    updateCurrentWindow(0);
}

CreateGroupWindowController::~CreateGroupWindowController() = default;

void CreateGroupWindowController::showWindow() {
    show();
    raise();
    activateWindow();
}

// The index is unsigned, so a negative number passed in turns into a large one and also falls
// back. Index 1 gives 221, index 7 gives 341.
int CreateGroupWindowController::heightForStep(unsigned index) {
    return index < kHeights.size() ? kHeights[index] : kHeights[0];
}

// Updates the step markers and the window's size but does not switch the page; selectStep does
// both. An index above 2 marks no step, takes the height of the first and is recorded as step 0.
void CreateGroupWindowController::updateCurrentWindow(unsigned index) {
    for (size_t i = 0; i < 3; ++i) {
        const bool current = i == index;
        // For index 1 the pictures are "firstStepDisable", "secondStep" and "thirdStepDisable".
        stepImages_[i]->setPixmap(groupImage(
            QString::fromUtf8(kStepImages[i]) + (current ? QString() : QStringLiteral("Disable")), 22));
        stepTexts_[i]->setStyleSheet(current ? QStringLiteral("color: rgb(32, 130, 242);")
                                             : QStringLiteral("color: black;"));
    }
    // The top edge stays and the height changes in a short animation; minimum and maximum
    // follow it, so the user cannot resize the window. (move() places the frame: its own
    // position is the one to keep, not the contents' geometry, or each step slides the
    // window down by the title bar.)
    const QPoint top = pos();
    const int target = heightForStep(index);
    // Two animations must not drive the size at the same time. The old one was started with
    // DeleteWhenStopped, so stopping it also disposes of it, and the QPointer then clears itself.
    if (heightAnimation_)
        heightAnimation_->stop();
    // A hidden window, or one that already has the right height, needs no animation. The size is
    // still fixed here, because that is what keeps the user from resizing it.
    if (!isVisible() || height() == target) {
        setFixedSize(kWidth, target);
        if (isVisible())
            move(top);
    } else {
        auto* animation = new QVariantAnimation(this);
        // Starts from the present height, not from the previous step's height, so a change
        // interrupted halfway goes on without a jump. If the move from 341 to 221 is stopped at
        // 300, the next one runs from 300.
        animation->setStartValue(height());
        animation->setEndValue(target);
        animation->setDuration(kResizeMilliseconds);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        connect(animation, &QVariantAnimation::valueChanged, this, [this, top](const QVariant& h) {
            setFixedSize(kWidth, h.toInt());
            move(top);
        });
        heightAnimation_ = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    currentStep_ = index < 3 ? index : 0;
}

// Changes the page and the markers together, so that currentStep_ matches the visible page.
void CreateGroupWindowController::selectStep(unsigned index) {
    tabViewGroup_->setCurrentIndex(static_cast<int>(index));
    updateCurrentWindow(index);
}

void CreateGroupWindowController::onPageCode(int page, int code) {
    // Page and code are folded into one number: page 1 with code 2 gives 12. This is unambiguous
    // only while the codes stay between 0 and 9, since page 0 with code 12 would give the same
    // number. Combinations not listed are ignored.
    switch (page * 10 + code) {
        case 0:  // information: cancel
            closeWindow();
            return;
        case 2:  // information: next
            selectStep(1);
            return;
        case 12:  // owner: next
            selectStep(2);
            return;
        case 13:  // owner: back
            selectStep(0);
            return;
        case 21:  // members: create
            createGroup(false);
            return;
        case 23:  // members: back
            selectStep(1);
            return;
        default:
            return;
    }
}

// First half of a creation: gets the security result and, if it has no code yet, asks the user for
// one. invalidCode is only handed on to the sheet; it is true when the server refused the previous
// attempt with 410 or 411.
void CreateGroupWindowController::createGroup(bool invalidCode) {
    auto groups = parts_.services.groups;
    if (!groups) {
        addMembersView_->enableCreateButton();
        return;
    }
    QPointer<CreateGroupWindowController> self(this);
    // The request works on its own copy of the service and does not touch the window; the window
    // is used only in the two callbacks.
    runGroupOperation(
        this, [groups] { return groups->requestSecurityResultForCreateGroup(); },
        [self, invalidCode](std::shared_ptr<ZUIMSSecurityResult> security) {
            // A missing result is treated like a failed request: -1 selects the message about the
            // verification code.
            if (!security) {
                self->processCreateGroupException(-1);
                self->addMembersView_->enableCreateButton();
                return;
            }
            // A code that is already filled in makes the sheet unnecessary, so the creation goes
            // straight on.
            if (security->code && !security->code->empty()) {
                self->createGroupByVerifyCode(security);
                return;
            }
            if (!self->parts_.showVerifyCodeWindow) {
                self->addMembersView_->enableCreateButton();
                return;
            }
            // Shared by the two callbacks below, which outlive this function. It lets the finished
            // handler tell a confirmed sheet from a cancelled one: after a confirmation the
            // creation is under way, and the button must not come back because the sheet closed.
            auto confirmed = std::make_shared<bool>(false);
            QDialog* sheet = self->parts_.showVerifyCodeWindow(
                uiText("createGroupWindowController_CreateSoOften"),
                QString::fromStdString(security->url.value_or(std::string())), self, invalidCode,
                [self, security, confirmed](const QString& code) {
                    *confirmed = true;
                    // The wizard can be gone by the time the user confirms the sheet.
                    if (!self)
                        return;
                    // The typed code goes into the result the server sent, so the creation request
                    // carries both in one object.
                    security->code = code.toStdString();
                    self->createGroupByVerifyCode(security);
                });
            // A cancelled sheet gives the user the create button back.
            if (sheet)
                QObject::connect(sheet, &QDialog::finished, self, [self, confirmed](int) {
                    if (self && !*confirmed)
                        self->addMembersView_->enableCreateButton();
                });
        },
        {[self](const ErrorPtr& error) {
            if (error)
                LogHelper::logError(*error);
            // The server's own code is dropped here on purpose of the flow: with -1 a failed
            // verification request ends in a message and cannot call createGroup again.
            self->processCreateGroupException(-1);
            self->addMembersView_->enableCreateButton();
        }});
}

// Second half of a creation: reads the pages, builds the request and sends it, after the member
// filter if the user belongs to an organisation. The result passed in must already hold its code.
void CreateGroupWindowController::createGroupByVerifyCode(
    const std::shared_ptr<ZUIMSSecurityResult>& result) {
    auto input = std::make_shared<CreateGroupParameterInput>();
    input->name = groupInfoView_->name().toStdString();
    input->desc = groupInfoView_->desc().toStdString();
    input->friendly_level = groupInfoView_->friendLevel();
    input->creatorName = groupOwnerView_->realName().toStdString();
    const std::string identity = groupOwnerView_->indentity().toStdString();
    // The owner page has one identity text, and its chosen kind decides which of the three fields
    // receives it. The other two stay unset.
    switch (groupOwnerView_->indexAuthentication()) {
        case GroupOwnerViewController::Phone:
            input->mphone = identity;
            break;
        case GroupOwnerViewController::Email:
            input->email = identity;
            break;
        case GroupOwnerViewController::IdCard:
            input->idcard = identity;
            break;
        default:
            break;
    }
    input->securityResult = result;
    auto user = parts_.services.user();
    // 0 stands for a group without an organisation, and is also used when there is no current
    // user.
    input->uCorpID = user ? user->corp_id() : 0;
    auto members = addMembersView_->selectedContact();
    QPointer<CreateGroupWindowController> self(this);
    // Used by both paths below, directly or after the filter. It shares the input object with the
    // filter's callback, so a change made there before the call is part of the request. It uses
    // the window without a check, so callers must make sure that it still exists.
    auto create = [self, input](std::vector<std::shared_ptr<ZuBMPerson>> chosen) {
        auto groups = self->parts_.services.groups;
        if (!groups) {
            self->addMembersView_->enableCreateButton();
            return;
        }
        runGroupOperation(
            self.data(), [groups, input] { return groups->createGroup(input.get()); },
            [self, chosen](const std::shared_ptr<ZuBMGroup>& group) {
                // The creation request does not contain the members, so they need a request of
                // their own, which then takes over closing the wizard and opening the chat.
                if (group && !chosen.empty()) {
                    self->addGroupMember(chosen, group);
                    return;
                }
                self->addMembersView_->enableCreateButton();
                // closeWindow only queues the close, so the window is still there for openChat on
                // the next line.
                self->closeWindow();
                self->openChat(group);
            },
            {[self](const ErrorPtr& error) {
                if (error)
                    LogHelper::logError(*error);
                // An error without a server code becomes 0 and gets the general message; -1 would
                // wrongly blame the verification code.
                self->processCreateGroupException(serverCodeOf(error, 0));
                self->addMembersView_->enableCreateButton();
            }});
    };
    // The filter is about corporate groups, so without an organisation the chosen people are used
    // as they are.
    if (input->uCorpID == 0) {
        create(std::move(members));
        return;
    }
    GroupUtility::Sources sources{parts_.services.lists, user ? user->uid() : 0};
    GroupUtility::getFilterMembersIfConvertToExternal(
        sources, members, GroupUtility::CreateCorpGroup, nullptr, this,
        [self, input, create](GroupUtility::FilterOutcome outcome) {
            if (!self)
                return;
            if (outcome.cancelled) {
                self->addMembersView_->enableCreateButton();
                return;
            }
            // Clearing the organisation turns the request into one for an external group. It has
            // to happen before create runs, which sends this same object.
            if (outcome.convertToExternal)
                input->uCorpID = 0;
            // If the filter gives no list, the group is created without further members.
            create(outcome.members.value_or(std::vector<std::shared_ptr<ZuBMPerson>>()));
        });
}

void CreateGroupWindowController::addGroupMember(
    const std::vector<std::shared_ptr<ZuBMPerson>>& members, const std::shared_ptr<ZuBMGroup>& group) {
    auto groups = parts_.services.groups;
    std::vector<UserId> ids;
    // Empty entries are skipped. The ids are collected up front, so the request does not need the
    // person objects.
    for (const auto& member : members)
        if (member)
            ids.emplace_back(member->uid());
    const int64_t gid = group->uid();
    QPointer<CreateGroupWindowController> self(this);
    runGroupOperation(
        this, [groups, gid, ids] { return groups->addGroupMembers(GroupId(gid), ids); },
        [self, group] {
            self->openChat(group);
            self->addMembersView_->enableCreateButton();
            self->closeWindow();
        },
        {[self, group](const ErrorPtr& error) {
            // The group exists either way. The wizard closes now, so the sheet goes to the main
            // chat window (no window given), where the user can read it.
            GroupUtility::processAddMembersException(serverCodeOf(error, -1), nullptr,
                                                     self->parts_.showErrorTipSheetModalForWindow);
            self->addMembersView_->enableCreateButton();
            self->closeWindow();
        }});
}

// Turns a failure code into a message on this window and returns true. For 410 and 411 it starts
// the creation again instead, with the sheet told that the last code was invalid, and returns
// false. As an example, 451 shows the "so often" text, while an unlisted code such as 600 shows
// the general one.
bool CreateGroupWindowController::processCreateGroupException(int64_t code) {
    const char* key = nullptr;
    switch (code) {
        case 410:
        case 411:
            createGroup(true);
            return false;
        case 413:
            key = "createGroupWindowController_SorryForbiddenWord";
            break;
        case 451:
            key = "createGroupWindowController_SorryCreateSoOften";
            break;
        case 499:
            key = "discussGroupWindowController_NoPerimission";
            break;
        case 500:
            key = "discussGroupWindowController_ServerTimeOut";
            break;
        // Not a server answer: createGroup passes -1 when it could not get a security result.
        case -1:
            key = "discussGroupWindowController_GetVerifyCodeFail";
            break;
        default:
            key = "contactListMenuController_StrErrorTip";
            break;
    }
    const QString text = uiText(key);
    LogHelper::logWithLevelAndFormat(
        1, "Exception occures when create group, for nResponseCode is %d, contets is %s",
        static_cast<int>(code), text.toStdString().c_str());
    if (parts_.showErrorTipSheetModalForWindow)
        parts_.showErrorTipSheetModalForWindow(text, this);
    return true;
}

// Does nothing without a group or a chat callback, so callers can pass on an empty creation
// result.
void CreateGroupWindowController::openChat(const std::shared_ptr<ZuBMGroup>& group) {
    if (group && parts_.startChat)
        parts_.startChat(group);
}

void CreateGroupWindowController::closeWindow() {
    // The close waits for the next turn of the event loop, because the callers are often inside a
    // callback of a page or a request that still uses the window. With the window as context, the
    // timer is dropped if the window goes first.
    QTimer::singleShot(0, this, [this] { close(); });
}

void CreateGroupWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (closing_)
        return;
    // Set before the handler runs, so a second close, even one made from inside the handler, does
    // not report the window twice.
    closing_ = true;
    if (closeWindowHandler)
        closeWindowHandler(this);
}

}  // namespace quenda::app
