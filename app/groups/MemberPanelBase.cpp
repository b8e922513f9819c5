/*
 * Builds what the member panels share and ties it to the popover that shows them. The constructor
 * sets up the table before the menu, because the menu's delegate reads the clicked row from the
 * table adapter; a derived panel then adds its row refresh and menu blocks. Double clicks go out
 * through parts_, mentions through the notification center, and a status change redraws the list
 * only while the popover is shown.
 */
#include "app/groups/MemberPanelBase.h"

#include "app/lists/ContactListRowView.h"
#include "app/lists/ListItems.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda::app {
namespace {

// Names the right-clicked row's member to the menu.
class ClickedMember : public IMenuControllerDelegate {
  public:
    explicit ClickedMember(std::weak_ptr<SimpleTableAdapter> adapter)
        : adapter_(std::move(adapter)) {}
    // The weak pointer does not keep the table adapter alive for the menu; once the adapter is
    // gone, the clicked item is null.
    TableItem getClickedItem() override {
        auto adapter = adapter_.lock();
        return adapter ? adapter->getClickedItem() : nullptr;
    }

  private:
    std::weak_ptr<SimpleTableAdapter> adapter_;
};

}  // namespace

// refreshLayout and mentionDisplayName are pure virtual, so nothing that runs inside this
// constructor may call them; the first listing has to come later, from the derived panel.
MemberPanelBase::MemberPanelBase(MemberPanelParts parts, QWidget* parent)
    : MemberListViewController(parent),
      parts_(std::move(parts)),
      resourceHost_(std::make_shared<ResourceHost>()) {
    resize(260, 360);
    initializeTable();
    initializeMenu();
    bindStatusChange();
    // Whatever popover of the application closes, the selection goes.
    NotificationCenter::defaultCenter().addObserver(
        this, CustomPopover::kDidCloseNotification, nullptr,
        [guard = QPointer<QObject>(this)](const NotificationCenter::Notification&) {
            if (auto* self = static_cast<MemberPanelBase*>(guard.data()))
                self->deSelectItem();
        });
}

MemberPanelBase::~MemberPanelBase() {
    NotificationCenter::defaultCenter().removeObserver(this);
    resourceHost_->disposeResources();
}

void MemberPanelBase::initializeTable() {
    tableAdapter_ = std::make_shared<SimpleTableAdapter>();
    tableAdapter_->bindTableView(tableView());
    tableAdapter_->rowHeight = kRowHeight;
    tableAdapter_->cellFactory = [] {
        auto* row = new ContactListRowView;
        row->setObjectName(QStringLiteral("MemberListRowView"));
        return row;
    };
    // Rows are matched by uid, so two different person objects for one member count as the same
    // row. An item without a character equals nothing, not even itself.
    tableAdapter_->itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
        const auto x = itemCharacter(a);
        const auto y = itemCharacter(b);
        return x && y && x->uid() == y->uid();
    };
    QPointer<MemberPanelBase> self(this);
    tableAdapter_->itemDoubleClickBlock = [self](const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            auto person = asPerson(itemCharacter(item));
            // A double click on the user's own row starts no chat and leaves the popover open.
            if (!self || !person || person->uid() == self->userUid())
                return;
            if (self->parts_.menuActions.startChat)
                self->parts_.menuActions.startChat(person);
            self->closePopover();
        });
    };
}

void MemberPanelBase::initializeMenu() {
    menuController_ = std::make_unique<MemberListMenuController>(parts_.menuActions);
    menuDelegate_ = std::make_shared<ClickedMember>(tableAdapter_);
    menuController_->delegate = menuDelegate_;
    tableView()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A scroll area reports this point in the coordinates of its viewport, so it is mapped
        // from there; mapping from the table view itself would shift the menu by any frame or
        // header.
        menuController_->menu()->popup(tableView()->viewport()->mapToGlobal(at));
    });
}

void MemberPanelBase::bindStatusChange() {
    if (!parts_.services.currentUser)
        return;
    hubEvents_.on<PresenceChanged>([this](const PresenceChanged&) { onStatusChangeEventHandler(); });
}

bool MemberPanelBase::isUserOnline() const {
    auto user = parts_.services.user();
    return user && user->isOnLine();
}

// Gives 0 when there is no current user, so callers can compare uids without a null check.
int64_t MemberPanelBase::userUid() const {
    auto user = parts_.services.user();
    return user ? user->uid() : 0;
}

QWidget* MemberPanelBase::hostWindow() const {
    if (popoverDelegate_ && popoverDelegate_->parentWidget())
        return popoverDelegate_->parentWidget()->window();
    return const_cast<MemberPanelBase*>(this)->window();
}

void MemberPanelBase::closePopover() {
    if (popoverDelegate_)
        popoverDelegate_->closePopover();
}

void MemberPanelBase::deSelectItem() {
    tableAdapter_->resetSelect();
}

// An event without an id matches no panel, and neither does any event while the popover is hidden
// or gone.
bool MemberPanelBase::isShownFor(std::optional<int64_t> id, int64_t shownUid) const {
    if (!popoverDelegate_ || !popoverDelegate_->isShown())
        return false;
    return id && *id == shownUid;
}

// Posts the mention instead of writing to a chat itself. With user 7, mentioning member 7 gives
// type 1 and mentioning member 9 gives type 2. The username comes from the public display name,
// while the derived panel chooses the displayname; a missing public name leaves just "@".
void MemberPanelBase::sendAtMsg(const std::shared_ptr<ZuBMPerson>& person) {
    LogHelper::logAt(0, __func__, __LINE__, "sendAtMsg");
    if (!person)
        return;
    auto mention = std::make_shared<ZuBMMessageContentGroupAt>();
    mention->username = "@" + person->publicDisplayName().value_or(std::string());
    mention->displayname = "@" + mentionDisplayName(*person);
    mention->imid = person->uid();
    mention->type = person->uid() == userUid() ? 1 : 2;
    NotificationCenter::defaultCenter().post(
        "atSendNotification", nullptr,
        Dictionary{{"message", std::shared_ptr<ZuBMMessageContent>(mention)}});
}

void MemberPanelBase::onStatusChangeEventHandler() {
    if (popoverDelegate_ && popoverDelegate_->isShown())
        refreshLayout();
}

}  // namespace quenda::app
