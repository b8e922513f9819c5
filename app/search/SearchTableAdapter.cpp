/*
 * Fills the rows of the search table and runs their hover state and card button. For each row the
 * refresh block first lets SearchListRowRefreshLogic set the contents, then stores the item on the
 * row view and sets up the button. Row views are reused, so the click and hover handlers read the
 * item from the row when they run and do not capture it. The adapter remembers the row entered
 * last, to put it back to rest when the mouse enters another one.
 */
#include "app/search/SearchTableAdapter.h"

#include <algorithm>

#include "app/lists/ContactListRowTipView.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/ListImages.h"
#include "app/lists/SearchContext.h"
#include "app/lists/UserStatusUI.h"
#include "app/search/SearchResultListViewController.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "runtime/execution/ExecutionHelper.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

}  // namespace

// --- SearchListRowRefreshLogic ----------------------------------------------------------------

std::shared_ptr<ZuBMBaseCharacter> SearchListRowRefreshLogic::characterOf(const TableItem& item) {
    auto wrapper = item ? itemWrapper(item) : nullptr;
    return wrapper ? wrapper->character() : nullptr;
}

// Takes the first name it finds: the staff entry's person name, its staff name, then the name of
// the public account or other character. An empty staff name is passed over like a missing one,
// while a character's name is replaced by the "unknown" text only when it is missing.
ui::StyledText SearchListRowRefreshLogic::getDisplayName(const TableItem& item) {
    auto wrapper = item ? itemWrapper(item) : nullptr;
    if (auto staff = wrapper ? wrapper->staff() : nullptr) {
        // A colleague without a messaging person yet is named by the directory.
        for (const auto& name : {staff->getPersonName(), staff->staffName()}) {
            if (name && !name->empty()) {
                return ui::StyledText(QString::fromStdString(*name));
            }
        }
    }
    const auto character = characterOf(item);
    std::optional<std::string> name;
    if (const auto* pub = asPublicAccount(character.get())) {
        name = pub->name();
    } else if (character) {
        name = character->displayName();
    }
    if (!name) {
        return ui::StyledText(ui::localized(QStringLiteral("searchListRowRefreshLogic_Unknown")));
    }
    return ui::StyledText(QString::fromStdString(*name));
}

bool SearchListRowRefreshLogic::isDescEnabled(const TableItem& item) {
    auto wrapper = item ? itemWrapper(item) : nullptr;
    if (!wrapper) {
        return false;
    }
    // A staff hit has a description even without a character, since its department comes from the
    // directory entry.
    if (wrapper->type() == 3 || wrapper->staff()) {
        return true;
    }
    const auto character = wrapper->character();
    return asPublicAccount(character.get()) != nullptr || asPerson(character.get()) != nullptr;
}

std::optional<ui::StyledText> SearchListRowRefreshLogic::getDesc(const TableItem& item) {
    auto wrapper = item ? itemWrapper(item) : nullptr;
    if (!wrapper) {
        return ContactListRowRefreshLogic::getDesc(item);
    }
    // Message data comes first, so a hit that carries it shows its count even when its character
    // is a person with a user name. A count of 1 has its own text; other values, 0 included, are
    // put into the counted one.
    if (auto data = wrapper->smartData()) {
        if (data->count == 1) {
            return ui::StyledText(
                ui::localized(QStringLiteral("searchListRowRefreshLogic_OneMessage")));
        }
        return ui::StyledText(
            ui::localized(QStringLiteral("searchListRowRefreshLogic_MessageCount"))
                .arg(static_cast<qlonglong>(data->count)));
    }
    if (auto staff = wrapper->staff()) {
        return ui::StyledText(text(staff->staffDepartmentName()));
    }
    const auto character = wrapper->character();
    if (const auto* pub = asPublicAccount(character.get())) {
        return ui::StyledText(text(pub->desc()));
    }
    if (const auto* person = asPerson(character.get())) {
        return ui::StyledText(text(person->userName()));
    }
    return ContactListRowRefreshLogic::getDesc(item);
}

QImage SearchListRowRefreshLogic::getPortraitImage(const TableItem& item) {
    auto character = characterOf(item);
    if (!character) {
        // A colleague without a person, or the more entry: the default portrait.
        auto wrapper = item ? itemWrapper(item) : nullptr;
        // A wrapper without staff data gets a null image here.
        return wrapper && wrapper->staff() ? ListImages::named(QStringLiteral("default_user_avatar"))
                                           : QImage();
    }
    return UserStatusUI::getPortraitImage(character.get());
}

QString SearchListRowRefreshLogic::getStatusImage(const TableItem&) {
    return {};
}

// --- SearchTableAdapter -----------------------------------------------------------------------

SearchTableAdapter::SearchTableAdapter() {
    sectionRowViewRefreshBlock = [this](QWidget* view, const Item& item, bool selected) {
        // The adapter owns the block; the rows it fills live in its table.
        ExecutionHelper::runGuarded([&] {
            SearchListRowRefreshLogic().refreshView(view, item, selected);
            if (auto* row = dynamic_cast<ContactListRowView*>(view)) {
                // The item must be on the row before setupStaffInfoButton runs, which reads it to
                // decide whether the row offers the card.
                row->item = item;
                setupStaffInfoButton(row);
            } else if (auto* tip = dynamic_cast<ContactListRowTipView*>(view)) {
                tip->item = item;
                // A cloud search that failed says so in the tip row, in the error colour.
                auto wrapper = item ? itemWrapper(item) : nullptr;
                if (wrapper && wrapper->isFailedEntry()) {
                    // Set after refreshView, so this text replaces whatever the general filling
                    // put there.
                    tip->desc()->setText(
                        ui::localized(QStringLiteral("searchListRowRefreshLogic_CloudSearchFailed")));
                    tip->desc()->setStyleSheet(QStringLiteral("color: rgb(208, 2, 27);"));
                }
            }
        });
    };
}

// Runs at each refresh of a row, so it has to give the right state for a new view as well as for
// one that showed another item before.
void SearchTableAdapter::setupStaffInfoButton(ContactListRowView* row) {
    if (row == nullptr) {
        return;
    }
    // weak_from_this is empty unless a shared_ptr owns the adapter, and the handlers would then do
    // nothing; the list creates it with make_shared. Being weak, the closures kept by the row do
    // not hold the adapter alive.
    std::weak_ptr<SectionTableAdapter> weak = weak_from_this();
    QPointer<ContactListRowView> guard(row);
    // Once per row view: rows are reused as the list scrolls and reloads, and applying a style
    // sheet again costs more than filling the rest of the row.
    row->staffInfo()->setText(ui::localized(QStringLiteral("searchTableAdapter_Card")));
    constexpr char kWired[] = "quendaStaffInfoWired";
    // The flag lives on the button itself. Without it each refresh would add another connection,
    // and one click would call staffInfoOnClick several times.
    if (!row->staffInfo()->property(kWired).toBool()) {
        row->staffInfo()->setProperty(kWired, true);
        row->staffInfo()->setStyleSheet(QStringLiteral("font-size: 10px; padding: 0px 4px;"));
        QObject::connect(row->staffInfo(), &QPushButton::clicked, row, [weak, guard] {
            auto self = std::static_pointer_cast<SearchTableAdapter>(weak.lock());
            if (self && guard) self->staffInfoOnClick(guard.data());
        });
    }
    // This is an assignment, not a connection, so repeating it at each refresh just replaces the
    // former handler.
    row->hoverChanged = [weak, guard](bool inside) {
        auto self = std::static_pointer_cast<SearchTableAdapter>(weak.lock());
        if (!self || !guard) return;
        inside ? self->handleMouseEntered(guard.data()) : self->handleMouseExited(guard.data());
    };
    // A reload can put a new item under a mouse that does not move, and no enter event need
    // follow. The hover state is therefore worked out again from where the mouse is now.
    const bool inside = row->window() != nullptr && row->isVisible() &&
                        row->mouseTrackingView()->mouseInside();
    if (inside && isPersonContactList(row)) {
        row->mouseTrackingView()->setBackgroundColor(hoverColor());
        row->staffInfo()->show();
        adjustNameDescTrailing(row, hoverMargin(*row));
    } else {
        row->staffInfo()->hide();
        adjustNameDescTrailing(row, kRestMargin);
    }
}

bool SearchTableAdapter::isPersonContactList(const ContactListRowView* row) {
    if (row == nullptr || !row->item) {
        return false;
    }
    auto wrapper = itemWrapper(row->item);
    // Type 3 is ruled out before the staff test, so rows of the staff section do not offer the
    // card; staff data counts only for wrappers of another type.
    if (!wrapper || wrapper->type() == 3) {
        return false;
    }
    return wrapper->staff() != nullptr || asPerson(wrapper->character().get()) != nullptr;
}

int SearchTableAdapter::hoverMargin(const ContactListRowView& row) {
    // Leaves the labels clear of the button, whose width depends on its translated text. A button
    // 40 wide needs 12 + 40 + 6 = 58, which is used unless kHoverMargin is larger.
    return std::max(kHoverMargin, 12 + row.staffInfoWidth() + 6);
}

void SearchTableAdapter::adjustNameDescTrailing(ContactListRowView* row, int value) {
    if (row != nullptr) {
        row->setLabelTrailing(value);
    }
}

// Puts a row back to rest: background, hidden button and label margin. Calling it twice only
// repeats the same settings.
void SearchTableAdapter::resetContactlistView(ContactListRowView* row) {
    if (row == nullptr) {
        return;
    }
    // The row's own background again (the selected colour stays on the keyboard's row).
    const bool selected = row->item && row->item == selectedItem();
    row->mouseTrackingView()->setBackgroundColor(
        SearchListRowRefreshLogic().getBackgroundColor(selected));
    row->staffInfo()->hide();
    adjustNameDescTrailing(row, kRestMargin);
}

void SearchTableAdapter::handleMouseEntered(ContactListRowView* row) {
    // The enter event of the new row can come before the exit of the old one, or the exit can be
    // missed; resetting the old row here keeps two rows from looking hovered. The same row entered
    // again is not reset.
    if (lastEnterListRowView_ && lastEnterListRowView_.data() != row) {
        resetContactlistView(lastEnterListRowView_.data());
    }
    lastEnterListRowView_ = row;
    if (row == nullptr) {
        return;
    }
    // The hover colour is for any row, the button only for those isPersonContactList accepts.
    row->mouseTrackingView()->setBackgroundColor(hoverColor());
    if (isPersonContactList(row)) {
        row->staffInfo()->show();
        adjustNameDescTrailing(row, hoverMargin(*row));
    } else {
        row->staffInfo()->hide();
    }
}

void SearchTableAdapter::handleMouseExited(ContactListRowView* row) {
    // lastEnterListRowView_ is kept, so the next enter of another row resets this one once more,
    // to the same state.
    resetContactlistView(row);
}

void SearchTableAdapter::staffInfoOnClick(ContactListRowView* row) {
    // The row's present item is used, not the one it had when the button was connected. Without a
    // showPersonInfoWindow callback the click has no effect.
    if (row == nullptr || !row->item || !showPersonInfoWindow) {
        return;
    }
    auto wrapper = itemWrapper(row->item);
    if (auto character = wrapper ? wrapper->character() : nullptr) {
        showPersonInfoWindow(character);
    }
}

}  // namespace quenda::app
