#pragma once

#include <QColor>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/lists/ContactListRowRefreshLogic.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/SectionTableAdapter.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

// The rows of the search results: items are hit wrappers; the name, a second line by kind
// (message count of a cloud chat, description of a service account, department of a staff
// member, account name of a person) and the portrait, without presence icon.
class SearchListRowRefreshLogic : public ContactListRowRefreshLogic {
  public:
    ui::StyledText getDisplayName(const TableItem& item) override;
    bool isDescEnabled(const TableItem& item) override;
    std::optional<ui::StyledText> getDesc(const TableItem& item) override;
    QImage getPortraitImage(const TableItem& item) override;
    QString getStatusImage(const TableItem& item) override;

  protected:
    std::shared_ptr<ZuBMBaseCharacter> characterOf(const TableItem& item) override;
};

// The sectioned adapter of the search results: fills each row through the search row logic and
// gives person rows a hover colour with a card button that opens the person's card.
class SearchTableAdapter : public SectionTableAdapter {
  public:
    static constexpr int kHoverMargin = 46;
    // The labels' trailing margin under the mouse: clear of the card button, kHoverMargin at
    // least.
    static int hoverMargin(const ContactListRowView& row);
    static constexpr int kRestMargin = 22;
    static QColor hoverColor() { return QColor::fromRgbF(223 / 255.0, 232 / 255.0, 244 / 255.0); }

    SearchTableAdapter();

    // Opens a person's card (the card button).
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> showPersonInfoWindow;

    void setupStaffInfoButton(ContactListRowView* row);
    static bool isPersonContactList(const ContactListRowView* row);
    static void adjustNameDescTrailing(ContactListRowView* row, int value);
    void resetContactlistView(ContactListRowView* row);
    void staffInfoOnClick(ContactListRowView* row);
    void handleMouseEntered(ContactListRowView* row);
    void handleMouseExited(ContactListRowView* row);
    ContactListRowView* lastEnterListRowView() const { return lastEnterListRowView_.data(); }

  private:
    QPointer<ContactListRowView> lastEnterListRowView_;
};

}  // namespace quenda::app
