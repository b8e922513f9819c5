#pragma once

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

namespace quenda::app {

// The card layout constants the person cards share (points).
inline constexpr int V3PersonInfoView_itemKeyX = 36;
inline constexpr int V3PersonInfoView_itemValX = 75;
inline constexpr int V3PersonInfoView_itemLineHeight = 17;
inline constexpr int V3PersonInfoView_itemLineSpace = 7;
inline constexpr int V3PersonInfoView_spaceBetweenSubView = 19;
inline constexpr int V3PersonInfoView_headViewHeight = 200;

// The root view of the person cards: a white card with rounded corners (radius 6), a header band
// across the top (200 high) and, with a portrait, the portrait in a circle (80, ring 84) over a
// blurred, tinted copy of it filling the band; a translucent border (radius 7). A click that no
// child takes goes to the action; a drag on it moves the window. A soft grey shadow (2.5 wide)
// is painted around it on its parent. Main thread only.
class V3PersonInfoView : public QWidget {
  public:
    explicit V3PersonInfoView(QWidget* parent = nullptr);
    ~V3PersonInfoView() override;

    // Stores the portrait (may be null) and starts the blur of the header in the background,
    // where the band with the portrait and its blur is drawn as well; the card shows its former
    // header (a card not painted yet: the plain band) until that band comes. The blur of an older
    // portrait that finishes later is dropped.
    void setHeadimage(const std::optional<QImage>& image);
    const std::optional<QImage>& headimage() const { return headimage_; }
    const std::optional<QImage>& filterImage() const { return filterImage_; }
    void setFilterImage(std::optional<QImage> image);
    int headViewHeight() const { return headViewHeight_; }
    void setHeadViewHeight(int height) { headViewHeight_ = height; }
    QColor headbgColor = QColor(207, 207, 206);
    QColor headbgStrokeColor = QColor::fromRgbF(1, 1, 1, 0.4f);
    // The click action; it gets the view.
    std::function<void(V3PersonInfoView*)> action;

    // The header band: (0, top, width, headViewHeight) in Qt's coordinates.
    QRect headerRect() const;
    // The portrait's square (80) and its ring's (84), in Qt's coordinates.
    QRect portraitRect() const;
    QRect ringRect() const;
    // How many blurs were started and applied (tests and benchmarks read these).
    uint64_t blursStarted() const { return generation_; }
    uint64_t blursApplied() const { return applied_; }

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    // What the card's picture was drawn with besides the images: a change draws it anew.
    struct Look {
        QColor band, stroke;
        int headHeight = 0;
        bool operator==(const Look&) const = default;
    };
    // Everything a picture of the card is drawn from; copies of it go to the background.
    struct Face {
        QSize size;  // the card's, in points
        qreal ratio = 1;
        Look look;
        std::optional<QImage> headimage;
        std::optional<QImage> filterImage;
    };
    // The header band drawn in the background, and what it was drawn for.
    struct Band {
        QImage picture;
        int width = 0;
        qreal ratio = 0;
        Look look;
        uint64_t generation = 0;
    };

    // Paints the shadow around the card on the parent, under the card.
    void paintShadow(QWidget* parent);
    Face face() const;
    // Draws the part `area` of the card `face` into `target`, a picture of the card's part that
    // starts at `origin` (the whole card, or its header band alone). Any thread.
    static void drawCard(QImage& target, const QPoint& origin, const QRegion& area,
                         const Face& face);
    // The card without portrait and blur, drawn once for each size and look on the main thread
    // and shared by every card of that size.
    static QImage plainCard(const QSize& pixels, qreal ratio, const Look& look);
    // Marks a part of the card's picture as out of date and schedules its repaint.
    void redrawCard(const QRect& area);
    // Takes the header band drawn in the background for portrait `generation`.
    void applyBand(uint64_t generation, std::optional<QImage> blurred, Band band);

    int headViewHeight_ = V3PersonInfoView_headViewHeight;
    std::optional<QImage> headimage_;
    std::optional<QImage> filterImage_;
    QImage shadowStrips_[4];
    QSize shadowSize_;
    QImage drawn_;
    Look drawnLook_;
    QRegion stale_;
    Band band_;
    // A band for the current portrait is being drawn in the background.
    bool bandAwaited_ = false;
    uint64_t generation_ = 0;
    uint64_t applied_ = 0;
    std::optional<QPoint> pressAt_;
};

}  // namespace quenda::app
