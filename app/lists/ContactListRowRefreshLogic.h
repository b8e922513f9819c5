#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <optional>

#include "app/lists/ISectionGroup.h"
#include "platform/ui/StyledText.h"

class QWidget;

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

class ContactListRowView;

// Fills a row view for a data item.
class IListRowRefreshLogic {
  public:
    virtual ~IListRowRefreshLogic() = default;
    virtual void refreshView(QWidget* view, const TableItem& item, bool selected) = 0;
};

// Fills a section header view for a section.
class ISectionHeaderRefreshLogic {
  public:
    virtual ~ISectionHeaderRefreshLogic() = default;
    virtual void refreshView(QWidget* view, const SectionPtr& section) = 0;
};

// The filling of a contact-style row: it asks the hooks below about the item and places the
// answers. A list changes the look of its rows by overriding hooks, not the view. Images are
// answered by name (empty: none). Holds no state; main thread only.
class ContactListRowRefreshLogic : public IListRowRefreshLogic {
  public:
    // Descriptions longer than this many UTF-16 units less one are cut to it.
    static constexpr int kDescriptionLimit = 30;

    void refreshView(QWidget* view, const TableItem& item, bool selected) override;
    // The unread badge: a count above 0 with the badge enabled shows "cell_badge" (grey style:
    // "cell_badge_grey") with the count, "99+" from 100 on, 23 wide; otherwise width 0.
    static void setUnreadCountStyle(ContactListRowView* view, int64_t count, bool grey,
                                    bool enabled);
    // The first `limit` units of a text longer than limit - 1, never half a surrogate pair.
    static ui::StyledText cutDescription(const ui::StyledText& text, int limit = kDescriptionLimit);
    // The signed-in user is online and, for a person, the person counts as present.
    static bool isOnlineCharacter(const ZuBMBaseCharacter* character);

    virtual ui::StyledText getDisplayName(const TableItem& item);
    virtual bool isDescEnabled(const TableItem& item);
    // Nothing stands for nil (an empty line).
    virtual std::optional<ui::StyledText> getDesc(const TableItem& item);
    virtual QImage getPortraitImage(const TableItem& item);
    virtual bool isOnline(const TableItem& item);
    virtual QString getRightIconImage(const TableItem& item);
    virtual QString getStickImage(const TableItem& item);
    virtual QString getStatusImage(const TableItem& item);
    virtual QString getBlockImage(const TableItem& item);
    virtual int64_t getUnreadCount(const TableItem& item);
    virtual bool isUnreadCountEnabled(const TableItem& item);
    virtual bool isUnreadCountGreyStyle(const TableItem& item);
    virtual QColor getBackgroundColor(bool selected);

  protected:
    // The character an item stands for (by default the item itself, as the character lists
    // hold them); null for none.
    virtual std::shared_ptr<ZuBMBaseCharacter> characterOf(const TableItem& item);
};

// The filling of a section header: title, counts (hidden without) and collapse arrow.
class ContactListSectionHeaderRefreshLogic : public ISectionHeaderRefreshLogic {
  public:
    void refreshView(QWidget* view, const SectionPtr& section) override;
    virtual QString getTitle(const SectionPtr& section);
    virtual std::optional<QString> getStatusDesc(const SectionPtr& section);
};

// A count as a header shows it: "9999+" from 10000 on.
QString headerCount(uint64_t count);

}  // namespace quenda::app
