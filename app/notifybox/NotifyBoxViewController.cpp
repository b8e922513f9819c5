/*
 * Shows the stored messages of one box as a table and keeps it in step with the session. Choosing
 * a box reads its messages from the service, converts them to entries, gives each an update block
 * and hands the list to the data source, which makes or reuses a cell view per row. Presence
 * changes, box events and the stored-message notification either reload the list or switch the
 * table on and off. The enabled state lives both in the table and in the data source's
 * cellsEnabled, and the two have to be changed together before a reload, because cells read it
 * when they are made.
 */
#include "app/notifybox/NotifyBoxViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/notifybox/NotifyBoxImages.h"
#include "app/notifybox/NotifyBoxMessageConverter.h"
#include "app/notifybox/NotifyBoxTableCellView.h"
#include "app/services/NotifyBoxService.h"
#include "app/toolkit/TableRowViews.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessage.h"
#include "platform/ui/OnMain.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

std::shared_ptr<NotifyCellData> rowData(const TableItem& item) {
    // The cast is unchecked, so the list may hold nothing but NotifyCellData; setData keeps to
    // that. A null item stays null.
    return std::static_pointer_cast<NotifyCellData>(item);
}

QString titleKey(ZUBMChatType box) {
    // Any type but the group box gets the contacts title, so callers check the type first, as
    // updateType does.
    return box == ZUBMChatType::GroupNotifyBox
               ? QStringLiteral("chatListNotifyCellViewRefreshLogic_GroupVerifyMsg")
               : QStringLiteral("chatListNotifyCellViewRefreshLogic_ContactsVerifyMsg");
}

}  // namespace

// ---- the rows

std::vector<NotifyCellDataPtr> NotifyBoxDataSource::data() const {
    std::vector<NotifyCellDataPtr> rows;
    for (const auto& item : list())
        rows.push_back(rowData(item));
    return rows;
}

void NotifyBoxDataSource::setData(std::vector<NotifyCellDataPtr> rows) {
    // Only the pointers are copied. The list and the vectors returned by data() share the same
    // entries, so a change made through one is seen through the other.
    std::vector<TableItem> items(rows.begin(), rows.end());
    setList(std::move(items));
}

QWidget* NotifyBoxDataSource::viewForTableRow(int64_t row) {
    auto data = rowData(getItemAtRow(row));
    // Cell views are reused by their identifier.
    NotifyBoxTableCellView* cell = nullptr;
    if (TableRowViews* views = tableView() ? TableRowViews::of(tableView()) : nullptr) {
        const QString identifier = QStringLiteral("NotifyBoxTableCellView");
        // The factory is registered once for a table; later rows find it and may get back a cell
        // that showed another entry.
        if (!views->hasViewFactory(identifier))
            views->registerViewFactory(identifier, [] { return new NotifyBoxTableCellView; });
        cell = dynamic_cast<NotifyBoxTableCellView*>(views->makeViewWithIdentifier(identifier));
    }
    // Reached when no table is bound or the table has no row views, and also when the view made is
    // of another class.
    if (!cell)
        cell = new NotifyBoxTableCellView;
    // Sized before the entry is set, because the cell centres its date line and places its parts
    // from its current width.
    if (QTableView* table = tableView())
        cell->resize(table->viewport()->width(), static_cast<int>(heightOfRow(row)));
    cell->setCellContextData(data);
    // Set on each use: a new cell starts out disabled, and a reused one may still carry the state
    // of an earlier row.
    cell->setEnabledState(cellsEnabled);
    return cell;
}

double NotifyBoxDataSource::heightOfRow(int64_t row) const {
    // A row outside the list gets the plain height, so a request that comes while rows are being
    // replaced reads nothing out of bounds.
    if (row < 0 || row >= static_cast<int64_t>(list().size()))
        return kRowHeight;
    auto data = rowData(list()[static_cast<size_t>(row)]);
    return data && !data->bottomText.isEmpty() ? kRowHeightWithBottom : kRowHeight;
}

// ---- the box

NotifyBoxViewController::NotifyBoxViewController(NotifyBoxContext context, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      alive_(std::make_shared<bool>(true)),
      portrait_(new QLabel(this)),
      titleLabel_(new QLabel(this)),
      deleteButton_(new QPushButton(this)),
      table_(new QTableView(this)) {
    setObjectName(QStringLiteral("notifyBox"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setStyleSheet(QStringLiteral("QLabel { color: #333333; font-size: 15px; }"));
    portrait_->setFixedSize(40, 40);
    portrait_->setScaledContents(true);
    deleteButton_->setText(ui::localized(QStringLiteral("notifyBoxViewController_DeleteAll")));
    deleteButton_->setObjectName(QStringLiteral("notifyBoxDelete"));
    // Stays off until loadData has found rows; an empty box has nothing to delete.
    deleteButton_->setEnabled(false);
    connect(deleteButton_, &QPushButton::clicked, this, [this] { onDeleteClick(); });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 12, 20, 12);
    header->setSpacing(10);
    header->addWidget(portrait_);
    header->addWidget(titleLabel_, 1);
    header->addWidget(deleteButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(table_, 1);

    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setStyleSheet(QStringLiteral("QTableView { background: white; }"));
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);

    // Has to be a shared_ptr, as the converter calls shared_from_this for each entry it makes.
    converter_ = std::make_shared<NotifyBoxMessageConverter>(context_);
    dataSource_ = std::make_shared<NotifyBoxDataSource>();
    dataSource_->bindTableView(table_);
    resourceHost_ = std::make_shared<ResourceHost>();

    // The session's events come to the GUI thread while the box lives.
    QPointer<NotifyBoxViewController> self(this);
    if (context_.service) {
        hubEvents_.on<PresenceChanged>(
            [this](const PresenceChanged& e) { onStatusChange(e.current); });
        hubEvents_.on<NotifyBoxChanged>([this](const NotifyBoxChanged& e) {
            // A box in the event wins over a person: with both set, only the box is considered.
            if (e.box)
                onBoxNotifyChange(static_cast<ZUBMChatType>(*e.box));
            else if (e.personUid > 0)
                onBoxPerson(e.personUid);
        });
    }
    // The message centre stores a box message after the core announced it.
    storedToken_ = NotificationCenter::defaultCenter().addObserver(
        this, kNotifyBoxStoredNotification, nullptr,
        [self](const NotificationCenter::Notification& n) {
            auto it = n.userInfo.find("box");
            // The pointer form of any_cast gives null instead of throwing if the value is not
            // exactly an int32_t; such a notification is ignored, like one without a box.
            const auto* box = it == n.userInfo.end() ? nullptr : std::any_cast<int32_t>(&it->second);
            if (!box)
                return;
            const auto type = static_cast<ZUBMChatType>(*box);
            // The reload touches widgets, so it is handed to the GUI thread. The box may be
            // destroyed before it runs, hence the second look at self.
            ui::onMain(self, [self, type] {
                if (self)
                    self->onBoxNotifyChange(type);
            });
        });
}

NotifyBoxViewController::~NotifyBoxViewController() {
    // The observer goes first, so that no new notification is delivered to a box that is being
    // taken down.
    NotificationCenter::defaultCenter().removeObserver(storedToken_);
    resourceHost_->disposeResources();
    *alive_ = false;
}

void NotifyBoxViewController::updateType(ZUBMChatType box) {
    // Any other type leaves title, picture and boxType_ as they were, yet the list is still read
    // again for the former box.
    if (box == ZUBMChatType::GroupNotifyBox || box == ZUBMChatType::FriendNotifyBox) {
        portrait_->setPixmap(QPixmap::fromImage(NotifyBoxImages::named(
            box == ZUBMChatType::GroupNotifyBox ? QStringLiteral("boxgroup")
                                                : QStringLiteral("boxfriend"))));
        titleLabel_->setText(ui::localized(titleKey(box)));
        boxType_ = box;
    }
    loadData();
}

void NotifyBoxViewController::installUpdateBlock(const NotifyCellDataPtr& cell) {
    QPointer<NotifyBoxViewController> self(this);
    // The block is stored in the entry, so it holds the entry weakly; a strong pointer would keep
    // each replaced row alive for ever.
    std::weak_ptr<NotifyCellData> weakCell = cell;
    // Watches alive_, which the box owns, so that a block called after the box has gone stops
    // before posting anything.
    std::weak_ptr<bool> alive = alive_;
    cell->updateCellBlock = [self, weakCell, alive](int64_t kind) {
        auto data = weakCell.lock();
        if (!data || alive.expired())
            return;
        // The strong pointer to the entry goes along, so the entry is still there when the call
        // runs, even if a reload has dropped its row meanwhile.
        ui::onMain(self, [self, data, kind] {
            if (!self)
                return;
            // Kind 1 reads the whole list again; any other kind redraws just the rows with the
            // entry's uuid. Both then refresh the recent chats, if that action is set.
            if (kind == 1)
                self->loadData();
            else
                self->updateCellByCellData(data);
            if (self->context_.actions && self->context_.actions->refreshRecentChats)
                self->context_.actions->refreshRecentChats();
        });
    };
}

// Without a box or a service the list becomes empty. Messages the converter returns nothing for
// are skipped, so there can be fewer rows than stored messages.
void NotifyBoxViewController::loadData() {
    std::vector<NotifyCellDataPtr> rows;
    if (boxType_ != ZUBMChatType::None && context_.service) {
        for (const auto& message : context_.service->queryBoxMessages(boxType_)) {
            auto cell = converter_->messageToCellData(message);
            if (!cell)
                continue;
            installUpdateBlock(cell);
            rows.push_back(std::move(cell));
        }
    }
    dataSource_->setData(std::move(rows));
    // Must come before reloadData, because viewForTableRow hands this value to the cells it makes.
    dataSource_->cellsEnabled = table_->isEnabled();
    dataSource_->reloadData();
    refreshDeleteButton();
    // Costs nothing if the state is unchanged; otherwise it reloads the rows once more so that the
    // cells take on the new state.
    setBoxEnabled(context_.service && context_.service->isLogin());
    if (dataSource_->numberOfRowsInTableView() > 0)
        table_->scrollToTop();
}

void NotifyBoxViewController::refreshDeleteButton() {
    deleteButton_->setEnabled(table_->isEnabled() && dataSource_->numberOfRowsInTableView() > 0);
}

NotifyBoxTableCellView* NotifyBoxViewController::cellAt(int row) const {
    TableRowViews* views = TableRowViews::of(table_);
    return views ? dynamic_cast<NotifyBoxTableCellView*>(views->viewAtRow(row)) : nullptr;
}

void NotifyBoxViewController::updateCellByUuid(const QString& uuid) {
    const auto rows = dataSource_->data();
    // No stop at the first hit: each row that carries the uuid is refreshed.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] && rows[i]->uuid == uuid)
            dataSource_->refreshSelectedItem(static_cast<int64_t>(i));
    }
}

void NotifyBoxViewController::updateCellByCellData(const NotifyCellDataPtr& data) {
    if (!data)
        return;
    const auto rows = dataSource_->data();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i] || rows[i]->uuid != data->uuid)
            continue;
        // rows is a copy of the list, but its pointers lead to the shown entries, so this updates
        // what the next line redraws.
        rows[i]->updateWithCellData(data.get());
        dataSource_->refreshSelectedItem(static_cast<int64_t>(i));
    }
}

void NotifyBoxViewController::onDeleteClick() {
    // One question at a time: further clicks are ignored while confirmation_ is set.
    if (confirmation_)
        return;
    ui::AlertTexts texts;
    texts.message = ui::localized(QStringLiteral("notifyBoxViewController_DeleteAllTip"));
    texts.defaultButton = ui::localized(QStringLiteral("global_OK"));
    texts.alternateButton = ui::localized(QStringLiteral("global_Cancel"));
    QMessageBox* box = ui::Alert::create(texts, window());
    box->setWindowTitle(ui::localized(QStringLiteral("global_Tip")));
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    QPointer<NotifyBoxViewController> self(this);
    // open() returns at once, so the answer is handled here. The box is deleted on close, but its
    // return code can still be read while finished is being emitted.
    connect(box, &QMessageBox::finished, this, [self, box](int) {
        if (!self)
            return;
        if (ui::Alert::returnCode(*box) == ui::kAlertDefaultReturn && self->context_.service) {
            // A failed deletion is logged and the list is loaded either way, so the rows show what
            // the store still holds.
            if (auto deleted = self->context_.service->deleteBoxMessages(self->boxType_);
                !deleted.ok())
                LogHelper::logError(*deleted.error());
            self->loadData();
        }
    });
    box->open();
}

void NotifyBoxViewController::setBoxEnabled(bool enabled) {
    // loadData calls this on each run, and without the early return every load would build the
    // rows twice.
    if (table_->isEnabled() == enabled)
        return;
    table_->setEnabled(enabled);
    dataSource_->cellsEnabled = enabled;
    refreshDeleteButton();
    dataSource_->reloadData();
}

void NotifyBoxViewController::onBoxNotifyChange(ZUBMChatType chatType) {
    // The second test keeps an event for None from causing a reload while no box is chosen.
    if (chatType == boxType_ && boxType_ != ZUBMChatType::None)
        loadData();
}

void NotifyBoxViewController::onBoxPerson(int64_t uid) {
    // A card read a person's details anew: the entries naming that person are redrawn.
    const QString link = QStringLiteral("zu://cid=%1\"").arg(uid);
    bool named = false;
    for (const auto& row : dataSource_->data())
        named = named || (row && row->linkText.contains(link));
    // Names are written into the sentence when a message is converted, so a redraw alone would
    // show the old ones; one entry naming the person is enough to convert all again.
    if (named)
        loadData();
}

void NotifyBoxViewController::onStatusChange(int64_t newStatus) {
    // Only status 5 disables the box. The stored rows are not read again here; setBoxEnabled
    // rebuilds the cells from the entries already loaded.
    setBoxEnabled(newStatus != 5);
}

}  // namespace quenda::app
