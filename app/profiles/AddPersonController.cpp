/*
 * Lets the user send one person a friend request with a chosen friend group and a note. The
 * constructor builds and connects the widgets, then fills in the person and the groups cached by
 * the profile service. Send runs two asynchronous steps, a verification and then the request, and
 * the returned status ends the dialog with a result code or leaves it open. Combo box rows and
 * teamList_ share one index; the row last chosen is remembered apart from the box's own selection,
 * so it can be restored.
 */
#include "app/lists/TeamTitle.h"
#include "app/profiles/AddPersonController.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/profiles/ProfileKeyText.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Error.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

QString text(const std::optional<std::string>& value) {
    return QString::fromStdString(value.value_or(std::string()));
}

}  // namespace

// The friend-group choice: closing its list selects the group last chosen from it again.
class AddPersonController::TeamComboBox : public QComboBox {
  public:
    TeamComboBox(AddPersonController* owner, QWidget* parent) : QComboBox(parent), owner_(owner) {}
    void hidePopup() override {
        QComboBox::hidePopup();
        owner_->comboBoxWillDismiss();
    }

  private:
    AddPersonController* owner_;
};

AddPersonController::AddPersonController(std::shared_ptr<ZuBMPerson> person,
                                         std::shared_ptr<IProfileService> profile, QWidget* parent)
    : QDialog(parent), addedUser_(std::move(person)), profile_(std::move(profile)) {
    setObjectName(QStringLiteral("AddPersonController"));
    setWindowTitle(loc("addPersonController_Title"));
    setFixedSize(400, 200);

    userInfo_ = new QLabel(this);
    userInfo_->setObjectName(QStringLiteral("userInfo"));
    // The name comes from the person's profile, so markup in it is shown as typed, not rendered.
    userInfo_->setTextFormat(Qt::PlainText);
    groupInfo_ = new TeamComboBox(this, this);
    groupInfo_->setObjectName(QStringLiteral("groupInfo"));
    verifyInfo_ = new QLineEdit(this);
    verifyInfo_->setObjectName(QStringLiteral("verifyInfo"));
    sendBtn_ = new QPushButton(loc("addPersonController_Send"), this);
    sendBtn_->setObjectName(QStringLiteral("sendBtn"));
    sendBtn_->setDefault(true);
    cancelBtn_ = new QPushButton(loc("global_Cancel"), this);
    cancelBtn_->setObjectName(QStringLiteral("cancelBtn"));

    auto* form = new QGridLayout();
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(12);
    auto label = [this](const char* key) {
        auto* l = new QLabel(loc(key), this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    form->addWidget(label("addPersonController_Person"), 0, 0);
    form->addWidget(userInfo_, 0, 1);
    form->addWidget(label("addPersonController_Group"), 1, 0);
    form->addWidget(groupInfo_, 1, 1);
    form->addWidget(label("addPersonController_Note"), 2, 0);
    form->addWidget(verifyInfo_, 2, 1);
    form->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(cancelBtn_);
    buttons->addWidget(sendBtn_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->addLayout(form);
    outer->addStretch(1);
    outer->addLayout(buttons);

    // Refills run with the box's signals blocked, so this handler hears of choices and of the
    // restoring in comboBoxWillDismiss(), not of a refill.
    connect(groupInfo_, &QComboBox::currentIndexChanged, this,
            [this](int index) { comboBoxSelectionDidChange(index); });
    connect(sendBtn_, &QPushButton::clicked, this, [this] { addPerson(); });
    connect(cancelBtn_, &QPushButton::clicked, this, [this] { cancel(); });
    // Last, since it writes into userInfo_ and groupInfo_, which must exist by then.
    windowDidLoad();
}

AddPersonController::~AddPersonController() = default;

QString AddPersonController::personLine(const ZuBMPerson& person) {
    const QString account = text(person.userName());
    // The two-argument arg() fills both places in one pass, so a nickname that contains "%2" stays
    // intact. Nickname Sky with account sky01 gives "Sky( sky01 )".
    if (const auto nick = person.nickName())
        return QStringLiteral("%1( %2 )").arg(QString::fromStdString(*nick), account);
    return account;
}

void AddPersonController::windowDidLoad() {
    if (addedUser_)
        userInfo_->setText(personLine(*addedUser_));
    refreshTeamList();
}

// A null service counts as an empty list. With groups, the box is refilled and row 0 selected, so
// a refresh drops an earlier choice; without, the failure is logged and one unselected row is
// shown.
void AddPersonController::refreshTeamList() {
    teamList_ = profile_ ? profile_->cachedTeamList() : std::vector<std::shared_ptr<ZuBMTeam>>{};
    if (!teamList_.empty()) {
        initTeamList();
        return;
    }
    LogHelper::logError(Error{loc("zuSysSelectTeamWindowController_GetGroupFail").toStdString(), -1,
                              std::string()});
    const QSignalBlocker quiet(groupInfo_);
    groupInfo_->clear();
    groupInfo_->addItem(comboBoxObjectValueForItemAtIndex(0));
    // addItem() on an empty box selects the new row by itself; this undoes that, while the
    // remembered index stays as it was.
    groupInfo_->setCurrentIndex(-1);
}

void AddPersonController::initTeamList() {
    // clear() and the first addItem() both change the current row. With signals blocked they
    // cannot touch m_nIndexTeamList_, which is set below to match row 0.
    const QSignalBlocker quiet(groupInfo_);
    groupInfo_->clear();
    for (int i = 0; i < numberOfItemsInComboBox(); ++i)
        groupInfo_->addItem(comboBoxObjectValueForItemAtIndex(i));
    m_nIndexTeamList_ = 0;
    groupInfo_->setCurrentIndex(0);
}

int AddPersonController::numberOfItemsInComboBox() const {
    return std::max<int>(1, static_cast<int>(teamList_.size()));
}

// Row i stands for teamList_[i]. An index outside the list gets the title for no group, which
// names the single row of an empty list.
QString AddPersonController::comboBoxObjectValueForItemAtIndex(int index) const {
    if (index >= 0 && static_cast<size_t>(index) < teamList_.size())
        return teamTitle(teamList_[index].get());
    return teamTitle(nullptr);
}

// A cleared selection is not remembered: after row 2 and then -1, the index is still 2 when the
// list closes.
void AddPersonController::comboBoxSelectionDidChange(int index) {
    if (index >= 0)
        m_nIndexTeamList_ = index;
}

void AddPersonController::comboBoxWillDismiss() {
    // A remembered row that no longer exists is ignored: with 3 remembered and one row left, 3 < 1
    // fails and the selection stays.
    if (m_nIndexTeamList_ < groupInfo_->count())
        groupInfo_->setCurrentIndex(static_cast<int>(m_nIndexTeamList_));
}

void AddPersonController::addPerson() {
    auto me = profile_ ? profile_->myself() : nullptr;
    if (!me || !me->isOnLine()) {
        done(kFailed);
        return;
    }
    if (!addedUser_)
        return;
    profile_->getVerifyCode(
        2, UserId(addedUser_->uid()),
        ui::guarded<IProfileService::Verification>(
            this, [this](const IProfileService::Verification& verification, const ErrorPtr& error) {
                if (error) {
                    // The sheet stays open without a message.
                    LogHelper::logWithLevel(
                        3, LogHelper::makeTag(__func__, __LINE__),
                        "addPerson: verification failed: " + std::to_string(error->code));
                    return;
                }
                addPersonWithVerifyCode(verification);
            }));
}

void AddPersonController::addPersonWithVerifyCode(
    const IProfileService::Verification& verification) {
    if (!addedUser_ || !profile_)
        return;
    // The group and the note are read only now, after the verification arrived, so a change made
    // while waiting counts. Id 0 is sent when no group backs the row: -1 becomes 4294967295 as
    // unsigned, and row 0 of an empty list fails 0 < 0.
    const int index = groupInfo_->currentIndex();
    // Compared as unsigned: no selection (-1) never matches a team.
    const TeamId teamId(static_cast<size_t>(static_cast<unsigned>(index)) < teamList_.size() &&
                                teamList_[static_cast<size_t>(index)]
                            ? teamList_[static_cast<size_t>(index)]->teamId()
                            : 0);
    profile_->addPerson(UserId(addedUser_->uid()), verifyInfo_->text().toStdString(), verification,
                        teamId,
                        ui::guarded<int32_t>(this, [this](int32_t status, const ErrorPtr& error) {
                            if (error) {
                                LogHelper::logWithLevel(
                                    3, LogHelper::makeTag(__func__, __LINE__),
                                    "addPerson: request failed: " + error->description);
                                // Unlike a failed verification, a failed request ends the dialog,
                                // since kFailed is a closing code.
                                processAddStatus(kFailed);
                                return;
                            }
                            processAddStatus(status);
                        }));
}

// kAdded is 0 and kFailed is 1, the values of QDialog::Rejected and QDialog::Accepted, so done()
// emits rejected() on success and accepted() on failure. Listeners must read the code from
// finished() or result().
void AddPersonController::processAddStatus(int32_t status) {
    switch (status) {
        case kAdded:
        case kFailed:
        case kWaitsForConfirmation:
        case kRefusesRequests:
        case kNoSuchAccount:
        case kAlreadyFriend:
            done(status);
            return;
        default:
            return;
    }
}

void AddPersonController::cancel() {
    // Calls done() directly: reject() is overridden to call cancel(), so going through it would
    // recurse without end.
    done(kCancelled);
}

}  // namespace quenda::app
