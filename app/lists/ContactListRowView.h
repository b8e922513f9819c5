#pragma once

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <optional>

#include "app/lists/BaseListCellView.h"
#include "app/lists/HoverTableRowView.h"
#include "app/lists/StyledLabel.h"
#include "app/toolkit/ClipImageView.h"
#include "app/toolkit/TableAdapters.h"

namespace quenda::app {

// The row of every contact-style list: portrait, presence icon, name, description, pinned
// mark, message-setting mark, right-end icon, unread badge and (recent chats) a close button,
// which while shown (the mouse on the row) takes the right end and the badge moves left of it.
// The row logics fill it; the four placement values stand for the layout constraints the logics
// set (name top and left, badge width, right margins), measured in points of a 60-high row.
class ContactListRowView : public BaseListCellView, public IMouseResponder {
  public:
    explicit ContactListRowView(QWidget* parent = nullptr);

    HoverTableRowView* mouseTrackingView() const { return mouseTrackingView_; }
    QPushButton* closeChatButton() const { return closeChatButton_; }
    ClipImageView* portraitImageView() const { return portraitImageView_; }
    StyledLabel* nameLabel() const { return nameLabel_; }
    QLabel* rightIconImageView() const { return rightIconImageView_; }
    QLabel* messageCountLabel() const { return messageCountLabel_; }
    QLabel* messageCountBackground() const { return messageCountBackground_; }
    QLabel* statusImageView() const { return statusImageView_; }
    QLabel* stickImageView() const { return stickImageView_; }
    StyledLabel* descLabel() const { return descLabel_; }
    QPushButton* staffInfo() const { return staffInfo_; }
    // The card button's width: its text with 6 on either side, 28 at least.
    int staffInfoWidth() const;
    QLabel* blockImageView() const { return blockImageView_; }

    double nameLabelY() const { return nameLabelY_; }
    void setNameLabelY(double y);
    double nameLabelX() const { return nameLabelX_; }
    void setNameLabelX(double x);
    double messageCountWidth() const { return messageCountWidth_; }
    void setMessageCountWidth(double width);
    // The right margin of the name and description lines (the search rows set it); none: the
    // list's own layout.
    std::optional<int> labelTrailing() const { return labelTrailing_; }
    void setLabelTrailing(std::optional<int> margin);

    // The images shown, by name (empty for none), for tests and screenshots.
    QString statusImageName() const;
    QString stickImageName() const;
    QString blockImageName() const;
    QString rightIconImageName() const;
    QString badgeImageName() const;

    // The data item of the row, for adapters that need it back.
    TableItem item;
    // Told when the mouse enters (true) or leaves (false) the row.
    std::function<void(bool inside)> hoverChanged;

    void mouseEntered() override;
    void mouseExited() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void relayout();

    HoverTableRowView* mouseTrackingView_;
    QPushButton* closeChatButton_;
    ClipImageView* portraitImageView_;
    StyledLabel* nameLabel_;
    QLabel* rightIconImageView_;
    QLabel* messageCountLabel_;
    QLabel* messageCountBackground_;
    QLabel* statusImageView_;
    QLabel* stickImageView_;
    StyledLabel* descLabel_;
    QPushButton* staffInfo_;
    QLabel* blockImageView_;
    double nameLabelY_ = 13;
    double nameLabelX_ = 10;
    double messageCountWidth_ = 0;
    std::optional<int> labelTrailing_;
};

// Shows an image of the named list images in a label, or clears it (empty name); the name is
// kept on the label.
void setNamedImage(QLabel* label, const QString& name);
QString namedImageOf(const QLabel* label);

}  // namespace quenda::app
