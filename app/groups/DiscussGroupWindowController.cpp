/*
 * Lets the user gather people in a two-pane picker and then creates a discussion group from them,
 * or adds them to an existing one when topicCur_ is set. The panes talk through this window:
 * SelectContact carries a pick to the right pane, DeleteContact carries a removal back to the
 * left, and both refresh the count and the OK button. A creation runs createTopic for the
 * verification and then createTopicByVerifyCode for the request, while an extension goes straight
 * to addTopicMembers. Their failures end in processTopicException, except that a 410 during a
 * creation starts it again.
 */
#include "app/groups/DiscussGroupWindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/groups/V2SelectContactsCommonViewController.h"
#include "app/lists/DicussionMemberContext.h"
#include "app/services/GroupsService.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicCreation.h"
#include "model/session/ServerReplies.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
// An empty topic means create mode, and the mode does not change afterwards. The picker is built
// from parts_.sources, so parts_ has to be declared before it in the class.
DiscussGroupWindowController::DiscussGroupWindowController(DiscussGroupWindowParts parts,
                                                           std::shared_ptr<ZuBMTopic> topic,
                                                           MemberEntries selected)
    : QWidget(nullptr, Qt::Window),
      parts_(std::move(parts)),
      topicCur_(std::move(topic)),
      arSelectedContact_(std::move(selected)),
      m_v2SelectConactsView_(new V2SelectContactViewController(parts_.sources)),
      m_v2SelectedContactsView_(new v2SelectedContactViewController),
      btnOk_(new QPushButton(uiText("global_OK"))),
      btnCancel_(new QPushButton(uiText("global_Cancel"))),
      selectedTip_(new QLabel) {
    setObjectName(QStringLiteral("DiscussGroupWindowController"));
    setAttribute(Qt::WA_DeleteOnClose, true);
    setWindowTitle(topicCur_ ? uiText("discussGroupWindowController_AddMemberTitle")
                             : uiText("discussGroupWindowController_CreateTitle"));
    resize(600, 460);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(241, 241, 241));
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);
    auto* left = new QWidget;
    // The style sheet below selects the panes by these object names, so that the border and
    // background stay off the widgets inside them. A renamed pane would lose its frame.
    left->setObjectName(QStringLiteral("viewleft"));
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(m_v2SelectConactsView_);
    auto* right = new QWidget;
    right->setObjectName(QStringLiteral("viewRight"));
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    selectedTip_->setTextFormat(Qt::PlainText);
    selectedTip_->setContentsMargins(10, 6, 10, 6);
    rightColumn->addWidget(selectedTip_);
    rightColumn->addWidget(m_v2SelectedContactsView_, 1);
    for (QWidget* pane : {left, right})
        pane->setStyleSheet(QStringLiteral("#viewleft, #viewRight { background: white; border: 1px "
                                           "solid rgb(221, 222, 224); }"));
    panes->addWidget(left, 1);
    panes->addSpacing(10);
    panes->addWidget(right, 1);
    column->addLayout(panes, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnOk_);
    column->addLayout(buttons);
    btnOk_->setDefault(true);
    connect(btnOk_, &QPushButton::clicked, this, [this] { btnOnOkClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { btnOnCancelClick(); });

    wireContactPicker(*m_v2SelectConactsView_, *m_v2SelectedContactsView_, this, this,
                      arSelectedContact_, true);
    // Comes after the wiring, so that the OK button and the count start from the entries in the
    // right pane and do not wait for the first pick.
    UpdateControlStatus();
}

DiscussGroupWindowController::~DiscussGroupWindowController() = default;

void DiscussGroupWindowController::showWindow() {
    show();
    raise();
    activateWindow();
    // Puts the cursor in the search field, so the user can type a name at once.
    m_v2SelectConactsView_->searchFieldFriend()->setFocus();
}

// ---- Controls

void DiscussGroupWindowController::UpdateControlStatus() {
    const auto count = static_cast<int64_t>(m_v2SelectedContactsView_->selectedContactCount());
    // Worked out anew after each pick or removal, so going from 2 entries back to 1 switches OK
    // off again.
    btnOk_->setEnabled(count >= 2);
    updateSelectedCount(count);
}

void DiscussGroupWindowController::updateSelectedCount(int64_t count) {
    // The text's first placeholder receives the count and the second the maximum. The maximum is
    // read from the public member, not from the constant, so a changed limit shows here and in
    // isMaxLimit alike.
    selectedTip_->setText(
        uiText("discussGroupWindowController_Selected").arg(count).arg(maxSelectedContactsCount));
    const bool full = count >= maxSelectedContactsCount;
    selectedTip_->setStyleSheet(full ? QStringLiteral("color: rgb(255, 0, 0);")
                                     : QStringLiteral("color: rgb(102, 102, 102);"));
    // Keeps the state on the label as a property as well, so it can be read without looking at the
    // colour.
    selectedTip_->setProperty("full", full);
}

// Answers the picker with a definite value in both cases: with the default maximum, 99 entries
// give false and 100 give true.
std::optional<bool> DiscussGroupWindowController::isMaxLimit() {
    return static_cast<int64_t>(m_v2SelectedContactsView_->selectedContactCount()) >=
           maxSelectedContactsCount;
}

// The right pane holds the selection that is counted and later sent, so it has to be updated
// before the controls are.
void DiscussGroupWindowController::SelectContact(const std::shared_ptr<ZuBMPerson>& person,
                                                 int64_t status) {
    m_v2SelectedContactsView_->updateMember(person, status);
    UpdateControlStatus();
}

// The counterpart of SelectContact: someone removed on the right must also lose the mark on the
// left, or the panes would disagree.
void DiscussGroupWindowController::DeleteContact(const std::shared_ptr<ZuBMPerson>& person) {
    m_v2SelectConactsView_->UnselectContact(person);
    UpdateControlStatus();
}

// ---- OK and Cancel

void DiscussGroupWindowController::btnOnOkClick() {
    // The same test as for the title: with a topic the people are added to it, and no verification
    // is needed.
    if (topicCur_) {
        addTopicMembers();
        return;
    }
    // Stays off while the creation runs, so a second click cannot start another one. The paths
    // that end without a topic have to switch it on again.
    btnOk_->setEnabled(false);
    createTopic(false);
}

void DiscussGroupWindowController::btnOnCancelClick() {
    closeWindow();
}

void DiscussGroupWindowController::closeWindow() {
    // The close is queued, so a click handler or request callback that asked for it can finish
    // before the window deletes itself.
    QTimer::singleShot(0, this, [this] { close(); });
}

void DiscussGroupWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (closing_)
        return;
    // Set before the callback, so onClose is called once even if it leads to another close.
    closing_ = true;
    if (onClose)
        onClose(this);
}

// With names of 10, 10 and 10 characters the second fits (20 is below 30) and the name becomes 21
// long with its separator; the third would make 31 and is left out. Names of 10 and 19 pass the
// test with 29, giving 30 in the end. A first name of 40 is returned uncut.
QString DiscussGroupWindowController::topicNameFor(const std::vector<QString>& names) {
    if (names.empty())
        return {};
    // The first name is used whole; each further one only while the name stays below the limit
    // (the separators already in the name count, the one before the new name does not).
    QString name = names.front();
    for (size_t i = 1; i < names.size() && name.size() < kNameLimit; ++i) {
        if (name.size() + names[i].size() >= kNameLimit)
            break;
        name += QStringLiteral("、") + names[i];
    }
    return name;
}

// First half of a creation: fetches the security result, and the user's code if one is wanted. The
// callers have switched OK off, so the paths that give up here switch it on again. invalidCode
// only tells the sheet that the last code was refused.
void DiscussGroupWindowController::createTopic(bool invalidCode) {
    auto topics = parts_.topics;
    if (!topics) {
        btnOk_->setEnabled(true);
        return;
    }
    QPointer<DiscussGroupWindowController> self(this);
    runGroupOperation(
        this, [topics] { return topics->requestSecurityResult(kVerifyType); },
        [self, invalidCode](const std::shared_ptr<ZUIMSSecurityResult>& security) {
            // No result counts as a failed verification: -1 selects that message, and 0 says that
            // no topic was made.
            if (!security) {
                self->btnOk_->setEnabled(true);
                self->processCreateTopicException(-1, 0);
                return;
            }
            if (security->code && !security->code->empty()) {
                self->createTopicByVerifyCode(security);
                return;
            }
            if (!self->parts_.showVerifyCodeWindow) {
                self->btnOk_->setEnabled(true);
                return;
            }
            // Outlives this function together with the two callbacks that share it. It tells the
            // finished handler whether the sheet closed after a confirmed code, in which case OK
            // must stay off for the running creation.
            auto confirmed = std::make_shared<bool>(false);
            QDialog* sheet = self->parts_.showVerifyCodeWindow(
                uiText("discussGroupWindowController_CreateDiscussGroupSoOften"),
                QString::fromStdString(security->url.value_or(std::string())), self, invalidCode,
                [self, security, confirmed](const QString& code) {
                    *confirmed = true;
                    if (!self)
                        return;
                    // The typed code joins the data the server sent, and both travel in the same
                    // object to createTopic.
                    security->code = code.toStdString();
                    self->createTopicByVerifyCode(security);
                });
            // A cancelled sheet gives the user OK back.
            if (sheet)
                QObject::connect(sheet, &QDialog::finished, self, [self, confirmed](int) {
                    if (self && !*confirmed)
                        self->UpdateControlStatus();
                });
        },
        GroupFailure([self](const ErrorPtr& error) {
            LogHelper::logError(*error);
            // Has to come before the next call, which switches OK off again when the code is 410
            // and the creation restarts. In the other order the button would be usable during the
            // new attempt.
            self->btnOk_->setEnabled(true);
            self->processCreateTopicException(serverCodeOf(error, -1), 0);
        }));
}

// Second half of a creation: turns the right pane into member ids and a name and sends them with
// the verified result.
void DiscussGroupWindowController::createTopicByVerifyCode(
    const std::shared_ptr<ZUIMSSecurityResult>& result) {
    auto topics = parts_.topics;
    if (!topics)
        return;
    btnOk_->setEnabled(false);
    std::vector<int64_t> members;
    std::vector<QString> names;
    for (const auto& entry : m_v2SelectedContactsView_->arContacts()) {
        auto member = entry ? entry->member() : nullptr;
        if (!member)
            continue;
        // Only entries marked Selected are sent as members, but the names of the others still
        // count for the group's name. One Fixed and two Selected entries give two ids and three
        // names.
        if (entry->eMemberStatus() == DicussionMemberContext::Selected)
            members.push_back(member->uid());
        names.push_back(QString::fromStdString(member->displayName().value_or(std::string())));
    }
    const std::string name = topicNameFor(names).toStdString();
    QPointer<DiscussGroupWindowController> self(this);
    // The request holds copies of the name and the ids, so later changes in the panes do not
    // affect it.
    runGroupOperation(
        this,
        [topics, name, members, result] {
            return topics->createTopic(name, strongIds<UserId>(members), result);
        },
        [self](const TopicCreation& created) {
            if (created.refusal) {
                // The server made the topic but refused some of its members.
                LogHelper::logError(*created.refusal);
                // Switched on before the error is handled, since a 410 has to be able to switch it
                // off again.
                self->btnOk_->setEnabled(true);
                // The topic's id goes along, so that the handler can still open the chat of the
                // topic that was made.
                self->processCreateTopicException(serverCodeOf(created.refusal, -1),
                                                  created.topicId.value());
                return;
            }
            // The callback is copied out first, so opening the chat does not depend on the window
            // that is about to close.
            auto startChat = self->parts_.startChat;
            self->closeWindow();
            if (created.topic && startChat)
                startChat(created.topic);
        },
        GroupFailure([self](const ErrorPtr& error) {
            LogHelper::logError(*error);
            self->btnOk_->setEnabled(true);
            self->processCreateTopicException(serverCodeOf(error, -1), 0);
        }));
}

// Stands before processTopicException for creations only. A 410 runs the whole verification again,
// with the sheet told that the code was invalid; other codes are passed on unchanged. A topicId of
// 0 means that no topic was made.
void DiscussGroupWindowController::processCreateTopicException(int64_t code, int64_t topicId) {
    if (code == 410) {
        btnOk_->setEnabled(false);
        createTopic(true);
        return;
    }
    processTopicException(code, topicId);
}

void DiscussGroupWindowController::addTopicMembers() {
    auto topics = parts_.topics;
    if (!topics || !topicCur_)
        return;
    std::vector<int64_t> members;
    for (const auto& entry : m_v2SelectedContactsView_->arContacts()) {
        auto member = entry ? entry->member() : nullptr;
        // Fixed entries are left out and the rest are sent. This is wider than in a creation,
        // which takes Selected entries only.
        if (member && entry->eMemberStatus() != DicussionMemberContext::Fixed)
            members.push_back(member->uid());
    }
    // With nobody new to add, no request is sent and the window stays open.
    if (members.empty())
        return;
    const int64_t tid = topicCur_->uid();
    QPointer<DiscussGroupWindowController> self(this);
    runGroupOperation(
        this,
        [topics, tid, members] {
            return topics->addTopicMembers(TopicId(tid), strongIds<UserId>(members));
        },
        [self] { self->closeWindow(); }, GroupFailure([self](const ErrorPtr& error) {
            LogHelper::logError(*error);
            // An error without a server code becomes 0 and gets the general message, not the one
            // about verification that -1 would select. The second 0 keeps the handler from opening
            // a chat.
            self->processTopicException(serverCodeOf(error, 0), 0);
        }));
}

// Shows the message for a failed creation or extension. Most outcomes leave the window open for
// another try; the refused-member codes 281, 282 and 407 close it.
void DiscussGroupWindowController::processTopicException(int64_t code, int64_t topicId) {
    auto onThisWindow = [this](const char* key) {
        if (parts_.showErrorTipSheetModalForWindow)
            parts_.showErrorTipSheetModalForWindow(uiText(key), this);
    };
    switch (code) {
        case -1:
            onThisWindow("discussGroupWindowController_GetVerifyCodeFail");
            return;
        case 281:
        case 282:
        case 407: {
            // The message goes to the chat window because this one closes at the end of the branch
            // and would take the sheet with it.
            if (parts_.showErrorTipSheetModalForChatWindow)
                parts_.showErrorTipSheetModalForChatWindow(
                    uiText("discussGroupWindowController_SorryInviteFailLittle"));
            // Only a creation that made its topic passes an id above 0. An extension passes 0, so
            // it shows the message and opens no chat.
            if (topicId > 0 && parts_.topics) {
                // Copies for the request and its callback, which must not reach into the window.
                // The application object serves as their owner instead.
                auto topics = parts_.topics;
                auto startChat = parts_.startChat;
                // The chat opens even when this window is gone by then.
                runGroupOperation(
                    QPointer<QObject>(QCoreApplication::instance()),
                    [topics, topicId] { return topics->getTopicById(TopicId(topicId)); },
                    [startChat](const std::shared_ptr<ZuBMTopic>& found) {
                        if (found && startChat)
                            startChat(found);
                    });
            }
            // Comes last, and only queues the close, after the message and the lookup have been
            // started.
            closeWindow();
            return;
        }
        case 401:
        case 499:
            onThisWindow("discussGroupWindowController_NoPerimission");
            return;
        case 413:
        case 500:
            onThisWindow("discussGroupWindowController_ServerTimeOut");
            return;
        default:
            onThisWindow("contactListMenuController_StrErrorTip");
            return;
    }
}

}  // namespace quenda::app
