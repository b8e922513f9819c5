#include "app/lists/ContactListRowRefreshLogic.h"

#include "app/lists/ContactListRowTipView.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/ContactListSectionHeaderView.h"
#include "app/lists/ListImages.h"
#include "app/lists/ListItems.h"
#include "app/lists/ListSession.h"
#include "app/lists/UserStatusUI.h"
#include "model/entity/ZuBMPerson.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

// --- rows ---------------------------------------------------------------------------------

void ContactListRowRefreshLogic::refreshView(QWidget* view, const TableItem& item,
                                             bool selected) {
    if (auto* tip = dynamic_cast<ContactListRowTipView*>(view)) {
        tip->desc()->setText(ui::localized(QStringLiteral("contactListRowRefreshLogic_MoreMessages")));
        const QString style = QStringLiteral("color: rgb(55, 138, 242);");
        if (tip->desc()->styleSheet() != style) {  // a style sheet is costly to apply again
            tip->desc()->setStyleSheet(style);
        }
        return;
    }
    auto* row = dynamic_cast<ContactListRowView*>(view);
    if (row == nullptr) {
        return;
    }
    row->prepLayout();
    row->nameLabel()->setStyledText(
        getDisplayName(item).appendingLineBreakStyle(ui::LineBreakMode::TruncateTail));
    setNamedImage(row->rightIconImageView(), getRightIconImage(item));
    const double height = row->height();
    if (isDescEnabled(item)) {
        ui::StyledText desc = getDesc(item).value_or(ui::StyledText());
        desc = cutDescription(desc).appendingLineBreakStyle(ui::LineBreakMode::TruncateTail);
        row->descLabel()->setStyledText(desc);
        row->descLabel()->show();
        row->setNameLabelY(height / 2 - 17);
    } else {
        row->descLabel()->hide();
        row->setNameLabelY((height - 17) / 2);
    }
    const QImage portrait = getPortraitImage(item);
    const bool dark = !isOnline(item);
    ClipImageView* portraitView = row->portraitImageView();
    if (!portrait.isNull() && portraitView->image().cacheKey() == portrait.cacheKey()) {
        if (portraitView->isDark != dark) {
            portraitView->isDark = dark;
            portraitView->update();
        }
    } else {
        portraitView->isDark = dark;
        portraitView->setImage(portrait);
    }
    setNamedImage(row->stickImageView(), getStickImage(item));
    setNamedImage(row->statusImageView(), getStatusImage(item));
    row->setNameLabelX(row->statusImageName().isEmpty() ? 10 : 26);
    setNamedImage(row->blockImageView(), getBlockImage(item));
    setUnreadCountStyle(row, getUnreadCount(item), isUnreadCountGreyStyle(item),
                        isUnreadCountEnabled(item));
    row->mouseTrackingView()->setBackgroundColor(getBackgroundColor(selected));
}

void ContactListRowRefreshLogic::setUnreadCountStyle(ContactListRowView* view, int64_t count,
                                                     bool grey, bool enabled) {
    if (count > 0 && enabled) {
        setNamedImage(view->messageCountBackground(),
                      grey ? QStringLiteral("cell_badge_grey") : QStringLiteral("cell_badge"));
        view->messageCountLabel()->setText(count < 100 ? QString::number(count)
                                                       : QStringLiteral("99+"));
        view->messageCountBackground()->show();
        view->messageCountLabel()->show();
        view->setMessageCountWidth(23);
    } else {
        view->messageCountBackground()->hide();
        view->messageCountLabel()->hide();
        view->messageCountLabel()->clear();
        view->setMessageCountWidth(0);
    }
}

ui::StyledText ContactListRowRefreshLogic::cutDescription(const ui::StyledText& text, int limit) {
    const QString& units = text.text();
    if (units.size() <= limit) {  // up to the limit the text stays whole
        return text;
    }
    int keep = limit;
    if (units.at(keep - 1).isHighSurrogate()) {
        keep -= 1;  // the pair would be split: it goes whole
    }
    ui::StyledText cut = text;
    cut.replace(keep, static_cast<int>(units.size()) - keep, ui::StyledText());
    return cut;
}

bool ContactListRowRefreshLogic::isOnlineCharacter(const ZuBMBaseCharacter* character) {
    if (!ListSession::current().isUserOnline()) {
        return false;
    }
    if (const auto* person = asPerson(character)) {
        return UserStatusUI::isStatusActive(person);
    }
    return true;
}

std::shared_ptr<ZuBMBaseCharacter> ContactListRowRefreshLogic::characterOf(const TableItem& item) {
    return itemCharacter(item);
}

ui::StyledText ContactListRowRefreshLogic::getDisplayName(const TableItem&) {
    return ui::StyledText(QString(""));
}
bool ContactListRowRefreshLogic::isDescEnabled(const TableItem&) {
    return true;
}
std::optional<ui::StyledText> ContactListRowRefreshLogic::getDesc(const TableItem&) {
    return ui::StyledText(QString(""));
}
QImage ContactListRowRefreshLogic::getPortraitImage(const TableItem&) {
    return {};
}
bool ContactListRowRefreshLogic::isOnline(const TableItem& item) {
    return isOnlineCharacter(characterOf(item).get());
}
QString ContactListRowRefreshLogic::getRightIconImage(const TableItem&) {
    return {};
}
QString ContactListRowRefreshLogic::getStickImage(const TableItem&) {
    return {};
}
QString ContactListRowRefreshLogic::getStatusImage(const TableItem&) {
    return {};
}
QString ContactListRowRefreshLogic::getBlockImage(const TableItem&) {
    return {};
}
int64_t ContactListRowRefreshLogic::getUnreadCount(const TableItem&) {
    return 0;
}
bool ContactListRowRefreshLogic::isUnreadCountEnabled(const TableItem&) {
    return false;
}
bool ContactListRowRefreshLogic::isUnreadCountGreyStyle(const TableItem&) {
    return false;
}
QColor ContactListRowRefreshLogic::getBackgroundColor(bool selected) {
    return selected ? QColor(218, 219, 222) : QColor(244, 244, 244);
}

// --- headers ------------------------------------------------------------------------------

QString headerCount(uint64_t count) {
    return count >= 10000 ? QStringLiteral("9999+") : QString::number(count);
}

void ContactListSectionHeaderRefreshLogic::refreshView(QWidget* view,
                                                       const SectionPtr& section) {
    auto* header = dynamic_cast<ContactListSectionHeaderView*>(view);
    if (header == nullptr) {
        return;
    }
    header->nameLabel()->setText(getTitle(section));
    const std::optional<QString> status = getStatusDesc(section);
    header->memberStatusLabel()->setVisible(status.has_value());
    header->memberStatusLabel()->setText(status.value_or(QString()));
    const bool collapsed = section != nullptr && section->isCollapsed();
    const QString arrow = collapsed ? QStringLiteral("collapsed") : QStringLiteral("expended");
    header->expendImage()->setPixmap(QPixmap::fromImage(ListImages::named(arrow)));
    header->expendImage()->setProperty("quendaImageName", arrow);
}

QString ContactListSectionHeaderRefreshLogic::getTitle(const SectionPtr&) {
    return QString("");
}

std::optional<QString> ContactListSectionHeaderRefreshLogic::getStatusDesc(const SectionPtr&) {
    return std::nullopt;
}

}  // namespace quenda::app
