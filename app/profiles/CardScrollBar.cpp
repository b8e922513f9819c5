#include "app/profiles/CardScrollBar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <vector>

namespace quenda::app {
namespace {

// Whether a scroll bar drawn from `a` looks as one drawn from `b`.
bool cardScrollBarSameLook(const QStyleOptionSlider& a, const QStyleOptionSlider& b) {
    return a.rect == b.rect && a.state == b.state && a.direction == b.direction &&
           a.palette == b.palette && a.orientation == b.orientation && a.minimum == b.minimum &&
           a.maximum == b.maximum && a.sliderPosition == b.sliderPosition &&
           a.sliderValue == b.sliderValue && a.singleStep == b.singleStep &&
           a.pageStep == b.pageStep && a.upsideDown == b.upsideDown &&
           a.subControls == b.subControls && a.activeSubControls == b.activeSubControls;
}

// Pictures of bars as the style drew them, shared by the bars of every card: cards of one size
// show the same bar, and a card opened anew would otherwise draw it again. Main thread only.
struct CardScrollBarDrawn {
    const QStyle* style;
    qreal ratio;
    QStyleOptionSlider option;
    QImage picture;
};
std::vector<CardScrollBarDrawn>& cardScrollBarsDrawn() {
    static std::vector<CardScrollBarDrawn> drawn;
    return drawn;
}

}  // namespace

CardScrollBar::CardScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

void CardScrollBar::paintEvent(QPaintEvent* event) {
    // Over or held, the bar shows which part is hovered or pressed: the base class knows that.
    if (underMouse() || isSliderDown()) {
        picture_ = QImage();
        QScrollBar::paintEvent(event);
        return;
    }
    // What the base class draws when no part is hovered or pressed.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const qreal ratio = devicePixelRatioF();
    if (picture_.isNull() || picture_.devicePixelRatio() != ratio ||
        !cardScrollBarSameLook(option, drawn_)) {
        auto& shared = cardScrollBarsDrawn();
        const auto same = std::find_if(shared.begin(), shared.end(), [&](const auto& d) {
            return d.style == style() && d.ratio == ratio &&
                   cardScrollBarSameLook(option, d.option);
        });
        if (same != shared.end()) {
            picture_ = same->picture;
            std::rotate(shared.begin(), same, same + 1);
        } else {
            picture_ =
                QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            picture_.setDevicePixelRatio(ratio);
            picture_.fill(Qt::transparent);
            QPainter painter(&picture_);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
            painter.end();
            ++drawings_;
            constexpr size_t kKept = 8;
            if (shared.size() == kKept)
                shared.pop_back();
            shared.insert(shared.begin(), CardScrollBarDrawn{style(), ratio, option, picture_});
        }
        drawn_ = option;
    }
    QPainter painter(this);
    for (const QRect& r : event->region())
        painter.drawImage(r, picture_,
                          QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
}

}  // namespace quenda::app
