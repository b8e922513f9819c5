/*
 * Builds and fills the rows of the contact picker: person rows, section headers and the rows of
 * the chosen pane. The first two are filled from a TeamContactContext by their update methods,
 * which can be called again as the section changes; the chosen row only lays out its widgets and
 * is filled through its accessors. Selection statuses are turned into picture names first, and the
 * cells keep the name beside the picture so that it can be read back.
 */
#include "app/groups/ContactPickerCells.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/groups/GroupImages.h"
#include "app/lists/TeamTitle.h"
#include "app/lists/UserStatusUI.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

constexpr int kPortrait = 32;
const QColor kSeparator(221, 222, 224);
const QColor kHeaderBackground(244, 244, 244);

QWidget* separatorLine(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain widget paints no background of its own; with auto fill it is painted in the
    // palette's Window colour, set below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, kSeparator);
    line->setPalette(palette);
    return line;
}

QPixmap portraitOf(ZuBMPerson* person) {
    const QImage image = UserStatusUI::getPortraitImage(person);
    if (image.isNull())
        return {};
    // The aspect ratio is kept, so a picture of 64 by 32 becomes 32 by 16 and does not fill the
    // square label.
    return QPixmap::fromImage(
        image.scaled(kPortrait, kPortrait, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

// Status 0 has a picture here, the empty mark of a person who can still be picked. An unknown
// value gives an empty name, which makes updateTabelCell() clear the mark.
QString pickerStatusImageName(int64_t status) {
    switch (status) {
        case 0:
            return QStringLiteral("DiscussGroupUnselectedContact");
        case 1:
            return QStringLiteral("DiscussGroupSelectedContact");
        case -1:
            return QStringLiteral("DiscussGroupDisableContact");
        default:
            return {};
    }
}

// In the chosen pane status 1 shows the delete picture, since a click there takes the person out.
// Status 0 has no picture here, unlike in the picker.
QString chosenStatusImageName(int64_t status) {
    switch (status) {
        case 1:
            return QStringLiteral("DiscussGroupDeleteContact");
        case -1:
            return QStringLiteral("DiscussGroupDisableContact");
        default:
            return {};
    }
}

// The separator gets its parent at once, the labels when their layout joins the column. Of the 47
// pixels the line takes one at the bottom and the stretched row the other 46.
ContactTableCellView::ContactTableCellView(QWidget* parent)
    : QWidget(parent),
      imgPortrait_(new QLabel),
      textName_(new QLabel),
      imgStatus_(new QLabel),
      boxSeparator_(separatorLine(this)) {
    setObjectName(QStringLiteral("ContactCell"));
    setFixedHeight(47);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    imgPortrait_->setFixedSize(kPortrait, kPortrait);
    row->addWidget(imgPortrait_);
    // Rich text is needed for the coloured department name, so whatever goes into this label must
    // be escaped first.
    textName_->setTextFormat(Qt::RichText);
    textName_->setMinimumWidth(40);
    row->addWidget(textName_, 1);
    imgStatus_->setFixedSize(18, 18);
    row->addWidget(imgStatus_);
    column->addLayout(row, 1);
    column->addWidget(boxSeparator_);
}

void ContactTableCellView::updateTabelCell(const TeamContactContext& section, size_t row,
                                           bool showSeparator) {
    // A row past the end of the section leaves the cell as it was.
    if (row >= section.members.size())
        return;
    const auto& person = section.members[row];
    const QPixmap portrait = portraitOf(person.get());
    if (!portrait.isNull())
        imgPortrait_->setPixmap(portrait);
    const QString name =
        QString::fromStdString(person ? person->displayName().value_or(std::string()) : "");
    // Names are shown as escaped text; only the department's colour is markup of our own.
    QString text = name.toHtmlEscaped();
    if (section.bShowDepartmentName && person) {
        // Departments are looked up by user id, and a missing or empty one adds nothing. The name
        // "A<b" with department "R&D" becomes "A&lt;b" followed by a grey "R&amp;D".
        auto it = section.departments.find(person->uid());
        if (it != section.departments.end() && !it->second.isEmpty())
            text += QStringLiteral(" <span style=\"color:#959EA6\">%1</span>")
                        .arg(it->second.toHtmlEscaped());
    }
    textName_->setText(text);
    statusImage_ = pickerStatusImageName(section.statusAt(row));
    // A null pixmap removes the mark left by an earlier update.
    imgStatus_->setPixmap(statusImage_.isEmpty() ? QPixmap() : groupImage(statusImage_, 18));
    boxSeparator_->setVisible(showSeparator);
}

GroupTableCellView::GroupTableCellView(QWidget* parent)
    : QWidget(parent), textName_(new QLabel), imgExpand_(new QLabel) {
    setObjectName(QStringLiteral("GroupCell"));
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 12, 0);
    row->setSpacing(4);
    imgExpand_->setFixedSize(14, 14);
    row->addWidget(imgExpand_);
    // Plain text shows a team name that contains markup characters literally.
    textName_->setTextFormat(Qt::PlainText);
    row->addWidget(textName_, 1);
}

void GroupTableCellView::updateTableCell(const TeamContactContext& section) {
    textName_->setText(teamTitle(section.team.get()));
    // A section that may not expand loses its arrow, and the kept name is cleared too, so
    // expandImageName() agrees with what is shown.
    if (section.forbidExpended) {
        expandImage_.clear();
        imgExpand_->clear();
        imgExpand_->hide();
    } else {
        expandImage_ = section.isExpended ? QStringLiteral("expended") : QStringLiteral("TopicCollapsed");
        imgExpand_->setPixmap(groupImage(expandImage_, 14));
        imgExpand_->show();
    }
}

void GroupTableCellView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The fill comes first, as it would cover the lines. The light line is at y 0 and the grey one
    // at height() - 1, which is 27 for the 28 high header.
    p.fillRect(rect(), kHeaderBackground);
    p.setPen(QColor(251, 250, 250));
    p.drawLine(0, 0, width(), 0);
    p.setPen(kSeparator);
    p.drawLine(0, height() - 1, width(), height() - 1);
}

SelectedContactTableCellView::SelectedContactTableCellView(QWidget* parent)
    : QWidget(parent), imgPortrait_(new QLabel), textName_(new QLabel), btnDelete_(new QPushButton) {
    setObjectName(QStringLiteral("SelectedContactCell"));
    setFixedHeight(47);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    imgPortrait_->setFixedSize(kPortrait, kPortrait);
    row->addWidget(imgPortrait_);
    textName_->setTextFormat(Qt::PlainText);
    row->addWidget(textName_, 1);
    btnDelete_->setFlat(true);
    btnDelete_->setFixedSize(20, 20);
    // An 18 pixel icon in a 20 pixel button leaves one pixel on each side.
    btnDelete_->setIconSize(QSize(18, 18));
    row->addWidget(btnDelete_);
    column->addLayout(row, 1);
    column->addWidget(separatorLine(this));
}

}  // namespace quenda::app
