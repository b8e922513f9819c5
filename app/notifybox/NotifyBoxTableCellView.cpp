/*
 * Draws one entry as a painted card with child widgets on it, and passes clicks back to the blocks
 * the entry carries. Setting an entry stores it, shows or hides the optional parts, fills in the
 * texts and works out the geometry only if the entry's identifier differs from the last one. The
 * sentence is rebuilt as escaped markup whose links are mere indexes into a list of targets kept
 * by the cell, so markup and list have to be renewed together. Clicks are acted on only while the
 * cell is enabled, and it starts out disabled.
 */
#include "app/notifybox/NotifyBoxTableCellView.h"

#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include "app/notifybox/ComposeButton.h"
#include "app/notifybox/NotifyBoxImages.h"
#include "app/toolkit/ClipImageView.h"
#include "app/toolkit/FlatView.h"
#include "app/lists/ListImages.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"

namespace quenda::app {
namespace {

// The child box starts at these offsets, while paintEvent writes the card's top as its own number,
// 29.5; move both together or the parts drift off the painted card.
constexpr int kCardTop = 30;
constexpr int kCardSide = 14;
// The text view's style sheet repeats this colour so that the sentence blends into the card;
// change both at once.
const QColor kCardColour(247, 247, 247);
const QColor kTextColour(0x33, 0x33, 0x33);

QTextBrowser* readOnlyText(QWidget* parent) {
    auto* view = new QTextBrowser(parent);
    // With both link settings off a click only emits anchorClicked; otherwise the view would try
    // to load the target itself and lose the sentence.
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setStyleSheet(QStringLiteral("QTextBrowser { background: rgb(247,247,247); color: #333333; }"));
    view->document()->setDocumentMargin(0);
    view->setFocusPolicy(Qt::NoFocus);
    return view;
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: #333333; background: transparent; }"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Adds or removes the part; true when something changed.
bool checkShowSubView(QWidget* view, bool show) {
    // Asks for visibility relative to the parent, since isVisible() is false for every part while
    // the cell itself is not yet on screen.
    if (view->isVisibleTo(view->parentWidget()) == show)
        return false;
    view->setVisible(show);
    return true;
}

}  // namespace

QString NotifyBoxTableCellView::sentenceHtml(const QString& linkText, QStringList* targets) {
    // Only this exact form counts as a link. An anchor with further attributes, an empty name or a
    // tag inside its name does not match and ends up as escaped text.
    static const QRegularExpression anchor(QStringLiteral("<a href=\"([^\"]+)\">([^<]+)</a>"));
    QString html;
    qsizetype at = 0;
    auto it = anchor.globalMatch(linkText);
    while (it.hasNext()) {
        const auto match = it.next();
        html += linkText.mid(at, match.capturedStart() - at).toHtmlEscaped();
        // The name arrives with XML entities, so it is decoded here and escaped once below;
        // without the decoding an ampersand would be escaped twice and show as its entity.
        const QString label = QString::fromStdString(
            StringHelper::stringByDecodingXMLEntities(match.captured(2).toStdString()));
        QString target = match.captured(1);
        if (targets) {
            targets->append(target);
            // The index is taken after the append, so the first link becomes "#0" and the second
            // "#1".
            target = QStringLiteral("#%1").arg(targets->size() - 1);
        }
        // Both values go into one arg() call, which fills the places in a single pass; with
        // chained calls a "%2" inside a target would be replaced as well.
        html += QStringLiteral("<a href=\"%1\" style=\"color:#378AF2;text-decoration:none\">%2</a>")
                    .arg(target.toHtmlEscaped(), label.toHtmlEscaped());
        at = match.capturedEnd();
    }
    html += linkText.mid(at).toHtmlEscaped();
    return html;
}

NotifyBoxTableCellView::NotifyBoxTableCellView(QWidget* parent)
    : QWidget(parent),
      date_(new QLabel(this)),
      box_(new QWidget(this)),
      portrait_(new ClipImageView(box_)),
      link_(readOnlyText(box_)),
      button1_(new FaceButton(NotifyBoxImages::named(QStringLiteral("buttonbk")),
                              NotifyBoxImages::named(QStringLiteral("buttonbk_down")), box_)),
      button2_(new FaceButton(NotifyBoxImages::named(QStringLiteral("buttonbk")),
                              NotifyBoxImages::named(QStringLiteral("buttonbk_down")), box_)),
      dropdown_(new ComposeButton(box_)),
      right_(plainLabel(box_)),
      line_(new FlatView(box_)),
      bottom_(plainLabel(box_)) {
    setObjectName(QStringLiteral("NotifyBoxTableCellView"));
    date_->setTextFormat(Qt::PlainText);
    date_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    date_->setStyleSheet(QStringLiteral("QLabel { color: #B4B4B4; background: transparent; }"));
    portrait_->setImage(ListImages::named(QStringLiteral("default_user_avatar")));
    portrait_->setGeometry(18, 20, 32, 32);
    line_->backColor = QColor(0xDD, 0xDD, 0xDD);
    right_->setWordWrap(true);
    // The view hands back "#<n>": the n-th link of the sentence shown.
    connect(link_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        bool ok = false;
        // An empty or non-numeric fragment leaves ok false, and the range check drops an index
        // that the current list does not hold.
        const int index = url.fragment().toInt(&ok);
        if (ok && index >= 0 && index < linkTargets_.size())
            onLinkClicked(linkTargets_.at(index));
    });
    connect(button1_, &QAbstractButton::clicked, this, [this] { onButton1Click(); });
    connect(button2_, &QAbstractButton::clicked, this, [this] { onButton2Click(); });
    for (QWidget* part : {static_cast<QWidget*>(button1_), static_cast<QWidget*>(button2_),
                          static_cast<QWidget*>(dropdown_), static_cast<QWidget*>(right_),
                          static_cast<QWidget*>(line_), static_cast<QWidget*>(bottom_)})
        part->setVisible(false);
    setEnabledState(false);
}

NotifyBoxTableCellView::~NotifyBoxTableCellView() = default;

void NotifyBoxTableCellView::setCellContextData(NotifyCellDataPtr data) {
    bool changed = false;
    if (data) {
        const QString type = data->identifier();
        changed = cellType_ != type;
        // data_ has to be set before updateCellView, because layoutParts reads the entry from the
        // member and not from a parameter.
        data_ = data;
        cellType_ = type;
    }
    updateCellView(data.get(), changed);
}

void NotifyBoxTableCellView::updateCellView(const NotifyCellData* d, bool changed) {
    checkShowSubView(button1_, d && d->button1Block);
    checkShowSubView(dropdown_, d && d->dropdownButtonBlock);
    checkShowSubView(button2_, d && d->button2Block);
    checkShowSubView(right_, d && !d->rightText.isEmpty());
    checkShowSubView(line_, d && !d->bottomText.isEmpty());
    checkShowSubView(bottom_, d && !d->bottomText.isEmpty());
    updateCellData(d);
    // Entries with the same identifier keep the geometry already worked out, so an identifier must
    // differ wherever the set of shown parts does.
    if (changed) {
        ++layoutCount_;
        layoutParts();
    }
}

void NotifyBoxTableCellView::updateCellData(const NotifyCellData* d) {
    // Cleared first because sentenceHtml appends; leftover targets would shift the new indexes
    // away from the links shown.
    linkTargets_.clear();
    link_->setHtml(d ? sentenceHtml(d->linkText, &linkTargets_) : QString());
    portrait_->setImage(d && !d->portrait.isNull()
                            ? d->portrait
                            : ListImages::named(QStringLiteral("default_user_avatar")));
    if (d && d->button1Block)
        button1_->setColorTitle(d->button1Text);
    if (d && d->button2Block)
        button2_->setColorTitle(d->button2Text);
    right_->setText(d ? d->rightText : QString());
    bottom_->setText(d ? d->bottomText : QString());
    if (d && !d->dateText.isEmpty()) {
        date_->setText(d->dateText);
        date_->adjustSize();
        date_->move((width() - date_->width()) / 2, 8);
    }
    if (d && d->dropdownButtonBlock)
        dropdown_->setupMenu(d->dropdownText, d->dropdownButtonBlock);
}

// With a cell 500 wide the card is 472, button1 and the dropdown share x 384 and button2 sits at
// 311. The sentence starts at 62 and is then 246 wide beside button2, 319 beside button1 alone and
// 390 with nothing at its right. The max calls keep widths from going negative in a very narrow
// cell.
void NotifyBoxTableCellView::layoutParts() {
    const int cardWidth = std::max(0, width() - 2 * kCardSide);
    box_->setGeometry(kCardSide, kCardTop, cardWidth, std::max(0, height() - kCardTop));
    const int buttonRight = cardWidth - 20;
    button1_->setGeometry(buttonRight - 68, 27, 68, 25);
    dropdown_->setGeometry(buttonRight - 68, 27, 68, 25);
    button2_->setGeometry(button1_->x() - 5 - 68, 27, 68, 25);
    right_->setGeometry(cardWidth - 5 - 59, 30, 59, 30);
    line_->setGeometry(10, 76, std::max(0, cardWidth - 20), 1);
    bottom_->setGeometry(10, 85, std::max(0, cardWidth - 20), 20);
    // The sentence ends 3 points before the first part at its right, or 20 inside the card.
    int linkRight = cardWidth - 20;
    const NotifyCellData* d = data_.get();
    // button2 is tested first as it lies furthest left; testing button1 first would let the
    // sentence run under button2.
    if (d && d->button2Block)
        linkRight = button2_->x() - 3;
    else if (d && d->button1Block)
        linkRight = button1_->x() - 3;
    else if (d && d->dropdownButtonBlock)
        linkRight = dropdown_->x() - 3;
    else if (d && !d->rightText.isEmpty())
        linkRight = right_->x() - 3;
    link_->setGeometry(62, 30, std::max(0, linkRight - 62), 40);
    date_->move((width() - date_->width()) / 2, 8);
}

void NotifyBoxTableCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width moves the parts even though the entry is the same; layoutCount_ is not raised
    // for this.
    layoutParts();
}

void NotifyBoxTableCellView::setEnabledState(bool enabled) {
    // The flag is kept besides the widgets' own state because link clicks and direct calls of the
    // click methods check it.
    enabled_ = enabled;
    button1_->setEnabled(enabled);
    button2_->setEnabled(enabled);
    dropdown_->setButtonEnabled(enabled);
}

bool NotifyBoxTableCellView::onLinkClicked(const QString& link) {
    if (!enabled_)
        return true;
    if (data_ && data_->linkBlock) {
        // Starts as true, so the click counts as consumed unless the block itself answers false.
        bool handled = true;
        ExecutionHelper::runGuarded([&] { handled = data_->linkBlock(link); });
        return handled;
    }
    // Never handed to the desktop.
    return false;
}

void NotifyBoxTableCellView::onButton1Click() {
    if (enabled_ && data_ && data_->button1Block)
        data_->button1Block();
}

void NotifyBoxTableCellView::onButton2Click() {
    if (enabled_ && data_ && data_->button2Block)
        data_->button2Block();
}

void NotifyBoxTableCellView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offsets let the one-pixel outline fall on whole pixels. For a width of 500
    // the card runs from 14.5 to 485.5.
    const QRectF card(kCardSide + 0.5, 29.5, width() - 2 * kCardSide - 1, height() - 29 - 2);
    p.setPen(QColor(0xD2, 0xD2, 0xD2));
    p.setBrush(kCardColour);
    p.drawRoundedRect(card, 6, 6);
    // Painted last, since the image spans x 8.5 to 20.5 and has to cover the card's left edge at
    // 14.5.
    p.drawImage(QRectF(8.5, 28.5, 12, 12), NotifyBoxImages::named(QStringLiteral("boxcorner")));
}

}  // namespace quenda::app
