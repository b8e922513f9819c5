/*
 * Lets the user pick one team from a combo box and turns the choice into a decimal id. The
 * constructor first fills the box from an empty list, then starts a background read. Its answer
 * comes back on the main thread, replaces teamList_ and rebuilds the box. An item's index in the
 * box is the team's index in teamList_, so the two have to change together.
 */
#include "app/groups/ZUSysSelectTeamWindowController.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/groups/GroupKeyText.h"
#include "app/lists/TeamTitle.h"
#include "app/services/ListsService.h"
#include "model/entity/ZuBMTeam.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

void logMissingList() {
    LogHelper::logError(
        Error{uiText("zuSysSelectTeamWindowController_GetGroupFail").toStdString(), -1, {}});
}

}  // namespace

ZUSysSelectTeamWindowController::ZUSysSelectTeamWindowController(
    std::shared_ptr<IListsService> persons, QWidget* parent)
    : QDialog(parent),
      persons_(std::move(persons)),
      groupInfo_(new QComboBox),
      ok_(new QPushButton(uiText("global_OK"))),
      cancel_(new QPushButton(uiText("global_Cancel"))) {
    setWindowTitle(uiText("zuSysSelectTeamWindowController_Title"));
    setFixedWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto* prompt = new QLabel(uiText("zuSysSelectTeamWindowController_Prompt"));
    prompt->setTextFormat(Qt::PlainText);
    column->addWidget(prompt);
    groupInfo_->setMinimumHeight(26);
    column->addWidget(groupInfo_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    column->addLayout(buttons);
    ok_->setDefault(true);

    // Only an item the user picked counts: the remembered index is the last one activated.
    QObject::connect(groupInfo_, &QComboBox::activated, this,
                     [this](int index) { m_nIndexTeamList_ = index; });
    QObject::connect(ok_, &QPushButton::clicked, this, [this] { okClick(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { cancelClick(); });
    // Fills the box before the read starts, so that OK has an item to work with while the answer
    // is under way.
    initTeamList();
    refreshTeamList();
}

ZUSysSelectTeamWindowController::~ZUSysSelectTeamWindowController() = default;

void ZUSysSelectTeamWindowController::refreshTeamList() {
    // The worker gets its own reference to the list service and a QPointer to the dialog, because
    // the user may close the dialog before the read ends.
    QPointer<QObject> guard(this);
    auto persons = persons_;
    ExecutionHelper::invoke(
        [guard, persons] {
            // An empty optional means the read failed or there is no service; an empty vector
            // means the user has no teams. Only the first is logged, and it leaves the earlier
            // list and selection as they were.
            std::optional<std::vector<std::shared_ptr<ZuBMTeam>>> teams;
            try {
                if (persons)
                    teams = persons->cachedTeamList();
            } catch (const std::exception&) {
                teams.reset();
            }
            ui::onMain(guard, [guard, teams = std::move(teams)] {
                auto* self = static_cast<ZUSysSelectTeamWindowController*>(guard.data());
                if (!teams) {
                    logMissingList();
                    return;
                }
                self->teamList_ = teams;
                self->initTeamList();
            });
        },
        ExecutionHelper::defaultQueue());
}

// The box never has fewer than one item: 3 teams give 3, while an empty or unread list gives 1.
int ZUSysSelectTeamWindowController::numberOfItems() const {
    return teamList_ && !teamList_->empty() ? static_cast<int>(teamList_->size()) : 1;
}

QString ZUSysSelectTeamWindowController::objectValueForItemAtIndex(int index) const {
    if (teamList_ && index >= 0 && index < static_cast<int>(teamList_->size())) {
        return teamTitle((*teamList_)[static_cast<size_t>(index)].get());
    }
    return teamTitle(nullptr);
}

void ZUSysSelectTeamWindowController::initTeamList() {
    groupInfo_->clear();
    for (int i = 0; i < numberOfItems(); ++i)
        groupInfo_->addItem(objectValueForItemAtIndex(i));
    // Setting the index from code does not emit activated, so the remembered index is reset by
    // hand.
    m_nIndexTeamList_ = 0;
    groupInfo_->setCurrentIndex(0);
}

// Reads the box's current index, not the remembered one. The id stays 0 when the list is unread or
// empty or the entry is null. The id is stored before done(), so it is ready when the dialog's
// caller gets the result.
void ZUSysSelectTeamWindowController::okClick() {
    const int index = groupInfo_->currentIndex();
    int64_t id = 0;
    if (teamList_ && index >= 0 && index < static_cast<int>(teamList_->size()) &&
        (*teamList_)[static_cast<size_t>(index)])
        id = (*teamList_)[static_cast<size_t>(index)]->teamId();
    team_ = QString::number(id);
    done(kOk);
}

void ZUSysSelectTeamWindowController::cancelClick() {
    done(kCancel);
}

}  // namespace quenda::app
