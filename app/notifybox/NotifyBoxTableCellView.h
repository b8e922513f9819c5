#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "app/notifybox/NotifyCellData.h"

class QLabel;
class QTextBrowser;
class QUrl;

namespace quenda::app {

class ClipImageView;
class ComposeButton;
class FaceButton;
class FlatView;

// One row of the notify box: the date line above a card with the portrait, the sentence with
// its links and, as the entry asks, a start-chat button, the split button of the choices, a
// status text at the right and a bottom text under a line. Links go to the entry's link block
// only, never to the desktop; every other text is shown as plain text. A disabled cell ignores
// its buttons, choices and links.
class NotifyBoxTableCellView : public QWidget {
  public:
    explicit NotifyBoxTableCellView(QWidget* parent = nullptr);
    ~NotifyBoxTableCellView() override;

    // Shows the entry (null: hides every optional part and empties the texts, keeping the
    // entry and layout last shown).
    void setCellContextData(NotifyCellDataPtr data);
    void setEnabledState(bool enabled);
    bool enabledState() const { return enabled_; }
    const NotifyCellDataPtr& cellContextData() const { return data_; }
    const QString& cellType() const { return cellType_; }
    // How many times the layout was worked out (only when the entry's layout changes).
    int layoutCount() const { return layoutCount_; }

    // The parts, for the box and its tests.
    QLabel* dateTextField() const { return date_; }
    QWidget* box() const { return box_; }
    ClipImageView* portraitImageView() const { return portrait_; }
    QTextBrowser* linkTextField() const { return link_; }
    FaceButton* button1() const { return button1_; }
    FaceButton* button2() const { return button2_; }
    ComposeButton* dropdownButton() const { return dropdown_; }
    QLabel* rightTextField() const { return right_; }
    FlatView* splitLine() const { return line_; }
    QLabel* bottomTextField() const { return bottom_; }

    // A click on a link of the sentence; true when consumed.
    bool onLinkClicked(const QString& link);
    void onButton1Click();
    void onButton2Click();

    // The sentence's markup as the cell shows it: anchors become links, everything else (and
    // the anchors' names) plain text. A link's target in the markup is "#<n>", the n-th target
    // of `targets` (the "zu://cid=…" form is no URL a browser view would hand back).
    static QString sentenceHtml(const QString& linkText, QStringList* targets = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void updateCellView(const NotifyCellData* data, bool changed);
    void updateCellData(const NotifyCellData* data);
    void layoutParts();

    bool enabled_ = false;
    NotifyCellDataPtr data_;
    QStringList linkTargets_;
    QString cellType_;
    int layoutCount_ = 0;
    QLabel* date_;
    QWidget* box_;
    ClipImageView* portrait_;
    QTextBrowser* link_;
    FaceButton* button1_;
    FaceButton* button2_;
    ComposeButton* dropdown_;
    QLabel* right_;
    FlatView* line_;
    QLabel* bottom_;
};

}  // namespace quenda::app
