/*
 * Turns directory data about a person into the name and value labels of a contact card.
 * directoryDescriptors() takes a valid staff record, or else a friend's own e-mail and telephone,
 * and yields descriptors; rowOf() turns a descriptor into the text and link to show, or into
 * nothing; keyText(), makeKeyLabel() and makeValueLabel() produce the widgets, which their parent
 * owns. Key widths are kept in a static table shared by all calls, so this belongs on the main
 * thread. Plain values set up mouse selection only when the user first reaches for them.
 */
#include "app/profiles/ContactCardRows.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/profiles/ProfileText.h"
#include "app/profiles/ProfileKeyText.h"
#include "model/entity/ZuBMPerson.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"

namespace quenda::app {
namespace {

// Keeps an absent value apart from an empty one; filled() is what treats both as nothing to show.
std::optional<QString> textOf(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    return QString::fromStdString(*value);
}

bool filled(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

std::optional<QString> jsonText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QFont labelFont() {
    QFont font;
    font.setPixelSize(13);
    return font;
}

// Set without a colour group, both roles change for active, inactive and disabled widgets alike;
// the other roles keep their colours.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

std::optional<ShownRow> rowOf(const RowDescriptor& d) {
    switch (d.tp) {
        case 1:
            if (filled(d.value))
                return ShownRow{*d.value, std::nullopt};
            return std::nullopt;
        case 2: {
            if (!d.values)
                return std::nullopt;
            QString text;
            // "010" and "1234" give "010-1234"; an empty first part gives "1234", an empty second
            // "010". Two empty parts, no parts or more than two leave the text empty, so there is
            // no row.
            if (d.values->size() == 2) {
                const QString& a = d.values->at(0);
                const QString& b = d.values->at(1);
                text = !a.isEmpty() && !b.isEmpty() ? QStringLiteral("%1-%2").arg(a, b)
                       : !b.isEmpty()               ? b
                                                    : a;
            } else if (d.values->size() == 1) {
                text = d.values->at(0);
            }
            if (text.isEmpty())
                return std::nullopt;
            return ShownRow{text, std::nullopt};
        }
        case 3:
            if (!filled(d.value))
                return std::nullopt;
            if (d.value->size() >= 4)
                return ShownRow{*d.value, ProfileText::mailtoURL(*d.value)};
            return ShownRow{*d.value, std::nullopt};
        case 4:
            if (!d.values || d.values->size() != 2)
                return std::nullopt;
            return ShownRow{d.values->at(0), QUrl(d.values->at(1))};
        default:
            return std::nullopt;
    }
}

// Expects an object whose "attrs" is an array of objects. Any other shape gives an empty list, and
// an entry that is not an object is skipped without losing the rest.
std::vector<RowDescriptor> extendedAttributes(const ZuBMStaff& staff) {
    std::vector<RowDescriptor> out;
    const auto extattr = staff.staffExtattr();
    if (!extattr || !extattr->is_object())
        return out;
    auto attrs = extattr->find("attrs");
    if (attrs == extattr->end() || !attrs->is_array())
        return out;
    const QString seat = loc("v3UserInfoViewController_SeatNo");
    const QString fixed = loc("v3UserInfoViewController_FixedPhone");
    // The directory fills the seat number and the telephone from these two attributes.
    const QString seatName = QString::fromUtf8("工位");
    const QString fixedName = QString::fromUtf8("座机");
    for (const auto& attr : *attrs) {
        if (!attr.is_object())
            continue;
        RowDescriptor d;
        d.name = jsonText(attr, "name").value_or(QString());
        // Compared exactly, by localised label and by directory name, so the filter also works in
        // other languages. directoryDescriptors() adds both fields itself; without the filter they
        // could appear twice.
        if (d.name == seat || d.name == fixed || d.name == seatName || d.name == fixedName)
            continue;
        // The kind may be a number or a string such as "3". A missing or unreadable one ends as 0,
        // for which rowOf() shows nothing.
        if (auto tp = attr.find("tp"); tp != attr.end()) {
            if (tp->is_number())
                d.tp = tp->get<int>();
            else if (tp->is_string())
                d.tp = QString::fromStdString(tp->get<std::string>()).toInt();
        }
        d.value = jsonText(attr, "value");
        // An element that is not a string becomes an empty one instead of being dropped, because
        // rowOf() goes by count and position: "010" and null stay two values and show "010".
        if (auto values = attr.find("values"); values != attr.end() && values->is_array()) {
            QStringList list;
            for (const auto& v : *values)
                list << (v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString());
            d.values = list;
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<std::vector<RowDescriptor>> directoryDescriptors(
    const std::shared_ptr<ZuBMStaff>& staff, const std::shared_ptr<ZuBMPerson>& person,
    CardMode mode) {
    // A valid record wins whatever the mode. Its list may be empty yet is still returned, whereas
    // a friend with no data gives nullopt, so callers must tell the two apart.
    if (staff && staff->isValidStaff()) {
        std::vector<RowDescriptor> list;
        auto add = [&list](const std::optional<std::string>& field, int tp, const char* key) {
            const auto text = textOf(field);
            if (filled(text))
                list.push_back({loc(key), tp, text, std::nullopt});
        };
        add(staff->staffDepartmentName(), 1, "v3UserInfoViewController_Department");
        add(staff->staffMobile(), 1, "v3UserInfoViewController_Mobile");
        add(staff->staffEmail(), 3, "v3UserInfoViewController_Email");
        add(staff->staffTelphone(), 1, "v3UserInfoViewController_Telphone");
        add(staff->staffSeatNo(), 1, "v3UserInfoViewController_SeatNo");
        // These are not checked for content here; rowOf() drops the empty ones, so there can be
        // more descriptors than visible rows.
        for (auto& d : extendedAttributes(*staff))
            list.push_back(std::move(d));
        return list;
    }
    if (mode == CardMode::Friend && person) {
        std::vector<RowDescriptor> list;
        if (const auto mail = textOf(person->email()); filled(mail))
            list.push_back({loc("v3UserInfoViewController_Email"), 3, mail, std::nullopt});
        if (const auto tel = textOf(person->telphone()); filled(tel))
            list.push_back({loc("v3UserInfoViewController_Telphone"), 1, tel, std::nullopt});
        if (list.empty())
            return std::nullopt;
        return list;
    }
    return std::nullopt;
}

CardMode cardModeOf(const std::shared_ptr<ZuBMStaff>& staff,
                    const std::shared_ptr<ZuBMPerson>& person) {
    // A staff record that is present but not valid still decides by its own relation; the person
    // is asked only when there is no record.
    if (staff) {
        if (staff->isValidStaff())
            return CardMode::Colleague;
        return staff->relation() == 2 ? CardMode::Friend : CardMode::Other;
    }
    return person && person->relation() == 2 ? CardMode::Friend : CardMode::Other;
}

namespace {

// The width of a key's text in `font`. Measuring shapes the text every time, and the keys come
// back from card to card (the fields' names, a directory's attribute names): each is measured
// once per font. Main thread only, as the rows.
int contactKeyWidth(const QFont& font, const QString& text) {
    // The table holds widths for one font at a time, keyed by text alone, so another font must
    // empty it first. Alternating between two fonts would measure anew on each switch.
    static QFont measured;
    static QHash<QString, int> widths;
    if (!(font == measured)) {
        measured = font;
        widths.clear();
    }
    if (const auto it = widths.constFind(text); it != widths.constEnd())
        return *it;
    // A bound on what is kept: the names of a few directories.
    constexpr qsizetype kKept = 1024;
    if (widths.size() >= kKept)
        widths.clear();
    const int width = QFontMetrics(font).horizontalAdvance(text);
    widths.insert(text, width);
    return width;
}

}  // namespace

QString keyText(const QString& name) {
    // The name and the language's colon; a table without the text still shows the name.
    const QString format = loc("contactCardRows_KeyText");
    // arg() on a format without "%1" would return the format unchanged and lose the name, hence
    // the check.
    return format.contains(QLatin1String("%1")) ? format.arg(name) : name + QLatin1Char(':');
}

QLabel* makeKeyLabel(QWidget* parent, const QString& text, int x, int width, int top) {
    auto* key = new QLabel(parent);
    key->setTextFormat(Qt::PlainText);
    // A block whose own font is the label font hands it down to its rows.
    if (parent->font() != labelFont())
        key->setFont(labelFont());
    key->setText(text);
    key->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A palette, not a style sheet: a sheet per label costs a style pass each (a colleague's
    // card has dozens of rows).
    setTextColor(key, QColor(153, 153, 153));
    // The font must be set before this measurement. The right edge stays fixed: at x 20 and width
    // 60 it is 80, so a need of 75 moves the left edge to 5. A need of 90 would give -10, which is
    // held at 4, leaving the label 76 wide and narrower than its text.
    const int needed = contactKeyWidth(key->font(), text) + 1;
    const int right = x + width;
    const int left = needed > width ? std::max(4, right - needed) : x;
    key->setGeometry(left, top, right - left, 17);
    return key;
}

QLabel* makeValueLabel(QWidget* parent, const ShownRow& row, int x, int width, int top) {
    QLabel* value = nullptr;
    if (row.link) {
        auto* link = new ui::HyperlinkTextField(parent);
        link->bAutoRefrash = true;
        link->setHyperlinkWithLink(row.link->toString(QUrl::FullyEncoded), row.text);
        QPalette palette = link->palette();
        palette.setColor(QPalette::Link, QColor(55, 137, 241));
        link->setPalette(palette);
        value = link;
    } else {
        value = new SelectableValueLabel(parent);
        value->setTextFormat(Qt::PlainText);
        value->setText(row.text);
    }
    if (parent->font() != labelFont())
        value->setFont(labelFont());
    // The value's width is fixed, unlike the key's, so a long text may not fit; the tooltip is
    // made from all of it.
    value->setToolTip(ui::plainToolTip(row.text));
    value->setGeometry(x, top, width, 17);
    return value;
}

// No focus policy of its own until armed: a label that takes focus gets a text document at once.
SelectableValueLabel::SelectableValueLabel(QWidget* parent) : QLabel(parent) {}

// The label's own interaction flags are the only record of this state, and nothing in this class
// clears them again.
bool SelectableValueLabel::selectionArmed() const {
    return (textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
}

void SelectableValueLabel::paintEvent(QPaintEvent* event) {
    // The drawing below handles just one vertically centred line of plain text; everything else,
    // and an armed label, goes to QLabel.
    if (selectionArmed() || textFormat() != Qt::PlainText || wordWrap() || text().isEmpty() ||
        (alignment() & Qt::AlignVertical_Mask) != Qt::AlignVCenter) {
        QLabel::paintEvent(event);
        return;
    }
    // One line drawn where the label's text document puts it once the selection is armed (the
    // document's height centred, then rounded down to a whole pixel), so that arming moves
    // nothing.
    QPainter painter(this);
    drawFrame(&painter);
    const QRectF area = QRectF(contentsRect()).adjusted(margin(), margin(), -margin(), -margin());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::NoWrap);
    QTextLayout layout(text(), font(), this);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Horizontal alignment is worked out within this width, so it must be set before drawing.
    // Without wrapping, a longer text runs on past it.
    line.setLineWidth(area.width());
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    const qreal top = std::floor(std::max((area.height() - line.height()) / 2, qreal(0)));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, area.topLeft() + QPointF(0, top));
}

// Arming comes before the base class handles the event, so the very press that arms the label can
// already start a selection, even if no Enter came first. Setting the flag also makes QLabel
// accept focus by click.
bool SelectableValueLabel::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::FocusIn:
            if (!selectionArmed())
                setTextInteractionFlags(Qt::TextSelectableByMouse);
            break;
        default:
            break;
    }
    return QLabel::event(event);
}

}  // namespace quenda::app
