#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>

namespace quenda::app {

class V2BaseTableCellView;

// Told about mouse-downs on cells that take them themselves.
class V2BaseTableCellViewDelegate {
  public:
    virtual ~V2BaseTableCellViewDelegate() = default;
    virtual void mouseDownTableCellView(QWidget* cellView) = 0;
};

// The background of header rows: the list's light grey (0xF4F4F4) behind the row's view.
class V2BaseTableRowView : public QWidget {
  public:
    explicit V2BaseTableRowView(QWidget* parent = nullptr);
    static QColor backgroundColor() { return QColor(0xF4, 0xF4, 0xF4); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A cell view that takes its mouse-downs itself and reports them to its delegate: the table
// never sees them, and without a delegate a click has no effect at all.
class V2BaseTableCellView : public QWidget {
  public:
    using QWidget::QWidget;
    V2BaseTableCellViewDelegate* delegate = nullptr;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A cell view with one text, reachable as `titleLabel`.
class SimpleTextCellView : public QWidget {
  public:
    explicit SimpleTextCellView(QWidget* parent = nullptr);
    QLabel* titleLabel = nullptr;
};

// The hint row at the top of a chat view: the hint text and a close button.
class V2TopHintTableCellView : public QWidget {
  public:
    explicit V2TopHintTableCellView(QWidget* parent = nullptr);
    static constexpr const char* kIdentifier = "V2TopHintTableCellView";
    QLabel* dateTextField = nullptr;
    QPushButton* closeBtn = nullptr;
};

// The table of the mention popup of the editor: a plain table view.
class ZuAutoCompleteTableView : public QTableView {
  public:
    using QTableView::QTableView;
};

// A scroll area that ignores the wheel and the trackpad: it scrolls under program control only.
class V2TopHintScrollView : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

// A scroll area whose scroll bars hide while its content fits, decided during live resizes
// (while the window is being resized); outside them the last decision stands.
class AutoHideScrollBarScrollView : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;
    bool autohidesScrollers() const { return autohides_; }
    // The decision of a live resize: hide when the visible height is at least the content's.
    void updateDuringLiveResize();
    void setInLiveResize(bool live) { inLiveResize_ = live; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool autohides_ = false;
    bool inLiveResize_ = false;
};

// A scroll bar that draws only its knob: no track and no arrows.
class ZuCustomScroller : public QScrollBar {
  public:
    explicit ZuCustomScroller(Qt::Orientation orientation, QWidget* parent = nullptr);
};

// Qt's widgets are already flipped (origin top left, y growing downwards): these names stay for
// the layouts that ask for flipped views.
using FlippedView = QWidget;
using FlippedScrollView = QScrollArea;

}  // namespace quenda::app
