#pragma once

#include <QImage>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace quenda::app {

// The vertical scroll bar of a card's rows. It looks and behaves as any scroll bar of the style;
// while the pointer is neither over it nor dragging its slider, its picture is kept and copied
// at the next paint when nothing it is drawn from changed: the style draws a bar as tall as a
// card's rows through several fills of every row, which costs more than the card's text, and a
// card is repainted whole when it is shown, moved or covered. Pictures are shared by the bars of
// all cards: a card opened anew shows the bar another card drew.
class CardScrollBar : public QScrollBar {
  public:
    explicit CardScrollBar(QWidget* parent = nullptr);
    // How many paints drew the bar anew, not copied from its own or another bar's picture
    // (tests read this).
    int drawings() const { return drawings_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
    QStyleOptionSlider drawn_;
    int drawings_ = 0;
};

}  // namespace quenda::app
