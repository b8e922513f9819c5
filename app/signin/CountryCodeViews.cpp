/*
 * Draws the dialling-code field and the list from which a country is picked. The list view reads
 * the countries from a JSON file when it is built and makes one row widget per entry. A press on a
 * row passes that row's code to onCountrySelected, and the return button passes 0. The views
 * report through callbacks that the owner sets after construction, and an unset one is skipped.
 */
#include "app/signin/CountryCodeViews.h"

#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTableWidget>

#include "app/toolkit/Buttons.h"

namespace quenda::app {
namespace {

QColor textColour() {
    QColor colour(Qt::white);
    colour.setAlphaF(0.6);
    return colour;
}

QColor lineColour() {
    QColor colour(Qt::white);
    colour.setAlphaF(0.2);
    return colour;
}

QFont systemFont(int size) {
    QFont font;
    font.setPixelSize(size);
    return font;
}

// One path for the whole process; a change reaches only the views built after it, since the list
// is read in their constructor.
QString& listPath() {
    static QString path = QStringLiteral(":/signin/Country.json");
    return path;
}

int64_t codeOf(const QJsonValue& value) {
    if (value.isDouble()) {
        return static_cast<int64_t>(value.toDouble());
    }
    if (value.isString()) {
        // The integer value of a numeric text: its leading digits, else 0.
        const QString text = value.toString().trimmed();
        // "86" gives 86 and "1-684" gives 1, while "+86" gives 0 because the sign is not a digit.
        // Digits too many for 64 bits also give 0.
        int end = 0;
        while (end < text.size() && text[end].isDigit()) {
            ++end;
        }
        return text.left(end).toLongLong();
    }
    return 0;
}

}  // namespace

ZuCountryCodeTextView::ZuCountryCodeTextView(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

// Must use the font of paintEvent, or the separator and the requested width no longer fit the
// drawn text. The fraction of a pixel is cut off.
int ZuCountryCodeTextView::calculateStringWidth(const QString& text) {
    return QFontMetricsF(systemFont(17)).horizontalAdvance(text);
}

void ZuCountryCodeTextView::setCountryCode(int64_t code) {
    countryCodeStr_ = QStringLiteral("+%1").arg(code);
    update();
    if (needUpdateLayout) {
        // Room for the text, the gap and the separator: a text 30 wide puts the line at x = 38 and
        // asks for 44, which leaves 6 after the line.
        needUpdateLayout(calculateStringWidth(countryCodeStr_) + 14);
    }
}

void ZuCountryCodeTextView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(systemFont(17));
    painter.setPen(textColour());
    const int width = calculateStringWidth(countryCodeStr_);
    painter.drawText(QRect(0, 0, width + 4, height() - 2), Qt::AlignLeft | Qt::AlignVCenter,
                     countryCodeStr_);
    painter.setPen(QPen(lineColour(), 1));
    const int x = width + 8;
    painter.drawLine(x, height() - 21, x, height() - 2);
}

void ZuCountryCodeTextView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // The block runs last, so nothing here touches the view after the owner has reacted.
    if (mouseDownBlock) {
        mouseDownBlock();
    }
}

ZuCountryListRowView::ZuCountryListRowView(const QString& name, int64_t code, QWidget* parent)
    : QWidget(parent), name_(name), code_(code) {
    setCursor(Qt::PointingHandCursor);
}

void ZuCountryListRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(textColour());
    painter.setFont(systemFont(15));
    // The right 50 pixels belong to the code; the name gets the rest of the width.
    painter.drawText(QRect(0, 0, width() - 50, height() - 10), Qt::AlignLeft | Qt::AlignBottom,
                     name_);
    painter.setFont(systemFont(14));
    painter.drawText(QRect(width() - 50, 0, 50, height() - 10), Qt::AlignRight | Qt::AlignBottom,
                     QStringLiteral("+%1").arg(code_));
    painter.setPen(QPen(lineColour(), 1));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

void ZuCountryListRowView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (mouseDownBlock) {
        mouseDownBlock();
    }
}

QString ZuCountryCodeSelectView::countryListPath() {
    return listPath();
}

void ZuCountryCodeSelectView::setCountryListPath(const QString& path) {
    listPath() = path;
}

QList<ZuCountryCodeSelectView::Country> ZuCountryCodeSelectView::loadCountryList(
    const QString& path) {
    QList<Country> countries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return countries;
    }
    // Malformed JSON gives an empty document and so an empty list. An element that is not an
    // object still makes an entry, with an empty name and code 0.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    for (const QJsonValue& element : document.array()) {
        const QJsonObject object = element.toObject();
        countries.append({object.value(QStringLiteral("zh-Hans")).toString(),
                          codeOf(object.value(QStringLiteral("code")))});
    }
    return countries;
}

ZuCountryCodeSelectView::ZuCountryCodeSelectView(const QRect& frame, QWidget* parent)
    : QWidget(parent) {
    setGeometry(frame);
    countryList_ = loadCountryList(countryListPath());
    const int w = frame.width();
    const int h = frame.height();
    tableView_ = new QTableWidget(static_cast<int>(countryList_.size()), 1, this);
    // (26, 50, w - 35, h - 85) from the bottom left.
    tableView_->setGeometry(26, 35, w - 35, h - 85);
    tableView_->horizontalHeader()->hide();
    tableView_->verticalHeader()->hide();
    tableView_->setColumnWidth(0, (w - 35) - 17);
    tableView_->setShowGrid(false);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setStyleSheet(QStringLiteral("background: transparent;"));
    tableView_->viewport()->setAutoFillBackground(false);
    tableView_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    for (int row = 0; row < countryList_.size(); ++row) {
        const Country& country = countryList_[row];
        auto* view = new ZuCountryListRowView(country.name, country.code);
        const int64_t code = country.code;
        // The code is copied into the closure, while the callback is read at the press, so the
        // owner can set it after construction.
        view->mouseDownBlock = [this, code] {
            if (onCountrySelected) {
                onCountrySelected(code);
            }
        };
        tableView_->setRowHeight(row, kRowHeight);
        // The table takes ownership of the row widget, which is why it is made without a parent.
        tableView_->setCellWidget(row, 0, view);
    }
    returnBtn = new ZuBaseButton(this);
    returnBtn->setGeometry((w - 22) / 2, h - 17 - 22, 22, 22);
    returnBtn->setText(QStringLiteral("←"));
    returnBtn->setStyleSheet(
        QStringLiteral("color: white; border: 1px solid #797e86; border-radius: 11px;"));
    returnBtn->setProperty("imageName", QStringLiteral("return"));
    // Reacts to the press, not the completed click, as the rows do.
    connect(returnBtn, &QPushButton::pressed, this, [this] { onReturnBtnClick(); });
}

ZuCountryListRowView* ZuCountryCodeSelectView::rowView(int row) const {
    // The cast holds because the constructor puts just this type into column 0; a row out of range
    // gives null.
    return static_cast<ZuCountryListRowView*>(tableView_->cellWidget(row, 0));
}

void ZuCountryCodeSelectView::onReturnBtnClick() {
    if (!onCountrySelected) {
        return;
    }
    // 0 means that no country was chosen, so the receiver must not take it for a code. The button
    // is used again afterwards, so the callback must not delete this view directly.
    onCountrySelected(0);
    returnBtn->setProperty("imageName", QStringLiteral("return"));
}

}  // namespace quenda::app
