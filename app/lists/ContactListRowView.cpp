#include "app/lists/ContactListRowView.h"

#include <algorithm>

#include <QEnterEvent>
#include <QHash>
#include <QPixmap>
#include <QVariant>

#include "app/lists/ListImages.h"

namespace quenda::app {

namespace {

constexpr char kImageNameProperty[] = "quendaImageName";
constexpr int kPortraitSize = 40;
constexpr int kIconSize = 16;
constexpr int kLineHeight = 17;

QLabel* imageLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setScaledContents(true);
    label->hide();
    return label;
}

}  // namespace

void setNamedImage(QLabel* label, const QString& name) {
    if (label->property(kImageNameProperty).toString() == name && !name.isEmpty()) {
        label->show();  // the same picture: nothing to convert again
        return;
    }
    label->setProperty(kImageNameProperty, name);
    if (name.isEmpty()) {
        label->clear();
        label->hide();
        return;
    }
    // One pixmap per picture for the life of the process (GUI thread only).
    static QHash<QString, QPixmap> pixmaps;
    auto it = pixmaps.find(name);
    if (it == pixmaps.end()) {
        it = pixmaps.insert(name, QPixmap::fromImage(ListImages::named(name)));
    }
    label->setPixmap(*it);
    label->show();
}

QString namedImageOf(const QLabel* label) {
    return label->property(kImageNameProperty).toString();
}

ContactListRowView::ContactListRowView(QWidget* parent)
    : BaseListCellView(parent),
      mouseTrackingView_(new HoverTableRowView(this)),
      closeChatButton_(new QPushButton(mouseTrackingView_)),
      portraitImageView_(new ClipImageView(this)),
      nameLabel_(new StyledLabel(this)),
      rightIconImageView_(imageLabel(this)),
      messageCountLabel_(new QLabel(this)),
      messageCountBackground_(imageLabel(this)),
      statusImageView_(imageLabel(this)),
      stickImageView_(imageLabel(this)),
      descLabel_(new StyledLabel(this)),
      staffInfo_(new QPushButton(this)),
      blockImageView_(imageLabel(this)) {
    QFont name = nameLabel_->font();
    name.setPixelSize(14);
    nameLabel_->setFont(name);
    QFont desc = descLabel_->font();
    desc.setPixelSize(12);
    descLabel_->setFont(desc);
    descLabel_->setTextColor(QColor(0x88, 0x88, 0x88));
    portraitImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    messageCountLabel_->setTextFormat(Qt::PlainText);
    messageCountLabel_->setAlignment(Qt::AlignCenter);
    messageCountLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont badge = messageCountLabel_->font();
    badge.setPixelSize(10);
    messageCountLabel_->setFont(badge);
    messageCountLabel_->setStyleSheet(QStringLiteral("color: white;"));
    messageCountLabel_->hide();
    closeChatButton_->setFlat(true);
    closeChatButton_->setText(QStringLiteral("\u00D7"));
    closeChatButton_->setCursor(Qt::PointingHandCursor);
    closeChatButton_->hide();
    closeChatButton_->installEventFilter(this);
    staffInfo_->hide();
    messageCountBackground_->lower();
    mouseTrackingView_->lower();
    closeChatButton_->raise();
    messageCountLabel_->raise();
    resize(250, 60);
}

void ContactListRowView::setNameLabelY(double y) {
    if (nameLabelY_ == y) {
        return;  // refilled rows mostly keep their places
    }
    nameLabelY_ = y;
    relayout();
}

void ContactListRowView::setNameLabelX(double x) {
    if (nameLabelX_ == x) {
        return;  // refilled rows mostly keep their places
    }
    nameLabelX_ = x;
    relayout();
}

void ContactListRowView::setLabelTrailing(std::optional<int> margin) {
    if (labelTrailing_ == margin) {
        return;
    }
    labelTrailing_ = margin;
    relayout();
}

void ContactListRowView::setMessageCountWidth(double width) {
    if (messageCountWidth_ == width) {
        return;  // refilled rows mostly keep their places
    }
    messageCountWidth_ = width;
    relayout();
}

QString ContactListRowView::statusImageName() const {
    return namedImageOf(statusImageView_);
}
QString ContactListRowView::stickImageName() const {
    return namedImageOf(stickImageView_);
}
QString ContactListRowView::blockImageName() const {
    return namedImageOf(blockImageView_);
}
QString ContactListRowView::rightIconImageName() const {
    return namedImageOf(rightIconImageView_);
}
QString ContactListRowView::badgeImageName() const {
    return messageCountBackground_->isVisibleTo(this) ? namedImageOf(messageCountBackground_)
                                                      : QString();
}

void ContactListRowView::relayout() {
    const int w = width();
    const int h = height();
    mouseTrackingView_->setGeometry(rect());
    // A short row (the 40-high member rows) keeps a margin above and below its portrait.
    const int portrait = std::max(0, std::min(kPortraitSize, h - 8));
    portraitImageView_->setGeometry(10, (h - portrait) / 2, portrait, portrait);
    const int anchor = 10 + portrait + 8;
    const int nameY = static_cast<int>(nameLabelY_);
    statusImageView_->setGeometry(anchor, nameY, kIconSize, kIconSize);
    const int badgeWidth = static_cast<int>(messageCountWidth_);
    const int closeX = w - 30;
    const int badgeX =
        closeChatButton_->isVisibleTo(this) ? closeX - 4 - badgeWidth : w - 12 - badgeWidth;
    messageCountBackground_->setGeometry(badgeX, h / 2 + 2, badgeWidth, 18);
    messageCountLabel_->setGeometry(badgeX, h / 2 + 2, badgeWidth, 18);
    stickImageView_->setGeometry(w - 14, 2, 12, 12);
    blockImageView_->setGeometry(w - 12 - kIconSize, nameY, kIconSize, kIconSize);
    rightIconImageView_->setGeometry(w - 12 - kIconSize, (h - kIconSize) / 2, kIconSize,
                                     kIconSize);
    closeChatButton_->setGeometry(closeX, (h - 20) / 2, 20, 20);
    const int nameX = anchor + static_cast<int>(nameLabelX_) - 10;
    const int nameTrailing = 12 + kIconSize + 4;
    nameLabel_->setGeometry(nameX, nameY, std::max(0, w - nameX - nameTrailing), kLineHeight);
    descLabel_->setGeometry(anchor, h / 2 + 3,
                            std::max(0, badgeX - 6 - anchor), kLineHeight);
    if (labelTrailing_) {
        nameLabel_->setGeometry(nameX, nameY, std::max(0, w - nameX - *labelTrailing_), kLineHeight);
        descLabel_->setGeometry(anchor, h / 2 + 3, std::max(0, w - anchor - *labelTrailing_),
                                kLineHeight);
    }
    const int staffWidth = staffInfoWidth();
    staffInfo_->setGeometry(w - 12 - staffWidth, (h - 20) / 2, staffWidth, 20);
}

int ContactListRowView::staffInfoWidth() const {
    staffInfo_->ensurePolished();  // the font its style sheet gives it
    return std::max(28, staffInfo_->fontMetrics().horizontalAdvance(staffInfo_->text()) + 12);
}

bool ContactListRowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == closeChatButton_ &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        relayout();
    }
    return BaseListCellView::eventFilter(watched, event);
}

void ContactListRowView::resizeEvent(QResizeEvent*) {
    relayout();
}

void ContactListRowView::mouseEntered() {
    mouseTrackingView_->setMouseInside(true);
    if (hoverChanged) {
        hoverChanged(true);
    }
}

void ContactListRowView::mouseExited() {
    mouseTrackingView_->setMouseInside(false);
    if (hoverChanged) {
        hoverChanged(false);
    }
}

void ContactListRowView::enterEvent(QEnterEvent*) {
    mouseEntered();
}

void ContactListRowView::leaveEvent(QEvent*) {
    mouseExited();
}

}  // namespace quenda::app
