#include "app/capture/ToolContainer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quenda::app {
namespace {

constexpr int kButtonWidth = 28;
constexpr int kButtonHeight = 26;

// The pictures are drawn: white outlines, blue while the tool is chosen.
QPixmap drawnImage(const QString& name) {
    QPixmap pixmap(kButtonWidth, kButtonHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool chosen = name.endsWith(QStringLiteral("_effect"));
    QPen pen(chosen ? QColor(0x11, 0x91, 0xfe) : QColor(Qt::white));
    pen.setWidthF(2.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box(7, 6, 14, 14);
    if (name.contains(QStringLiteral("_rect_"))) {
        painter.drawRect(box);
    } else if (name.contains(QStringLiteral("_ellipse_"))) {
        painter.drawEllipse(box);
    } else if (name.contains(QStringLiteral("_arrow_"))) {
        painter.drawLine(QPointF(8, 19), QPointF(19, 8));
        painter.drawLine(QPointF(19, 8), QPointF(13, 8));
        painter.drawLine(QPointF(19, 8), QPointF(19, 14));
    } else if (name.contains(QStringLiteral("_cross_"))) {
        pen.setColor(QColor(0xf0, 0x50, 0x50));
        painter.setPen(pen);
        painter.drawLine(QPointF(8, 7), QPointF(20, 19));
        painter.drawLine(QPointF(20, 7), QPointF(8, 19));
    } else if (name.contains(QStringLiteral("_tick_"))) {
        pen.setColor(QColor(0x3c, 0xc8, 0x5a));
        painter.setPen(pen);
        painter.drawLine(QPointF(7, 13), QPointF(12, 18));
        painter.drawLine(QPointF(12, 18), QPointF(21, 8));
    }
    return pixmap;
}

}  // namespace

ImageButton::ImageButton(QWidget* parent, const QPixmap& image, int tag)
    : QWidget(parent), image_(image), tag_(tag) {
    setCursor(Qt::ArrowCursor);
}

void ImageButton::setImage(const QPixmap& image) {
    image_ = image;
    update();
}

void ImageButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && onPress)
        onPress(this);
}

void ImageButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double press acts as a press.
    mousePressEvent(event);
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(QRect((width() - image_.width()) / 2, (height() - image_.height()) / 2,
                             image_.width(), image_.height()),
                       image_);
}

QPixmap ToolContainer::toolbarImage(const QString& name) {
    return drawnImage(name);
}

ToolContainer::ToolContainer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("toolContainer"));
    setCursor(Qt::ArrowCursor);
    auto make = [this](const char* image, int tag, int x, const char* name) {
        auto* button = new ImageButton(this, toolbarImage(QString::fromLatin1(image)), tag);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(x, 0, kButtonWidth, kButtonHeight);
        button->onPress = [this](ImageButton* b) { onToolClick(b); };
        return button;
    };
    rectButton_ = make("ScreenCapture_toolbar_rect_ineffect", 2, 10, "rectButton");
    ellipseButton_ = make("ScreenCapture_toolbar_ellipse_ineffect", 3, 45, "ellipseButton");
    arrowButton_ = make("ScreenCapture_toolbar_arrow_ineffect", 4, 80, "arrowButton");
    cancelButton_ = make("ScreenCapture_toolbar_cross_normal", 0, 115, "cancelButton");
    okButton_ = make("ScreenCapture_toolbar_tick_normal", 1, 150, "okButton");
}

void ToolContainer::onToolClick(ImageButton* button) {
    auto image = [](const char* name) { return toolbarImage(QString::fromLatin1(name)); };
    if (button == rectButton_) {
        rectButton_->setImage(image("ScreenCapture_toolbar_rect_effect"));
        ellipseButton_->setImage(image("ScreenCapture_toolbar_ellipse_ineffect"));
        arrowButton_->setImage(image("ScreenCapture_toolbar_arrow_ineffect"));
    } else if (button == ellipseButton_) {
        rectButton_->setImage(image("ScreenCapture_toolbar_rect_ineffect"));
        ellipseButton_->setImage(image("ScreenCapture_toolbar_ellipse_effect"));
        arrowButton_->setImage(image("ScreenCapture_toolbar_arrow_ineffect"));
    } else if (button == arrowButton_) {
        rectButton_->setImage(image("ScreenCapture_toolbar_rect_ineffect"));
        ellipseButton_->setImage(image("ScreenCapture_toolbar_ellipse_ineffect"));
        arrowButton_->setImage(image("ScreenCapture_toolbar_arrow_effect"));
    }
    if (toolClick)
        toolClick(button->tag());
}

void ToolContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 3, 3);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.8));
}

void ToolContainer::mousePressEvent(QMouseEvent* event) {
    event->accept();  // never reaches the capture window
}

void ToolContainer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void ToolContainer::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

SimpleLabelView::SimpleLabelView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tipView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SimpleLabelView::setText(const QString& text) {
    text_ = text;
    update();
}

void SimpleLabelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.8));
    if (text_.isEmpty())
        return;
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

}  // namespace quenda::app
