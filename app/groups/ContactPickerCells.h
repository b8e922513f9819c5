#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "app/groups/TeamContactContext.h"

namespace quenda::app {

// The pictures of the selection statuses (0, 1, -1) by name; empty for any other value.
QString pickerStatusImageName(int64_t status);
QString chosenStatusImageName(int64_t status);

// A person row of the picker (47 high): portrait, name (with the staff department in grey for
// staff sections), the selection mark and a separator line, hidden on a section's last row.
class ContactTableCellView : public QWidget {
  public:
    explicit ContactTableCellView(QWidget* parent = nullptr);
    void updateTabelCell(const TeamContactContext& section, size_t row, bool showSeparator);

    QLabel* imgPortrait() const { return imgPortrait_; }
    QLabel* textName() const { return textName_; }
    QLabel* imgStatus() const { return imgStatus_; }
    QWidget* boxSeparator() const { return boxSeparator_; }
    const QString& statusImageName() const { return statusImage_; }

  private:
    QLabel* imgPortrait_;
    QLabel* textName_;
    QLabel* imgStatus_;
    QWidget* boxSeparator_;
    QString statusImage_;
};

// A section header of the picker (28 high): the team's name and the expand arrow.
class GroupTableCellView : public QWidget {
  public:
    explicit GroupTableCellView(QWidget* parent = nullptr);
    void updateTableCell(const TeamContactContext& section);

    QLabel* textName() const { return textName_; }
    QLabel* imgExpand() const { return imgExpand_; }
    const QString& expandImageName() const { return expandImage_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* textName_;
    QLabel* imgExpand_;
    QString expandImage_;
};

// A row of the chosen pane (47 high): portrait, name, and the delete button with the status's
// picture, disabled for a fixed entry.
class SelectedContactTableCellView : public QWidget {
  public:
    explicit SelectedContactTableCellView(QWidget* parent = nullptr);

    QLabel* imgPortrait() const { return imgPortrait_; }
    QLabel* textName() const { return textName_; }
    QPushButton* btnDelete() const { return btnDelete_; }
    QString statusImage;

  private:
    QLabel* imgPortrait_;
    QLabel* textName_;
    QPushButton* btnDelete_;
};

}  // namespace quenda::app
