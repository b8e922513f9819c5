/*
 * Draws a contact card from the cached person, enriched by a staff record when one arrives.
 * Selecting only stores the person; getUserOrFriendInfo() then clears the old record, lays out
 * from the cache and lays out again after the reply. Changes funnel through resetLayout() into
 * setLayout(), which replaces the whole row document, so pointers to the remark widgets last only
 * until the next layout. A remark edit is written to the person first, then sent, and taken back
 * if the request fails.
 */
#include "app/profiles/V3FriendInfoInChatWindowsViewController.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <atomic>
#include <optional>

#include "app/chat/ChatManager.h"
#include "app/kernel/Navigator.h"
#include "app/profiles/ProfileImages.h"
#include "app/profiles/ProfileKeyText.h"
#include "app/profiles/ProfileText.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/services/ProfileService.h"
#include "app/sheets/ErrorInfo.h"
#include "app/toolkit/FlippedView.h"
#include "model/entity/ZuBMPerson.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"

namespace quenda::app {
namespace {

constexpr int kLine = V3PersonInfoView_itemLineHeight;
constexpr int kSpace = V3PersonInfoView_itemLineSpace;
constexpr int kGap = V3PersonInfoView_spaceBetweenSubView;
constexpr int kShift = V3PersonInfoView_itemValX - V3PersonInfoView_itemKeyX;  // 39
constexpr const char* kControllerProperty = "friendInfoInChatCard";

// The root view that lays its header, rows and button out to its size.
class PanelCardView : public V3PersonInfoView {
  public:
    using V3PersonInfoView::V3PersonInfoView;
    // Empty until the controller has made the child widgets, so a resize before that lays nothing
    // out.
    std::function<void()> relayout;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        V3PersonInfoView::resizeEvent(event);
        if (relayout)
            relayout();
    }
};

}  // namespace

V3FriendInfoInChatWindowsViewController::V3FriendInfoInChatWindowsViewController(
    std::shared_ptr<IProfileService> profile, QWidget* parent,
    std::shared_ptr<INavigator> navigator)
    : profile_(std::move(profile)),
      navigator_(std::move(navigator)) {
    auto* root = new PanelCardView(parent);
    root_ = root;
    root->setObjectName(QStringLiteral("friendInfoInChatCard"));
    // The address is stored from this exact class, and of() must cast back to the same one: with
    // two base classes, a cast to another type could give a wrong address.
    root->setProperty(kControllerProperty, QVariant::fromValue(static_cast<void*>(this)));
    // Taking the focus from a remark field makes it emit editingFinished, so this action also ends
    // an edit in progress.
    root->action = [this](V3PersonInfoView*) {
        if (QWidget* focused = root_->window()->focusWidget())
            focused->clearFocus();
    };
    headerView_ = new QWidget(root);
    // Mouse events over the header go to the view beneath it, so the labels do not swallow clicks
    // meant for the root.
    headerView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    userHeaderImage_ = new QLabel(headerView_);
    userHeaderImage_->setScaledContents(true);
    displayName_ = new QLabel(headerView_);
    displayName_->setObjectName(QStringLiteral("displayNameInHeadview"));
    displayName_->setTextFormat(Qt::PlainText);
    QFont nameFont;
    nameFont.setPixelSize(16);
    nameFont.setBold(true);
    displayName_->setFont(nameFont);
    setTextColor(displayName_, QColor(51, 51, 51));
    personalComment_ = new QLabel(headerView_);
    personalComment_->setTextFormat(Qt::PlainText);
    personalComment_->setAlignment(Qt::AlignCenter);
    setTextColor(personalComment_, QColor(120, 120, 120));
    companyLogo_ = new QLabel(headerView_);
    companyLogo_->setPixmap(QPixmap::fromImage(profileImage(QStringLiteral("korvalogo"))));
    companyLogo_->setScaledContents(true);
    companyLogo_->setGeometry(132, 200 - 37 - 16, 16, 16);
    companyLogo_->hide();
    scroll_ = new QScrollArea(root);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setStyleSheet(QStringLiteral("background: white;"));
    document_ = new FlippedView();
    scroll_->setWidget(document_);
    openChatBtn_ = new QPushButton(loc("v3FriendInfoViewController_StartChat"), root);
    openChatBtn_->setObjectName(QStringLiteral("openChatBtn"));
    connect(openChatBtn_, &QPushButton::clicked, this, [this] { openChatBtnOnClick(); });
    // In a 400 x 600 panel the avatar sits at x 160, the scroll area is 340 high and the button is
    // at (135, 555). Below a height of 260 the scroll area shrinks to 0 rather than going
    // negative. The rows are laid out again because the name's elision and the document width
    // depend on the panel's width.
    root->relayout = [this] {
        const int w = root_->width();
        const int h = root_->height();
        headerView_->setGeometry(0, 0, w, 200);
        userHeaderImage_->setGeometry((w - 80) / 2, 34, 80, 80);
        personalComment_->setGeometry(20, 164, w - 40, 20);
        scroll_->setGeometry(0, 200, w, std::max(0, h - 200 - 60));
        openChatBtn_->setGeometry((w - 130) / 2, h - 45, 130, 30);
        if (selected_)
            resetLayout();
    };
    if (profile_) {
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) {
            if (e.personId && selected_ && selected_->uid() == *e.personId)
                resetLayout();
        });
        hubEvents_.on<PublicAuthFinished>([this](const PublicAuthFinished&) { getUserOrFriendInfo(); });
    }
}

V3FriendInfoInChatWindowsViewController::~V3FriendInfoInChatWindowsViewController() {
}

QWidget* V3FriendInfoInChatWindowsViewController::view() {
    return root_;
}

V3FriendInfoInChatWindowsViewController* V3FriendInfoInChatWindowsViewController::of(
    QWidget* view) {
    if (!view)
        return nullptr;
    // A view without the property yields an invalid variant, which converts to a null pointer.
    return static_cast<V3FriendInfoInChatWindowsViewController*>(
        view->property(kControllerProperty).value<void*>());
}

void V3FriendInfoInChatWindowsViewController::setSelectedCharacter(
    std::shared_ptr<ZuBMBaseCharacter> character) {
    // Nothing is drawn or fetched here. refreshInfo() has to follow, so that the former person's
    // staff record is dropped before the new one is laid out.
    selected_ = asPerson(character);
}

std::shared_ptr<ZuBMBaseCharacter> V3FriendInfoInChatWindowsViewController::selectedCharacter()
    const {
    return selected_;
}

std::shared_ptr<ZuBMStaff> V3FriendInfoInChatWindowsViewController::staffInfo() const {
    // Pairs with the atomic stores, so a reader on another thread gets either the old or the new
    // record whole.
    return std::atomic_load(&staffInfo_);
}

void V3FriendInfoInChatWindowsViewController::getUserOrFriendInfo() {
    // Cleared before the first layout; otherwise the header would show the new person under the
    // previous one's staff name.
    std::atomic_store(&staffInfo_, std::shared_ptr<ZuBMStaff>());
    if (!selected_)
        return;
    resetLayout();
    if (!profile_)
        return;
    // The id is remembered because the selection may change while the request runs. If A was asked
    // for and B is selected when the reply comes, A's record is dropped. A null record leaves the
    // layout made from the cache in place.
    const int64_t asked = selected_->uid();
    QPointer<QObject> weak(this);
    profile_->staff(UserId(asked), [weak, this, asked](std::shared_ptr<ZuBMStaff> record) {
        if (!record)
            return;
        ui::onMain(weak, [this, record, asked] {
            if (!selected_ || selected_->uid() != asked || record->uid() != asked)
                return;
            std::atomic_store(&staffInfo_, record);
            resetLayout();
        });
    });
}

void V3FriendInfoInChatWindowsViewController::resetLayout() {
    // The person is looked up when the task runs, so a queued layout draws whoever is selected by
    // then. If the cache has no such person, the previous layout stays.
    ui::onMain(this, [this] {
        if (!selected_ || !profile_)
            return;
        auto person = profile_->cachedPerson(UserId(selected_->uid()));
        if (!person)
            return;
        setLayout(cardModeOf(staffInfo(), person), person);
    });
}

void V3FriendInfoInChatWindowsViewController::setLayout(CardMode mode,
                                                        const std::shared_ptr<ZuBMPerson>& person) {
    laidOutMode_ = mode;
    // The previous rows go with their document: the remark row is made anew. A remark being
    // typed survives it (a presence change or the staff record coming in redraws the rows):
    // the new field takes over its text, selection and focus.
    struct Editing {
        QString text;
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
        bool focused = false;
    };
    std::optional<Editing> editing;
    // isHidden() tells whether the field itself was hidden, not whether the panel is on screen, so
    // an edit also survives a redraw while the whole card is out of sight.
    if (remarkTextField_ && !remarkTextField_->isHidden()) {
        editing = Editing{remarkTextField_->text(), remarkTextField_->cursorPosition(),
                          remarkTextField_->selectionStart(),
                          static_cast<int>(remarkTextField_->selectedText().size()),
                          remarkTextField_->hasFocus()};
    }
    // The old field may lose focus while its document is being deleted. Its editingFinished would
    // then commit a half-typed remark, so the signal is cut off first.
    if (remarkTextField_)
        QObject::disconnect(remarkTextField_, nullptr, this, nullptr);
    // These widgets die with the old document. They stay null when the new one has no remark row,
    // and the null checks in the edit methods rely on that.
    remarkVal_ = nullptr;
    remarkEditBut_ = nullptr;
    remarkTextField_ = nullptr;
    updateHeaderView(person);
    const bool showRemark = person->relation() == 2;
    const auto items = directoryDescriptors(staffInfo(), person, mode);
    const int c = items ? static_cast<int>(items->size()) : 0;
    const int p = showRemark ? 4 : 3;
    // With directory rows, the gap between the two groups is kGap instead of kSpace. For p = 4 and
    // c = 3 that makes 7 lines, 5 normal spaces and one kGap. Without them, p rows have p - 1
    // spaces and kGap is left below.
    const int height = c == 0 ? p * kLine + (p - 1) * kSpace + kGap
                              : (p + c) * kLine + (p + c - 2) * kSpace + kGap;
    auto* view = new FlippedView();
    view->setObjectName(QStringLiteral("documentView"));
    view->resize(scroll_->viewport()->width(), height);
    const int rows = updatePassportInfoView(view, person, showRemark);
    // Each row step already includes one kSpace, so only the difference to kGap is added to push
    // the second group down.
    if (c > 0)
        updateCompanyInfoView(*items, view, rows, kGap - kSpace);
    scroll_->setWidget(view);  // drops the old document with its rows
    document_ = view;
    // Restored only after the document is in the scroll area, since the focus needs a field that
    // belongs to the window. If the new layout has no remark row, the typed text is dropped.
    if (editing && remarkTextField_) {
        remarkTextField_->setText(editing->text);
        remarkTextField_->show();
        remarkVal_->hide();
        remarkEditBut_->hide();
        // selectionStart() is -1 when nothing is selected; the cursor position is then restored
        // instead.
        if (editing->selectionStart >= 0)
            remarkTextField_->setSelection(editing->selectionStart, editing->selectionLength);
        else
            remarkTextField_->setCursorPosition(editing->cursor);
        if (editing->focused)
            remarkTextField_->setFocus();
    }
    scroll_->verticalScrollBar()->setValue(0);
    scroll_->setVerticalScrollBarPolicy(
        scroll_->viewport()->height() >= height ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn);
}

void V3FriendInfoInChatWindowsViewController::updateHeaderView(
    const std::shared_ptr<ZuBMPerson>& person) {
    if (person) {
        userHeaderImage_->setPixmap(
            QPixmap::fromImage(portraitOrDefault(person->getPortraitImageData())));
    }
    const QString comment = QString::fromStdString(person->personalComment().value_or(""));
    personalComment_->setText(comment);
    personalComment_->setToolTip(ui::plainToolTip(comment));
    const auto staff = staffInfo();
    // With a staff record its name is used, otherwise the display name. If that is absent, the
    // user name follows, then the localized text for an unknown user. Only an absent value falls
    // through; an empty string counts as a name.
    std::optional<std::string> name = staff ? staff->getPersonName() : person->displayName();
    if (!name)
        name = person->userName();
    const QString text = name ? QString::fromStdString(*name)
                              : loc("v3FriendInfoInChatWindowsViewController_UnknownUser");
    const QFontMetrics metrics(displayName_->font());
    const int nw = metrics.horizontalAdvance(text) + 2;
    const int nh = metrics.height();
    const int w = headerView_->width();
    // Keeps 35 free on each side. In a header 300 wide, a name of 200 starts at x 50 uncut; one of
    // 280 is elided to 230 and starts at 35.
    const int fitted = std::min(nw, std::max(0, w - 70));
    displayName_->setText(nw > fitted ? metrics.elidedText(text, Qt::ElideRight, fitted) : text);
    displayName_->setToolTip(ui::plainToolTip(text));
    const int x = std::max(35, (w - nw) / 2);
    // y 31 from the header's bottom.
    displayName_->setGeometry(x, 200 - 31 - nh, fitted, nh);
    // The logo is 16 wide and starts 17 left of the name, leaving a gap of 1. As x is at least 35,
    // it cannot leave the header on the left.
    if (staff && staff->corpId() == 1) {
        companyLogo_->show();
        companyLogo_->setGeometry(x - 17, displayName_->y() + (nh - 16) / 2, 16, 16);
    } else {
        companyLogo_->hide();
    }
}

int V3FriendInfoInChatWindowsViewController::updatePassportInfoView(
    QWidget* view, const std::shared_ptr<ZuBMPerson>& person, bool showRemark) {
    int index = 0;
    auto y = [&index] { return 24 * index; };
    addRow(view, loc("v3FriendInfoInChatWindowsViewController_Nickname"),
           {ProfileText::replaceEmptyString2ShowString(person->nickName()), std::nullopt}, y());
    ++index;
    if (showRemark) {
        addRemarkRow(view, loc("v3FriendInfoInChatWindowsViewController_Mark"),
                     QString::fromStdString(person->commentName().value_or("")), y());
        ++index;
    }
    addRow(view, loc("v3FriendInfoInChatWindowsViewController_Account"),
           {ProfileText::replaceEmptyString2ShowString(person->userName()), std::nullopt}, y());
    ++index;
    addRow(view, loc("v3FriendInfoInChatWindowsViewController_Personal"),
           {ProfileText::makePersonInfoString(person->gender(), person->birthday()), std::nullopt},
           y());
    ++index;
    // The number of rows used, 3 or 4, is where the directory rows continue. It has to agree with
    // p in setLayout(), which sizes the document.
    return index;
}

void V3FriendInfoInChatWindowsViewController::updateCompanyInfoView(
    const std::vector<RowDescriptor>& items, QWidget* view, int firstIndex, int offset) {
    int index = firstIndex;
    for (const RowDescriptor& d : items) {
        // A descriptor that yields no row takes no slot, so the next one moves up. With firstIndex
        // 4, the first row shown lies at offset + 96.
        if (const auto row = rowOf(d)) {
            addRow(view, d.name, *row, offset + 24 * index);
            ++index;
        }
    }
}

void V3FriendInfoInChatWindowsViewController::addRow(QWidget* view, const QString& name,
                                                     const ShownRow& row, int y) {
    QLabel* key = makeKeyLabel(view, keyText(name), kLabelX, kLabelWidth, y);
    setTextColor(key, textInfoKeyColor_);
    makeValueLabel(view, row, kValueX, 278, y);
}

void V3FriendInfoInChatWindowsViewController::addRemarkRow(QWidget* view, const QString& name,
                                                           const QString& remark, int y) {
    QLabel* key = makeKeyLabel(view, keyText(name), kLabelX, kLabelWidth, y);
    setTextColor(key, textInfoKeyColor_);
    remarkVal_ = new QLabel(view);
    remarkVal_->setObjectName(QStringLiteral("remarkVal"));
    remarkVal_->setTextFormat(Qt::PlainText);
    remarkVal_->setFont(labelFont());
    remarkVal_->setText(remark);
    remarkVal_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const int fitted = QFontMetrics(remarkVal_->font()).horizontalAdvance(remark) + 2;
    const int width = std::min(fitted, 227);
    remarkVal_->setGeometry(kValueX, y, width, kLine);
    remarkEditBut_ = new QPushButton(view);
    remarkEditBut_->setObjectName(QStringLiteral("remarkEditBut"));
    remarkEditBut_->setFlat(true);
    remarkEditBut_->setIcon(QPixmap::fromImage(profileImage(QStringLiteral("attibutecanedit"))));
    remarkEditBut_->setToolTip(loc("v3FriendInfoInChatWindowsViewController_ModifyMark"));
    // The button follows the text: a remark measured at 100 gets width 102, ends at 199 and has
    // the button at 203. An empty remark puts it at 99, near the start of the value column. The
    // cap of 227 stops long remarks from pushing it further.
    remarkEditBut_->setGeometry(remark.isEmpty() ? 60 + kShift : 62 + kShift + width, y, 16, 16);
    connect(remarkEditBut_, &QPushButton::clicked, this, [this] { editRemarkActions(); });
    remarkTextField_ = new QLineEdit(view);
    remarkTextField_->setObjectName(QStringLiteral("remarkTextField"));
    remarkTextField_->setGeometry(58 + kShift, y - 1, 227, 22);
    remarkTextField_->hide();
    connect(remarkTextField_, &QLineEdit::editingFinished, this,
            [this] { controlTextDidEndEditing(); });
}

void V3FriendInfoInChatWindowsViewController::editRemarkActions() {
    if (!remarkTextField_)
        return;
    // The edit starts from the text shown in the label, and selecting it all lets the first
    // keystroke replace the old remark.
    remarkTextField_->setText(remarkVal_->text());
    remarkTextField_->show();
    remarkVal_->hide();
    remarkEditBut_->hide();
    remarkTextField_->setFocus();
    if (!remarkTextField_->text().isEmpty())
        remarkTextField_->selectAll();
}

void V3FriendInfoInChatWindowsViewController::controlTextDidEndEditing() {
    // editingFinished can come for Return and again when the focus leaves. Hiding the field marks
    // the edit as done, so a second signal finds it invisible and stops here.
    if (!remarkTextField_ || !remarkTextField_->isVisible() || !selected_ || !profile_)
        return;
    remarkTextField_->hide();
    const QString typed = remarkTextField_->text();
    remarkVal_->setText(typed);
    auto person = profile_->cachedPerson(UserId(selected_->uid()));
    if (!person)
        person = selected_;
    const QString old = QString::fromStdString(person->commentName().value_or(""));
    // An unchanged remark is not sent. The layout is still needed, as it brings back the label and
    // the edit button hidden for the edit.
    if (old == typed) {
        resetLayout();
        return;
    }
    const QString remark = ProfileText::cutText(typed, kRemarkLimit);
    // Kept as an optional, so a failed request restores "no remark" as such and not as an empty
    // one.
    const auto kept = person->commentName();
    person->setCommentName(remark.toStdString());
    resetLayout();
    profile_->setFriendMonicker(
        UserId(person->uid()), remark.toStdString(),
        ui::guarded<int32_t>(this, [this, person, kept](int32_t code, const ErrorPtr& error) {
            // Success takes both no error and code 200. For any other code the alert looks up a
            // text and falls back to the title; with an error object the title serves as the text
            // too.
            if (!error && code == 200)
                return;
            const QString title = loc("errorInfo_errorDict_SetFriendMonicker_210");
            const QString text =
                error ? title
                      : ErrorInfo::errorInfoForTag(ErrorInfo::kSetFriendMonickerTag, code)
                            .value_or(title);
            // The captured person is restored, not the current selection, so the right one is
            // corrected even if another contact was picked meanwhile. This precedes the alert, so
            // the card already shows the old remark when it appears.
            person->setCommentName(kept);
            resetLayout();
            if (navigator_)
                navigator_->showCommonForAlertSomeTips(title, text);
        }));
}

void V3FriendInfoInChatWindowsViewController::openChatBtnOnClick() {
    if (navigator_ && selected_)
        navigator_->startChat(selected_);
}

}  // namespace quenda::app
