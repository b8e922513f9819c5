#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QColor;
class QFont;
class QWidget;

namespace quenda {
class ZuBMPerson;
class ZuBMStaff;
}  // namespace quenda

namespace quenda::app {

// The layout mode of a contact card.
enum class CardMode : uint32_t { Colleague = 0, Friend = 1, Other = 2 };

// One directory row as the directory and the cards describe it: a label, a kind ("tp") and the
// value ("value" for kinds 1 and 3, "values" for 2 and 4); an absent or null value is none.
struct RowDescriptor {
    QString name;
    int tp = 0;
    std::optional<QString> value;
    std::optional<QStringList> values;
};

// What a descriptor shows: a plain text, a link (text and URL), or nothing.
struct ShownRow {
    QString text;
    std::optional<QUrl> link;
};

// The row of a descriptor by its kind: 1 plain "value"; 2 "values" joined "a-b" (or the one that
// is not empty, or the single one); 3 an e-mail address, a mail link from 4 characters on;
// 4 a link of two values (text, URL); else none.
std::optional<ShownRow> rowOf(const RowDescriptor& descriptor);

// The directory descriptors of a card: for a valid staff record its five standard fields (each
// not empty) then its extended attributes without the seat-number and fixed-telephone ones;
// for a friend without a valid record, the person's e-mail and telephone (none when both are
// empty); else none.
std::optional<std::vector<RowDescriptor>> directoryDescriptors(
    const std::shared_ptr<ZuBMStaff>& staff, const std::shared_ptr<ZuBMPerson>& person,
    CardMode mode);
// The extended attributes of a staff record that the cards show (seat number and fixed
// telephone left out, by the localised labels and by the directory's own names).
std::vector<RowDescriptor> extendedAttributes(const ZuBMStaff& staff);

// The mode a card lays out: colleague for a valid record, else friend or other by relation.
CardMode cardModeOf(const std::shared_ptr<ZuBMStaff>& staff,
                    const std::shared_ptr<ZuBMPerson>& person);

// The label text of a row ("name：") and a row's key label: at `x`, `width` wide, 17 high, at
// `top` (Qt coordinates); a text wider than the field grows it leftwards, never past x 4.
QString keyText(const QString& name);
QLabel* makeKeyLabel(QWidget* parent, const QString& text, int x, int width, int top);
// A row's value: plain and selectable, or a link that opens through the workspace's rules.
QLabel* makeValueLabel(QWidget* parent, const ShownRow& row, int x, int width, int top);

// A value label whose text the mouse selects (to copy it). What selecting needs, a text document
// laid out for the label, is made when the pointer first comes over the label (or presses on it,
// or it takes the focus): a card shows dozens of rows and most are never selected, while a
// document per row costs more than the rest of the row. Until then it is drawn as a plain label,
// which looks the same.
class SelectableValueLabel : public QLabel {
  public:
    explicit SelectableValueLabel(QWidget* parent = nullptr);
    // Whether the selection has been made ready.
    bool selectionArmed() const;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
QFont labelFont();
// Sets the colour a label's text is drawn in through its palette: a style sheet per widget
// costs a style pass for it and everything under it.
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace quenda::app
