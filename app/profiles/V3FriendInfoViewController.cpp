/*
 * Builds a person's card out of Qt widgets and lays it out again whenever one of its two records
 * changes. A person record supplies the profile rows and the remark. A directory record, asked for
 * separately, can supply the name, the logo and the directory rows. Fetches, events and edits end
 * in resetLayout, which picks a mode from both records and has setLayout place the card, header,
 * rows and buttons in that order. Answers come late and the card is reused, so callbacks compare
 * the uid they asked for with the person now held.
 */
#include "app/profiles/V3FriendInfoViewController.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <atomic>

#include "app/chat/ChatManager.h"
#include "app/kernel/Navigator.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/profiles/AddPersonController.h"
#include "app/profiles/CardScrollBar.h"
#include "app/profiles/PersonCardParts.h"
#include "app/profiles/ProfileImages.h"
#include "app/profiles/ProfileKeyText.h"
#include "app/profiles/ProfileText.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/services/ProfileService.h"
#include "app/sheets/ErrorInfo.h"
#include "app/toolkit/Buttons.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Screens.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

constexpr int kKeyX = V3PersonInfoView_itemKeyX;
constexpr int kValX = V3PersonInfoView_itemValX;
constexpr int kLine = V3PersonInfoView_itemLineHeight;
constexpr int kSpace = V3PersonInfoView_itemLineSpace;
constexpr int kGap = V3PersonInfoView_spaceBetweenSubView;
constexpr int kHeader = V3PersonInfoView_headViewHeight;
constexpr int kKeyWidth = 37;  // the key fields' own width, x 36 to 73

void log(int level, int line, const std::string& text) {
    LogHelper::logWithLevel(level, LogHelper::makeTag("V3FriendInfoViewController", line), text);
}

// Height of a block with spaces between its rows but none after the last: 3 rows give 3 * kLine +
// 2 * kSpace. Zero rows give 0, not the -kSpace the formula would yield, and
// autoLayoutScrollContainerView takes that 0 as "no directory block".
int blockHeight(int rows) {
    return rows > 0 ? rows * kLine + (rows - 1) * kSpace : 0;
}

// A profile row's value: plain text, selectable unless told otherwise.
QLabel* plainLabel(QWidget* parent, bool selectable = true) {
    QLabel* label = selectable ? new SelectableValueLabel(parent) : new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(labelFont());
    return label;
}

}  // namespace

// Makes the widgets before subscribing, since both event handlers can end in a layout that touches
// them. No person is held yet, so nothing is laid out until one is set and getUserOrFriendInfo is
// called. Without a profile service there are no subscriptions.
V3FriendInfoViewController::V3FriendInfoViewController(std::shared_ptr<IProfileService> profile,
                                                       QWidget* container,
                                                       std::shared_ptr<INavigator> navigator)
    : profile_(std::move(profile)),
      navigator_(std::move(navigator)),
      container_(container) {
    buildViews();
    if (profile_) {
        // After a sign-in the person is fetched again if no directory record is held. A successful
        // fetch runs getUserOrFriendInfo, which asks for the directory record as well.
        hubEvents_.on<SignedIn>([this](const SignedIn&) {
            if (!staffInfo())
                getUserOrFriendInfoAsync();
        });
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) {
            if (e.personId)
                onPersonChanged(*e.personId);
        });
    }
}

// Deletes no widgets here: they are left to their Qt parents.
V3FriendInfoViewController::~V3FriendInfoViewController() {
}

// Returns its own shared reference, so a caller's record stays alive if staffInfo_ is replaced
// meanwhile. The pointer is read and written through the atomic functions throughout; a plain
// access mixed in would break that.
std::shared_ptr<ZuBMStaff> V3FriendInfoViewController::staffInfo() const {
    return std::atomic_load(&staffInfo_);
}

// Creates each widget once. Most positions given here are provisional, because the layout methods
// set the real frames, and later rebuilds reuse everything except the directory rows.
void V3FriendInfoViewController::buildViews() {
    root_ = new V3PersonInfoView(container_);
    root_->setObjectName(QStringLiteral("friendInfoCard"));
    root_->action = [this](V3PersonInfoView*) { clickSuperView(); };

    headerView_ = new QWidget(root_);
    headerView_->setObjectName(QStringLiteral("headerView"));
    // Mouse events pass through the header and its labels to the card beneath, so a click there
    // reaches clickSuperView too.
    headerView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    displayName_ = makeCardHeaderName(headerView_);
    companyLogo_ = makeCardCompanyLogo(headerView_);
    personalComment_ = new QLabel(headerView_);
    personalComment_->setObjectName(QStringLiteral("personalComment"));
    personalComment_->setTextFormat(Qt::PlainText);
    personalComment_->setAlignment(Qt::AlignCenter);
    personalComment_->setFont(cardCommentFont());

    scroll_ = new QScrollArea(root_);
    scroll_->setObjectName(QStringLiteral("scrollContainerView"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The document's size is computed in autoLayoutScrollContainerView; a resizable scroll area
    // would override it.
    scroll_->setWidgetResizable(false);
    scroll_->setVerticalScrollBar(new CardScrollBar());
    // Nothing of the scroll area is filled: the card's white shows through. (A style sheet
    // here would be applied to every row label made under it.)
    scroll_->setAutoFillBackground(false);
    document_ = new QWidget();
    document_->setObjectName(QStringLiteral("documentView"));
    // The scroll area takes ownership of the document here and also turns on its background
    // filling, so the call that turns filling off has to come after this one.
    scroll_->setWidget(document_);
    scroll_->viewport()->setAutoFillBackground(false);
    document_->setAutoFillBackground(false);

    passportInfoView_ = new QWidget(document_);
    passportInfoView_->setObjectName(QStringLiteral("passportInfoView"));
    // Key labels start at top 0; updatePassportInfoView later changes their y and keeps the x and
    // width set here.
    auto key = [this](const char* k) {
        return makeKeyLabel(passportInfoView_, keyText(loc(k)), kKeyX, kKeyWidth, 0);
    };
    nicknameLabel_ = key("v3FriendInfoInChatWindowsViewController_Nickname");
    nicknameVal_ = plainLabel(passportInfoView_);
    remarkKey_ = key("v3FriendInfoInChatWindowsViewController_Mark");
    remarkVal_ = plainLabel(passportInfoView_, false);
    remarkVal_->setObjectName(QStringLiteral("remarkVal"));
    remarkEditBut_ = new QPushButton(passportInfoView_);
    remarkEditBut_->setObjectName(QStringLiteral("remarkEditBut"));
    remarkEditBut_->setFlat(true);
    remarkEditBut_->setIcon(QPixmap::fromImage(profileImage(QStringLiteral("attibutecanedit"))));
    remarkEditBut_->setToolTip(loc("v3FriendInfoInChatWindowsViewController_ModifyMark"));
    remarkEditBut_->setCursor(Qt::PointingHandCursor);
    connect(remarkEditBut_, &QPushButton::clicked, this, [this] { editRemarkActions(); });
    remarkTextField_ = new QLineEdit(passportInfoView_);
    remarkTextField_->setObjectName(QStringLiteral("remarkTextField"));
    remarkTextField_->hide();
    // QLineEdit sends this both for Return and for loss of focus, so one edit can end twice;
    // controlTextDidEndEditing ignores the repeat.
    connect(remarkTextField_, &QLineEdit::editingFinished, this,
            [this] { controlTextDidEndEditing(); });
    passportInfoKey_ = key("v3FriendInfoInChatWindowsViewController_Account");
    passportInfoVal_ = plainLabel(passportInfoView_);
    personInfoKey_ = key("v3FriendInfoInChatWindowsViewController_Personal");
    personInfoVal_ = plainLabel(passportInfoView_);
    companyInfoView_ = new QWidget(document_);
    companyInfoView_->setObjectName(QStringLiteral("CompanyInfoView"));
    // Its rows take the label font from it.
    companyInfoView_->setFont(labelFont());

    startChatBut_ = new QPushButton(loc("v3FriendInfoViewController_StartChat"), root_);
    startChatBut_->setObjectName(QStringLiteral("startChatBut"));
    connect(startChatBut_, &QPushButton::clicked, this, [this] { startChatActions(); });
    addFriendBut_ = new QPushButton(loc("v3FriendInfoViewController_AddFriend"), root_);
    addFriendBut_->setObjectName(QStringLiteral("AddFriendBut"));
    connect(addFriendBut_, &QPushButton::clicked, this, [this] { AddFriendActions(); });

    closeBtn_ = makeCardCloseButton(root_);
    connect(closeBtn_, &QPushButton::clicked, this, [this] { closeBtnClicked(); });
}

// The reverse of place: it turns a widget's top-down geometry back into a bottom-up frame, using
// the parent's current height.
QRect V3FriendInfoViewController::frameOf(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    return ui::Screens::flipped(widget->geometry(), parent ? parent->height() : 0);
}

// Sets a bottom-up frame. In a parent 100 high, a frame with y 10 and height 30 ends up with its
// top at 60. The parent's current height enters the sum, so a parent must be sized before its
// children. An unchanged frame is not set again.
void V3FriendInfoViewController::place(QWidget* widget, const QRect& upFrame) {
    const QWidget* parent = widget->parentWidget();
    const QRect frame = ui::Screens::flipped(upFrame, parent ? parent->height() : 0);
    if (widget->geometry() != frame)
        widget->setGeometry(frame);
}

// The style's scroll bar width, whether or not a bar is showing, so the rows keep the same width
// when the bar comes and goes.
int V3FriendInfoViewController::scrollerWidth() const {
    return scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
}

// Shows the person now held: lays the card out at once from what is known, then asks the directory
// and lays it out again when a record arrives. Call setPersonInfo first, because without a person
// the window closes. An empty answer leaves the layout as it is.
void V3FriendInfoViewController::getUserOrFriendInfo() {
    // The card is reused after closing, so the close button is told that the pointer has left, in
    // case it still counts as hovered.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(closeBtn_, &leave);
    // The directory's record of the person shown stays while it is asked again (the person's
    // own record fetched anew asks again): dropped, the card would lay out a stranger's card
    // until the answer came. Another person's record goes at once.
    if (const auto held = staffInfo(); held && (!personInfo_ || held->uid() != personInfo_->uid()))
        std::atomic_store(&staffInfo_, std::shared_ptr<ZuBMStaff>());
    if (!personInfo_) {
        log(2, __LINE__, "没有用户信息还要显示用户卡片,只能关掉窗口");
        closeBtnClicked();
        return;
    }
    resetLayout();
    if (!profile_)
        return;
    QPointer<V3FriendInfoViewController> weak(this);
    const int64_t asked = personInfo_->uid();
    profile_->staff(UserId(asked), [weak, asked](std::shared_ptr<ZuBMStaff> record) {
        if (!record)
            return;
        // The uid check, the store and the new layout run together on the main thread, where the
        // person shown cannot change between them.
        ui::onMain(weak.data(), [weak, record, asked] {
            // A late answer for a person the card has moved on from is dropped.
            if (!weak || !weak->personInfo_ || weak->personInfo_->uid() != asked ||
                record->uid() != asked)
                return;
            std::atomic_store(&weak->staffInfo_, record);
            weak->resetLayout();
        });
    });
}

// Fetches the person's own record anew for relations 0 and 1. Other relations return early, among
// them 2, the one that gets a remark row. On an error or an empty answer the card stays as it is.
void V3FriendInfoViewController::getUserOrFriendInfoAsync() {
    if (!personInfo_ || !profile_)
        return;
    const int32_t relation = personInfo_->relation();
    if (relation != 0 && relation != 1)
        return;
    const int64_t asked = personInfo_->uid();
    profile_->loadPerson(
        UserId(asked),
        ui::guarded<std::shared_ptr<ZuBMPerson>>(
            this,
            [this, asked](const std::shared_ptr<ZuBMPerson>& fetched, const ErrorPtr& error) {
                if (error) {
                    log(3, __LINE__, "getUserOrFriendInfoAsync: " + error->description);
                    return;
                }
                if (!fetched)
                    return;
                // The fresh record is news for every view; the card takes it only while it
                // still shows that person (the window is reused: a late answer for the person
                // shown before would take the card back to them).
                profile_->fireToRefreshNotify(fetched);
                if (!personInfo_ || personInfo_->uid() != asked || fetched->uid() != asked)
                    return;
                personInfo_ = fetched;
                // Lays out the fresh record and asks the directory again. getUserOrFriendInfo does
                // not call back into this method, so the refresh ends there.
                getUserOrFriendInfo();
            }));
}

// Reloads the person after a change event, ignoring events about anyone but the person shown.
void V3FriendInfoViewController::onPersonChanged(int64_t uid) {
    if (!personInfo_ || personInfo_->uid() != uid || !profile_)
        return;
    // The look-up may wait for the server: it runs in the background, never on the core's
    // event thread.
    profile_->getPerson(
        UserId(uid),
        ui::guarded<std::shared_ptr<ZuBMPerson>>(
            this, [this, uid](const std::shared_ptr<ZuBMPerson>& person, const ErrorPtr&) {
                // The person may have been replaced while the look-up ran, and then the answer is
                // dropped. If the card holds no person by now, the answer is taken.
                if (personInfo_ && personInfo_->uid() != uid)
                    return;
                personInfo_ = person;
                resetLayout();
            }));
}

void V3FriendInfoViewController::resetLayout() {
    // At once on the main thread, queued to it from any other.
    auto rebuild = [this] {
        // Both records are read when the rebuild runs, not when it is queued, so a queued rebuild
        // shows the latest state. Either record alone is enough for a card; with neither, the
        // window closes.
        const auto staff = staffInfo();
        if (!staff && !personInfo_) {
            closeBtnClicked();
            return;
        }
        setLayout(cardModeOf(staff, personInfo_));
    };
    if (MainQueue::isMainThread())
        rebuild();
    else
        ui::onMain(this, std::move(rebuild));
}

// Places the card first, since place flips the children against the card's height. An empty card,
// from an unknown mode or a container too small for the margins, stops the layout before
// laidOutMode_ changes.
void V3FriendInfoViewController::setLayout(CardMode mode) {
    const QRect before = root_->geometry();
    const QRect card = adjustFullViewRectByRelationType(static_cast<uint32_t>(mode));
    if (card.isEmpty()) {
        log(3, __LINE__, "setLayout notwork: Should not happen this situation");
        return;
    }
    laidOutMode_ = mode;
    updateHeaderView(card);
    autoLayoutScrollContainerView(card, mode);
    updateTailButtons(card);
    // A card that moved or shrank uncovers part of the window, so the window is repainted as well,
    // not just the card.
    if (root_->geometry() != before && root_->window())
        root_->window()->update();
}

QRect V3FriendInfoViewController::adjustFullViewRectByRelationType(uint32_t mode) {
    const int w = container_ ? container_->width() : 0;
    const int h = container_ ? container_->height() : 0;
    QRect card;
    switch (mode) {
        case 0:
            // Margins of 5 on all sides.
            card = QRect(5, 5, w - 10, h - 10);
            break;
        case 1:
        case 2:
            // Leaves 55 free below the card and 5 above. In a window 500 high the card is 440 high
            // and runs from 55 to 495 counted from the bottom, so its top edge is where mode 0 has
            // it.
            card = QRect(5, 55, w - 10, h - 60);
            break;
        default:
            log(3, __LINE__, "Should not happen this situation'");
            return {};
    }
    place(root_, card);
    // Set directly in Qt's top-down coordinates, unlike the frames that go through place: 10 from
    // the left and 10 from the top.
    closeBtn_->setGeometry(10, 10, 12, 12);
    return card;
}

QRect V3FriendInfoViewController::updateHeaderView(const QRect& card) {
    const int w = card.width();
    const int h = card.height();
    const QRect header(0, h - kHeader, w, kHeader);
    place(headerView_, header);
    const auto staff = staffInfo();
    // With a directory record the name comes from it, otherwise from the person's displayName. If
    // the chosen source has no name, userName is tried, then the text for an unknown user.
    std::optional<std::string> name = staff         ? staff->getPersonName()
                                      : personInfo_ ? personInfo_->displayName()
                                                    : std::nullopt;
    if (!name && personInfo_)
        name = personInfo_->userName();
    const QString text = name ? QString::fromStdString(*name)
                              : loc("v3FriendInfoInChatWindowsViewController_UnknownUser");
    const QFontMetrics metrics(displayName_->font());
    const int nw = metrics.horizontalAdvance(text) + 2;
    const int nh = metrics.height();
    // The name gets at most 290 and is elided beyond that; the tooltip carries the full text.
    const int width = std::min(290, nw);
    displayName_->setText(nw > width ? metrics.elidedText(text, Qt::ElideRight, width) : text);
    displayName_->setToolTip(ui::plainToolTip(text));
    // Centres by the uncut width, but never left of 35, which leaves room for the logo at x - 17.
    // On a card 360 wide, a name measuring 102 starts at 129; one measuring 400 would start at -20
    // and is moved to 35.
    const int x = std::max(35, static_cast<int>((w - nw) * 0.5));
    place(displayName_, QRect(x, 50, width, nh));
    if (staff && staff->corpId() == 1) {
        companyLogo_->show();
        // 16 square, centred vertically on the name's line.
        place(companyLogo_, QRect(x - 17, static_cast<int>(50 + (nh - 16) * 0.5), 16, 16));
    } else {
        companyLogo_->hide();
    }
    const QString comment =
        QString::fromStdString(personInfo_ ? personInfo_->personalComment().value_or("") : "");
    if (comment.isEmpty()) {
        personalComment_->setText(loc("v3FriendInfoViewController_NoSignature"));
        setTextColor(personalComment_, QColor(255, 255, 255, 204));
    } else {
        personalComment_->setText(comment);
        setTextColor(personalComment_, Qt::white);
    }
    // Uses the person's own text, so the placeholder shown for a missing signature is not repeated
    // in the tooltip.
    personalComment_->setToolTip(ui::plainToolTip(comment));
    place(personalComment_, QRect(20, 20, w - 40, 20));
    return header;
}

// Sizes the scrolled document and stacks the profile block above the directory block, working
// bottom-up. Returns to the top of the document on each layout.
QRect V3FriendInfoViewController::autoLayoutScrollContainerView(const QRect& card, CardMode mode) {
    const int w = card.width();
    const int h = card.height();
    const bool showRemark = personInfo_ && personInfo_->relation() == 2;
    const auto items = directoryDescriptors(staffInfo(), personInfo_, mode);
    const int n = items ? static_cast<int>(items->size()) : 0;
    const int p = blockHeight(showRemark ? 4 : 3);
    const int d = blockHeight(n);
    // Height of the content: a gap above the profile block and, when there are directory rows, a
    // second gap and their block below it.
    const int t = n > 0 ? p + kGap + kGap + d : p + kGap;
    const int s = scrollerWidth();
    // What is left between the header and the bottom 50, which holds the buttons: 30 high, with 10
    // below and 10 above.
    const int a = h - kHeader - 10 - 40;
    place(scroll_, QRect(0, 50, w, a));
    const int dw = w - (s + 5);
    // At least as high as the visible area, so that short content sits at the top and not at the
    // bottom.
    const int dh = std::max(a, t);
    if (document_->size() != QSize(dw, dh))
        document_->resize(dw, dh);
    // Counted from the bottom, this leaves kGap above the profile block. When the content is the
    // taller one, dh equals t and the directory block below comes out at y 0, exactly filling the
    // document.
    const int py = dh - p - kGap;
    updatePassportInfoView(QRect(0, py, dw, p), showRemark);
    if (d != 0) {
        // The rows are made while the block is hidden and shown with it in one pass: each row
        // shown on a visible block would be shown, queued and marked for repaint on its own.
        companyInfoView_->hide();
        // updateCompanyInfoView only adds rows, so the old ones must go first. Direct children
        // alone are listed: deleting a child also deletes what is nested in it, and a nested
        // widget in the list would be deleted twice.
        qDeleteAll(companyInfoView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        updateCompanyInfoView(*items, QRect(0, py - d - kGap, dw, d));
        companyInfoView_->show();
    } else {
        companyInfoView_->hide();
    }
    // dh is never below a, so this tests for equality: everything fits and no bar is needed.
    // Taller content keeps the bar on.
    scroll_->setVerticalScrollBarPolicy(dh <= a ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->verticalScrollBar()->setValue(0);
    return QRect(0, 10, dw, dh);
}

void V3FriendInfoViewController::updatePassportInfoView(const QRect& block, bool showRemark) {
    place(passportInfoView_, block);
    auto row = [this](QLabel* key, QLabel* value, int y, const QString& text) {
        key->show();
        value->show();
        place(key, QRect(key->x(), y, key->width(), kLine));
        value->setText(text);
        place(value, QRect(kValX, y, 278, kLine));
    };
    row(personInfoKey_, personInfoVal_, 0,
        ProfileText::makePersonInfoString(personInfo_ ? personInfo_->gender() : 0,
                                          personInfo_ ? personInfo_->birthday() : std::nullopt));
    row(passportInfoKey_, passportInfoVal_, 24,
        ProfileText::replaceEmptyString2ShowString(personInfo_ ? personInfo_->userName()
                                                               : std::nullopt));
    row(nicknameLabel_, nicknameVal_, showRemark ? 72 : 48,
        ProfileText::replaceEmptyString2ShowString(personInfo_ ? personInfo_->nickName()
                                                               : std::nullopt));
    if (!showRemark) {
        for (QWidget* v : std::initializer_list<QWidget*>{remarkKey_, remarkVal_, remarkEditBut_,
                                                          remarkTextField_})
            v->hide();
        return;
    }
    remarkKey_->show();
    place(remarkKey_, QRect(remarkKey_->x(), 48, remarkKey_->width(), kLine));
    const QString remark =
        QString::fromStdString(personInfo_ ? personInfo_->commentName().value_or("") : "");
    // Set even when empty and about to be hidden, because editRemarkActions copies its starting
    // text from this label.
    remarkVal_->setText(remark);
    if (!remark.isEmpty()) {
        remarkVal_->show();
        const int fitted = QFontMetrics(remarkVal_->font()).horizontalAdvance(remark) + 2;
        // The label is as wide as its text, up to 227, so the edit button follows 4 behind it. A
        // remark measuring 60 gives a width of 62 and puts the button at kValX + 66.
        const int width = std::min(fitted, 227);
        place(remarkVal_, QRect(kValX, 48, width, kLine));
        remarkEditBut_->show();
        place(remarkEditBut_, QRect(kValX + width + 4, 48, 16, 16));
    } else {
        remarkVal_->hide();
        remarkEditBut_->show();
        // With no remark, the button stands 4 past the end of the key, which is at 73.
        place(remarkEditBut_, QRect(77, 48, 16, 16));
    }
    // Each layout closes the edit field, leaving it placed over the remark row for the next edit.
    remarkTextField_->hide();
    place(remarkTextField_, QRect(kValX, 45, 227, 22));
}

// Adds a key and a value label for each descriptor that yields a row. The caller must have cleared
// the earlier rows and sized the block for all the descriptors.
void V3FriendInfoViewController::updateCompanyInfoView(const std::vector<RowDescriptor>& items,
                                                       const QRect& block) {
    place(companyInfoView_, block);
    const int n = static_cast<int>(items.size());
    int k = 1;
    for (const RowDescriptor& d : items) {
        const auto row = rowOf(d);
        if (!row)
            continue;
        // Counts the slots below this row. A skipped descriptor does not advance k, so the next
        // row moves up into its slot and the spare space is left at the end. With 3 descriptors
        // and the second skipped, the rows get p 2 and 1, and slot 0 stays blank.
        const int p = n - k;
        ++k;
        // The first of n rows comes out at 0 as long as kLine + kSpace is 24, the step written
        // here.
        const int top = block.height() - p * 24 - kLine;
        makeKeyLabel(companyInfoView_, keyText(d.name), kKeyX, kKeyWidth, top)->show();
        makeValueLabel(companyInfoView_, *row, kValX, 278, top)->show();
    }
}

// Relation 2 gets a single centred chat button. Anyone else, including a card with a directory
// record but no person, gets both buttons.
void V3FriendInfoViewController::updateTailButtons(const QRect& card) {
    const int w = card.width();
    if (personInfo_ && personInfo_->relation() == 2) {
        addFriendBut_->hide();
        startChatBut_->show();
        place(startChatBut_, QRect(static_cast<int>((w - 130) * 0.5), 10, 130, 30));
        return;
    }
    if (!personInfo_)
        log(2, __LINE__, "updateTailButtons can't get personInfo");
    // Centres two buttons of 130 with 10 between them. On a card 360 wide they start at 45 and
    // 185, and the second ends at 315, leaving 45 on each side.
    const int x0 = static_cast<int>((w - 260 - 10) * 0.5);
    startChatBut_->show();
    addFriendBut_->show();
    place(startChatBut_, QRect(x0, 10, 130, 30));
    place(addFriendBut_, QRect(x0 + 140, 10, 130, 30));
}

// The window closes in either case, whether or not a chat could be started.
void V3FriendInfoViewController::startChatActions() {
    if (personInfo_) {
        if (navigator_)
            navigator_->startChat(personInfo_);
    } else {
        log(2, __LINE__, "没有用户信息还要打开会话,只能关掉窗口");
    }
    closeBtnClicked();
}

// Needs a signed-in user first: with no user, or one in status 5, a tip to sign in again is shown
// and nothing is opened.
void V3FriendInfoViewController::AddFriendActions() {
    auto me = profile_ ? profile_->myself() : nullptr;
    if (!me || me->statusType() == 5) {
        if (navigator_)
            navigator_->showCommonForAlertSomeTips(
                loc("userNeedLogoutNotificationHandler_YouNeedReLogin"),
                loc("v2ChatViewController_OfflineAddContactTip"));
        return;
    }
    if (!personInfo_) {
        log(2, __LINE__, "没有用户信息还要添加联系人!!!");
        return;
    }
    // The hook is used when one is set; otherwise the method goes on to the sheet.
    if (auto& show = ProfileWindowOperations::shared().showAddFriendWindow) {
        show(personInfo_, true);
        return;
    }
    // Without the add window, the request sheet itself opens over the card.
    auto* sheet = new AddPersonController(personInfo_, profile_, root_->window());
    // No pointer to the sheet is kept, so it has to delete itself on closing.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    ui::Sheet::begin(sheet, root_->window(), nullptr);
}

// Swaps the remark label and its button for the text field. They come back through resetLayout
// when controlTextDidEndEditing runs.
void V3FriendInfoViewController::editRemarkActions() {
    remarkTextField_->setText(remarkVal_->text());
    remarkVal_->hide();
    remarkEditBut_->hide();
    remarkTextField_->show();
    remarkTextField_->setFocus();
    if (!remarkTextField_->text().isEmpty())
        remarkTextField_->selectAll();
}

void V3FriendInfoViewController::controlTextDidEndEditing() {
    // An edit is handled while its field is visible. A second editingFinished for the same edit
    // finds the field hidden and stops here.
    if (!remarkTextField_->isVisible() || !personInfo_)
        return;
    // Hidden before anything else: losing focus through this hide can send editingFinished again,
    // and that nested call then stops at the check above.
    remarkTextField_->hide();
    const QString typed = remarkTextField_->text();
    remarkVal_->setText(typed);
    const QString current = QString::fromStdString(personInfo_->commentName().value_or(""));
    if (current == typed) {
        // Nothing to save, but the label and button hidden for the edit still have to be brought
        // back.
        resetLayout();
        return;
    }
    const QString remark = ProfileText::cutText(typed, kRemarkLimit);
    remarkVal_->setText(remark);
    // The new remark is shown before the server answers, so the old one is kept for undoing it. It
    // stays an optional, so a remark that was absent becomes absent again and not an empty string.
    const auto kept = personInfo_->commentName();
    auto person = personInfo_;
    person->setCommentName(remark.toStdString());
    resetLayout();
    if (!profile_)
        return;
    // The card stays until the answer (it lives for the run).
    profile_->setFriendMonicker(
        UserId(person->uid()), remark.toStdString(),
        ui::guarded<int32_t>(this, [this, person, kept](int32_t code, const ErrorPtr& error) {
            QString message;
            if (error) {
                log(1, __LINE__, "setfriendMonickerWithParam: request失败");
                message = loc("errorInfo_errorDict_SetFriendMonicker_400");
            } else {
                log(1, __LINE__,
                    "setfriendMonickerWithParam request成功: ackCode=" + std::to_string(code));
                if (code == 200)
                    return;
                // Looks up a message for the returned code and falls back to the general failure
                // text if there is none.
                message = ErrorInfo::errorInfoForTag(20026000, code)
                              .value_or(loc("errorInfo_errorDict_SetFriendMonicker_400"));
            }
            person->setCommentName(kept);
            resetLayout();
            if (navigator_)
                navigator_->showCommonForAlertSomeTips(
                    loc("errorInfo_errorDict_SetFriendMonicker_400"), message);
        }));
}

// A view with no window around it is its own window(), and in that case nothing is closed.
void V3FriendInfoViewController::closeBtnClicked() {
    if (QWidget* window = root_->window(); window && window != root_)
        window->close();
}

void V3FriendInfoViewController::clickSuperView() {
    log(1, __LINE__, " clickSuperView ");
    // Taking the focus away ends a remark edit in progress: the field sends editingFinished and
    // controlTextDidEndEditing saves the text.
    if (QWidget* focused = root_->window()->focusWidget())
        focused->clearFocus();
}

}  // namespace quenda::app
