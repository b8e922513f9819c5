/*
 * Shows the signed-in user's own card and lets the user edit it: a header with name and comment
 * over two tabs, the read-only rows (tab 0) and the edit form (tab 1). getUserInfo() draws what is
 * known, then asks the profile service for the staff record and draws again when it arrives. Edits
 * flow the other way: the form or the comment field is compared with userInfo_, the differences go
 * to the service, and after a 200 answer they are written to the local record, whose save triggers
 * a redraw. Refreshes pass through resetLayout(), which moves to the main thread and leaves the
 * rows alone while the form is open.
 */
#include "app/profiles/V3UserInfoViewController.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <atomic>

#include "app/profiles/PersonCardParts.h"
#include "app/profiles/ProfileCalendar.h"
#include "app/profiles/ProfileText.h"
#include "app/profiles/ProfileKeyText.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/services/ProfileService.h"
#include "app/toolkit/Buttons.h"
#include "model/entity/ZuBMEditableUser.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/log/LogHelper.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

constexpr int kKeyX = V3PersonInfoView_itemKeyX;
constexpr int kValX = V3PersonInfoView_itemValX;
constexpr int kLine = V3PersonInfoView_itemLineHeight;
constexpr int kGap = V3PersonInfoView_spaceBetweenSubView;
constexpr int kKeyWidth = 37;
// Three rows of 17 with gaps of 7 between them: 3 * 24 counts one gap too many, so 7 comes off.
constexpr int kPersonalHeight = 3 * 24 - 7;  // 65
const QString kPlaceholder = QStringLiteral(" - ");

// The line is a parameter because __LINE__ has to be expanded at the call; in here it would give
// the same number for every message.
void log(int level, int line, const std::string& text) {
    LogHelper::logWithLevel(level, LogHelper::makeTag("V3UserInfoViewController", line), text);
}

// A missing value becomes an empty string, so comparing it with an input field treats "not set"
// and "left empty" as equal.
QString text(const std::optional<std::string>& value) {
    return QString::fromStdString(value.value_or(""));
}

// The own card's row of a staff field: the e-mail address always as a mail link.
std::optional<ShownRow> ownRowOf(const RowDescriptor& d) {
    // Type 3 is handled here and the rest goes to the shared rowOf(). An empty address gives no
    // row, which the caller skips.
    if (d.tp == 3) {
        if (!d.value || d.value->isEmpty())
            return std::nullopt;
        return ShownRow{*d.value, ProfileText::mailtoURL(*d.value)};
    }
    return rowOf(d);
}

void fillList(QComboBox* list, const QStringList& items) {
    // Signals are held back while the list is emptied and refilled, so nothing reacts to the
    // passing states. The placeholder takes index 0, so items[i] ends up at index i + 1; the index
    // arithmetic in the birthday handlers builds on this.
    const QSignalBlocker quiet(list);
    list->clear();
    list->addItem(kPlaceholder);
    list->addItems(items);
}

}  // namespace

V3UserInfoViewController::V3UserInfoViewController(std::shared_ptr<IProfileService> profile,
                                                   QWidget* container)
    : profile_(std::move(profile)), container_(container) {
    // The views come first because the PersonChanged handler below ends in code that uses them.
    // Without a profile service the card still shows its user, but it loads no staff record, sends
    // no edits and does not follow changes.
    buildViews();
    if (profile_) {
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) {
            const auto id = e.personId;
            if (id && userInfo_ && userInfo_->uid() == *id) {
                log(1, __LINE__, "personchange userinfo");
                // Only the person's own data changed, so the staff rows and the scroll position
                // are kept.
                resetLayout(true);
            }
        });
    }
}

V3UserInfoViewController::~V3UserInfoViewController() {
}

// Pairs with the atomic_store in getUserInfo(). Callers take one copy and work on that, so the
// record they test is the one they read.
std::shared_ptr<ZuBMStaff> V3UserInfoViewController::staffInfo() const {
    return std::atomic_load(&staffInfo_);
}

void V3UserInfoViewController::buildViews() {
    root_ = new V3PersonInfoView(container_);
    root_->setObjectName(QStringLiteral("userInfoCard"));
    // A click on the empty card takes the focus away from an input field. For the comment field
    // this ends the edit, which sends the comment.
    root_->action = [this](V3PersonInfoView*) {
        log(1, __LINE__, " clickSuperView ");
        if (QWidget* focused = root_->window()->focusWidget())
            focused->clearFocus();
    };
    headerView_ = new QWidget(root_);
    displayName_ = makeCardHeaderName(headerView_);
    companyLogo_ = makeCardCompanyLogo(headerView_);
    personalComment_ = new QLineEdit(headerView_);
    personalComment_->setObjectName(QStringLiteral("personalComment"));
    personalComment_->setAlignment(Qt::AlignCenter);
    personalComment_->setFrame(false);
    personalComment_->setFont(cardCommentFont());
    personalComment_->setPlaceholderText(loc("v3UserInfoViewController_EditSignature"));
    personalComment_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: white; }"
                       "QLineEdit:focus { background: rgba(255, 255, 255, 60); }"));
    QPalette palette = personalComment_->palette();
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgbF(1, 1, 1, 0.8f));
    personalComment_->setPalette(palette);
    // Qt emits editingFinished on Return and when the field loses the focus, so each clearFocus()
    // in this class can also send a changed comment.
    connect(personalComment_, &QLineEdit::editingFinished, this,
            [this] { personalCommentDidEndEditing(); });

    // The order of the two addWidget() calls fixes the tab numbers used elsewhere: 0 for the rows,
    // 1 for the form.
    tabs_ = new QStackedWidget(root_);
    scroll_ = new QScrollArea();
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setStyleSheet(QStringLiteral("background: white;"));
    document_ = new QWidget();
    // The scroll area does not resize its widget by default, so setLayoutShowTable() sets the
    // document's size by hand.
    scroll_->setWidget(document_);
    tabs_->addWidget(scroll_);
    passportInfoView_ = new QWidget(document_);
    auto key = [this](const char* k) {
        return makeKeyLabel(passportInfoView_, keyText(loc(k)), kKeyX, kKeyWidth, 0);
    };
    auto value = [this] {
        auto* v = new SelectableValueLabel(passportInfoView_);
        // Names come from user data; as plain text, any markup in them is shown literally.
        v->setTextFormat(Qt::PlainText);
        v->setFont(labelFont());
        return v;
    };
    nicknameLabel_ = key("v3FriendInfoInChatWindowsViewController_Nickname");
    nicknameVal_ = value();
    passportInfoKey_ = key("v3FriendInfoInChatWindowsViewController_Account");
    passportInfoVal_ = value();
    personInfoKey_ = key("v3FriendInfoInChatWindowsViewController_Personal");
    personInfoVal_ = value();
    companyInfoView_ = new QWidget(document_);
    auto* form = new QWidget();
    form->setStyleSheet(QStringLiteral("background: white;"));
    buildEditForm(form);
    tabs_->addWidget(form);

    editBut_ = new QPushButton(loc("v3UserInfoViewController_Edit"), root_);
    editBut_->setObjectName(QStringLiteral("editUserInfoBut"));
    connect(editBut_, &QPushButton::clicked, this, [this] { editUserInfoActions(); });
    saveBut_ = new QPushButton(loc("v3UserInfoViewController_Save"), root_);
    saveBut_->setObjectName(QStringLiteral("saveUserInfoBut"));
    connect(saveBut_, &QPushButton::clicked, this, [this] { saveUserInfoActions(); });
    // Edit and save share one place on the card, so one is hidden whenever the other is shown.
    saveBut_->hide();

    closeBtn_ = makeCardCloseButton(root_);
    connect(closeBtn_, &QPushButton::clicked, this, [this] { closeBtnClicked(); });
}

void V3UserInfoViewController::buildEditForm(QWidget* form) {
    nickNameTextField_ = new QLineEdit(form);
    nickNameTextField_->setObjectName(QStringLiteral("nickNameTextField"));
    passportTextField_ = new QLineEdit(form);
    // The account is for display; saveUserInfoActions() does not read this field.
    passportTextField_->setReadOnly(true);
    sexPopUp_ = new QComboBox(form);
    agePopUp_ = new QComboBox(form);
    yearPopUp_ = new QComboBox(form);
    monthPopUp_ = new QComboBox(form);
    dayPopUp_ = new QComboBox(form);
    // activated is emitted for the user's choice, not for setCurrentIndex(). That lets the age and
    // year handlers set each other's list without calling each other in a loop.
    connect(agePopUp_, &QComboBox::activated, this, [this] { selectAgeAction(); });
    connect(yearPopUp_, &QComboBox::activated, this, [this] { selectYearAction(); });
    connect(monthPopUp_, &QComboBox::activated, this, [this] { selectMonthAction(); });
    auto* layout = new QFormLayout(form);
    layout->setContentsMargins(36, 20, 36, 10);
    layout->setLabelAlignment(Qt::AlignRight);
    layout->addRow(loc("v3UserInfoViewController_NicknameKey"), nickNameTextField_);
    layout->addRow(loc("v3UserInfoViewController_AccountKey"), passportTextField_);
    layout->addRow(loc("v3UserInfoViewController_SexKey"), sexPopUp_);
    layout->addRow(loc("v3UserInfoViewController_AgeKey"), agePopUp_);
    auto* date = new QHBoxLayout();
    date->addWidget(yearPopUp_, 3);
    date->addWidget(monthPopUp_, 2);
    date->addWidget(dayPopUp_, 2);
    layout->addRow(loc("v3UserInfoViewController_BirthdayKey"), date);
}

int V3UserInfoViewController::currentTab() const {
    return tabs_->currentIndex();
}

void V3UserInfoViewController::layoutRoot() {
    const int w = root_->width();
    const int h = root_->height();
    closeBtn_->setGeometry(10, 10, 12, 12);
    // 250 is the header (200) plus a strip of 50 for the button. In a card 600 high the tabs cover
    // 200 to 550 and the button 560 to 590.
    tabs_->setGeometry(0, V3PersonInfoView_headViewHeight, w, std::max(0, h - 250));
    editBut_->setGeometry((w - 130) / 2, h - 40, 130, 30);
    saveBut_->setGeometry((w - 130) / 2, h - 40, 130, 30);
}

// Collects the staff rows in display order and the height they need. Gives nothing without a user
// or a valid staff record, and the caller then hides the whole block. Empty fields are left out
// here, so they do not count towards the height.
std::optional<V3UserInfoViewController::StaffSummary> V3UserInfoViewController::getStaffInfo()
    const {
    const auto staff = staffInfo();
    if (!userInfo_ || !staff || !staff->isValidStaff())
        return std::nullopt;
    StaffSummary summary;
    auto add = [&summary](const std::optional<std::string>& field, int tp, const char* key) {
        if (field && !field->empty())
            summary.rows.push_back({loc(key), tp, QString::fromStdString(*field), std::nullopt});
    };
    add(staff->staffDepartmentName(), 1, "v3UserInfoViewController_Department");
    add(staff->staffMobile(), 1, "v3UserInfoViewController_Mobile");
    add(staff->staffEmail(), 3, "v3UserInfoViewController_Email");
    add(staff->staffTelphone(), 1, "v3UserInfoViewController_Telphone");
    add(staff->staffSeatNo(), 1, "v3UserInfoViewController_SeatNo");
    for (auto& d : extendedAttributes(*staff))
        summary.rows.push_back(std::move(d));
    summary.lines = static_cast<int>(summary.rows.size());
    // Rows are 24 apart and the last has no gap below it: 5 rows give 113. With no rows this is
    // -7, which the caller limits to 0 before using it as a block height.
    summary.height = summary.lines * 24 - 7;
    return summary;
}

// Entry point for showing the card. It returns to the rows tab, drops unsaved form input from view
// and draws twice: at once with what is known, and again when the staff record has arrived.
// Without a user the window is closed instead.
void V3UserInfoViewController::getUserInfo() {
    if (QWidget* focused = root_->window()->focusWidget())
        focused->clearFocus();
    tabs_->setCurrentIndex(0);
    if (!userInfo_) {
        closeBtnClicked();
        return;
    }
    resetLayout(false);
    root_->setFocusPolicy(Qt::ClickFocus);
    // The card takes the focus itself so that it does not sit in the comment field, whose text
    // updateHeaderView() leaves alone while it is focused.
    root_->setFocus();
    if (!profile_)
        return;
    // The answer may come after the controller is gone. `this` is used only inside the onMain()
    // body, which the weak pointer guards.
    QPointer<QObject> weak(this);
    profile_->staff(UserId(userInfo_->uid()), [weak, this](std::shared_ptr<ZuBMStaff> record) {
        // A failed load leaves staffInfo_ and the rows drawn so far as they are.
        if (!record) {
            log(0, __LINE__, "getStaffById usermyself staff error:");
            return;
        }
        ui::onMain(weak, [this, record] {
            std::atomic_store(&staffInfo_, record);
            resetLayout(false);
        });
    });
}

// Redraws from the current data, callable from other threads. `keep` leaves the staff rows and the
// scroll position as they are and renews the header and the personal block.
void V3UserInfoViewController::resetLayout(bool keep) {
    ui::onMain(this, [this, keep] {
        updateHeaderView();
        // The header is renewed in both tabs, but the rows step would swap the save button for the
        // edit button while the form is open.
        if (tabs_->currentIndex() != 0) {
            log(1, __LINE__, "处于编辑table，不需要特殊处理");
            return;
        }
        setLayoutShowTable(keep);
    });
}

void V3UserInfoViewController::updateHeaderView() {
    layoutRoot();
    const int w = root_->width();
    headerView_->setGeometry(0, 0, w, V3PersonInfoView_headViewHeight);
    const auto staff = staffInfo();
    const bool valid = staff && staff->isValidStaff();
    // A valid staff record names the person first, then the user's display name, then the user
    // name, then "Myself". The next choice is taken when a name is missing, not when it is empty.
    std::optional<std::string> name = valid       ? staff->displayName()
                                      : userInfo_ ? userInfo_->displayName()
                                                  : std::nullopt;
    if (!name && userInfo_)
        name = userInfo_->userName();
    const QString shown = name ? QString::fromStdString(*name) : QStringLiteral("Myself");
    const QFontMetrics metrics(displayName_->font());
    const int tw = metrics.horizontalAdvance(shown) + 2;
    const int nh = metrics.height();
    const int width = std::min(290, tw);
    displayName_->setText(tw > width ? metrics.elidedText(shown, Qt::ElideRight, width) : shown);
    displayName_->setToolTip(shown);
    // Centred by the full text width, but at least 35 from the left. In a card 400 wide, a text of
    // 100 starts at 150; one of 350 would start at 25, so it starts at 35 and is cut to 290.
    const int x = std::max(35, (w - tw) / 2);
    displayName_->setGeometry(x, 200 - 50 - nh, width, nh);
    if (valid && staff->corpId() == 1) {
        companyLogo_->show();
        // The logo is 16 wide and sits 1 to the left of the name, centred on its height.
        companyLogo_->setGeometry(x - 17, displayName_->y() + (nh - 16) / 2, 16, 16);
    } else {
        companyLogo_->hide();
    }
    const QString comment = userInfo_ ? text(userInfo_->personalComment()) : QString();
    // While the user is typing, a refresh must not replace the text.
    if (!personalComment_->hasFocus())
        personalComment_->setText(comment);
    personalComment_->setToolTip(comment);
    personalComment_->setGeometry(40, 200 - 20 - 22, w - 80, 22);
}

// Lays out the rows tab: document size, personal block, then the staff rows. It works on the
// widgets directly, so it has to run on the main thread, and it expects the root to have its final
// size.
void V3UserInfoViewController::setLayoutShowTable(bool keep) {
    editBut_->show();
    saveBut_->hide();
    const int scroller = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int cardWidth = root_->width();
    // Leaves room for the vertical scroll bar, so the rows keep their width whether or not it is
    // shown.
    const int bodyWidth = cardWidth - (scroller + 5);
    const int base = root_->height() - 250;
    int bodyHeight = std::max(base, kPersonalHeight + kGap);
    const auto summary = getStaffInfo();
    if (summary)
        bodyHeight = std::max(base, summary->height + 103);
    document_->resize(bodyWidth, bodyHeight);
    // The personal block 19 below the top (bottom-up y = body height - 65 - 19).
    passportInfoView_->setGeometry(0, kGap, bodyWidth, kPersonalHeight);
    // upY counts from the bottom of the 65 high block and is turned into a top edge: 0 gives 48,
    // 24 gives 24 and 48 gives 0. So the nickname is on top although it is set last.
    auto row = [](QLabel* key, QLabel* value, int upY, const QString& shown) {
        const int top = kPersonalHeight - upY - kLine;
        key->move(key->x(), top);
        value->setText(shown);
        value->setGeometry(kValX, top, 278, kLine);
    };
    row(personInfoKey_, personInfoVal_, 0,
        ProfileText::makePersonInfoString(userInfo_ ? userInfo_->gender() : 0,
                                          userInfo_ ? userInfo_->birthday() : std::nullopt));
    row(passportInfoKey_, passportInfoVal_, 24,
        ProfileText::replaceEmptyString2ShowString(userInfo_ ? userInfo_->userName()
                                                             : std::nullopt));
    row(nicknameLabel_, nicknameVal_, 48,
        ProfileText::replaceEmptyString2ShowString(userInfo_ ? userInfo_->nickName()
                                                             : std::nullopt));
    // From here on the staff rows are rebuilt and the scroll position is reset, which a refresh of
    // the person's own data should not do.
    if (keep)
        return;
    if (!summary) {
        companyInfoView_->hide();
    } else {
        companyInfoView_->show();
        // The rows of the former drawing go first, or the new ones would lie over them. Direct
        // children only: deleting a widget deletes its children too, so a recursive list would
        // delete those twice.
        qDeleteAll(companyInfoView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        companyInfoView_->setGeometry(0, kGap + kPersonalHeight + kGap, bodyWidth,
                                      std::max(0, summary->height));
        int c = 1;
        for (const RowDescriptor& d : summary->rows) {
            const auto shown = ownRowOf(d);
            // A skipped row does not advance c, so the next one moves up and leaves no gap.
            if (!shown)
                continue;
            // Position lines - c from the bottom: the first row on top.
            const int top = (c - 1) * 24;
            ++c;
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            makeKeyLabel(companyInfoView_, keyText(d.name), kKeyX, kKeyWidth, top)->show();
            makeValueLabel(companyInfoView_, *shown, kValX, 278, top)->show();
        }
    }
    scroll_->setVerticalScrollBarPolicy(scroll_->viewport()->height() >= bodyHeight
                                            ? Qt::ScrollBarAsNeeded
                                            : Qt::ScrollBarAlwaysOn);
    scroll_->verticalScrollBar()->setValue(0);
}

void V3UserInfoViewController::closeBtnClicked() {
    // Without a container the root is its own window, and then nothing is closed.
    if (QWidget* window = root_->window(); window && window != root_)
        window->close();
}

// ---- The edit form

void V3UserInfoViewController::editUserInfoActions() {
    // The tab changes first: from then on resetLayout() leaves the rows and buttons alone, so a
    // late staff record cannot disturb the form.
    tabs_->setCurrentIndex(1);
    if (QWidget* focused = root_->window()->focusWidget())
        focused->clearFocus();
    updateHeaderView();
    editBut_->hide();
    saveBut_->show();
    refrashEditableTableViewContens();
}

// Reads the digits at the start of the chosen item and stops at the first other character, so "12"
// followed by a unit gives 12. The localized year, month and day texts must therefore begin with
// the number. The placeholder gives 0, as does age 0, so a caller that needs to tell these apart
// has to look at the index.
int V3UserInfoViewController::chosenNumber(const QComboBox* list) {
    if (!list || list->currentIndex() <= 0)
        return 0;
    const QString item = list->currentText();
    int value = 0;
    for (const QChar c : item) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// Fills the form from userInfo_, replacing whatever was entered before. A birthday that cannot be
// parsed leaves the date lists and the age on their placeholders.
void V3UserInfoViewController::refrashEditableTableViewContens() {
    if (!userInfo_)
        return;
    const auto account =
        userInfo_->passportName() ? userInfo_->passportName() : userInfo_->userName();
    passportTextField_->setText(account ? QString::fromStdString(*account)
                                        : QStringLiteral("Myself"));
    nickNameTextField_->setText(text(userInfo_->nickName()));
    {
        const QSignalBlocker quiet(sexPopUp_);
        // The position is the gender code itself: saveUserInfoActions() sends the index, so the
        // order of these items matters.
        sexPopUp_->clear();
        sexPopUp_->addItems({QStringLiteral("-"), loc("v3UserInfoViewController_Male"),
                             loc("v3UserInfoViewController_Female")});
        const int gender = userInfo_->gender();
        sexPopUp_->setCurrentIndex(gender == 1 || gender == 2 ? gender : 0);
    }
    const int n = getNowYearsInLocalTimeZone();
    const auto parsed = ProfileText::parseBirthday(userInfo_->birthday());
    QStringList ages, years, months;
    // Ages rise from 0 while years fall from the current one, so an age and its year share an
    // index. With 2024 as the current year, age 34 and the year 1990 are both at 35.
    // selectAgeAction() relies on this.
    for (int a = 0; a <= n - 1900; ++a)
        ages << QString::number(a);
    for (int y = n; y >= 1900; --y)
        years << loc("v3UserInfoViewController_Year").arg(y);
    for (int m = 1; m <= 12; ++m)
        months << loc("v3UserInfoViewController_Month").arg(m);
    fillList(agePopUp_, ages);
    agePopUp_->setCurrentIndex(parsed ? parsed->age + 1 : 0);
    fillList(yearPopUp_, years);
    yearPopUp_->setCurrentIndex(parsed ? n + 1 - parsed->year : 0);
    fillList(monthPopUp_, months);
    const int month = parsed ? parsed->month : 0;
    // A month outside 1 to 12 falls back to the placeholder, and so does a day beyond the month's
    // length below.
    monthPopUp_->setCurrentIndex(month >= 0 && month <= 12 ? month : 0);
    QStringList days;
    const int length = getDaysInSomeYearsAndMonth(parsed ? parsed->year : 0, month);
    for (int d = 1; d <= length; ++d)
        days << loc("v3UserInfoViewController_Date").arg(d);
    fillList(dayPopUp_, days);
    const int day = parsed ? parsed->day : 0;
    dayPopUp_->setCurrentIndex(day >= 0 && day <= length ? day : 0);
}

// Fits the day list to the chosen year and month and keeps the chosen day where possible. While
// either is on its placeholder the length is unknown and the list stays as it is.
void V3UserInfoViewController::rebuildDays() {
    const int m = chosenNumber(monthPopUp_);
    const int y = chosenNumber(yearPopUp_);
    if (m == 0 || y == 0)
        return;
    // Read before the refill, which clears the list and with it the choice.
    const int d = chosenNumber(dayPopUp_);
    const int length = getDaysInSomeYearsAndMonth(y, m);
    QStringList days;
    for (int i = 1; i <= length; ++i)
        days << loc("v3UserInfoViewController_Date").arg(i);
    fillList(dayPopUp_, days);
    // A day past the end moves to the last one: 31 becomes 30 when the month changes to April.
    // With no day chosen, 0 selects the placeholder again.
    dayPopUp_->setCurrentIndex(std::min(length, d));
}

void V3UserInfoViewController::selectAgeAction() {
    const int n = getNowYearsInLocalTimeZone();
    // The index is tested, not the number, because the item for age 0 also reads as 0.
    if (agePopUp_->currentIndex() > 0) {
        const int a = chosenNumber(agePopUp_);
        if (a >= 0 && n - a >= 1900) {
            yearPopUp_->setCurrentIndex(a + 1);
            rebuildDays();
            if (monthPopUp_->currentIndex() == 0)
                monthPopUp_->setCurrentIndex(1);
            if (dayPopUp_->currentIndex() == 0) {
                // Needed again: the call above did nothing if the month was still on its
                // placeholder, so the list may not yet hold a first day to select.
                rebuildDays();
                dayPopUp_->setCurrentIndex(1);
            }
        }
    } else {
        // Taking back the age takes back the year; month and day keep their values.
        yearPopUp_->setCurrentIndex(0);
    }
    log(0, __LINE__, "selectAgeAction");
}

void V3UserInfoViewController::selectYearAction() {
    const int n = getNowYearsInLocalTimeZone();
    if (yearPopUp_->currentIndex() > 0) {
        const int y = chosenNumber(yearPopUp_);
        // The inverse of the age rule: with 2024 as the current year, 1990 selects index 35, which
        // is age 34.
        agePopUp_->setCurrentIndex(y > n ? 0 : n - y + 1);
        if (monthPopUp_->currentIndex() == 0)
            monthPopUp_->setCurrentIndex(1);
        if (dayPopUp_->currentIndex() == 0) {
            rebuildDays();
            dayPopUp_->setCurrentIndex(1);
        }
    } else {
        agePopUp_->setCurrentIndex(0);
    }
    // Leap years change the length of February: 29 chosen for 2024 becomes 28 when the year
    // changes to 2023.
    rebuildDays();
    log(0, __LINE__, "selectYearAction");
}

void V3UserInfoViewController::selectMonthAction() {
    rebuildDays();
    log(0, __LINE__, "selectMonthAction");
}

// Sends what differs from userInfo_ in one request and returns to the rows tab. Texts over their
// limit are cut first, and the field is set to the cut text that is sent.
void V3UserInfoViewController::saveUserInfoActions() {
    if (QWidget* focused = root_->window()->focusWidget())
        focused->clearFocus();
    std::map<std::string, std::string> parameters;
    if (userInfo_) {
        const QString comment = personalComment_->text();
        if (comment != text(userInfo_->personalComment())) {
            const QString cut = ProfileText::cutText(comment, kCommentLimit);
            personalComment_->setText(cut);
            parameters["personal_comment"] = cut.toStdString();
        }
        const QString nick = nickNameTextField_->text();
        if (nick != text(userInfo_->nickName())) {
            const QString cut = ProfileText::cutText(nick, kNicknameLimit);
            nickNameTextField_->setText(cut);
            parameters["nickname"] = cut.toStdString();
        }
        // The list index doubles as the gender code, as set up when the form was filled.
        if (sexPopUp_->currentIndex() != userInfo_->gender())
            parameters["sex"] = std::to_string(sexPopUp_->currentIndex());
        const int y = chosenNumber(yearPopUp_);
        const int m = chosenNumber(monthPopUp_);
        const int d = chosenNumber(dayPopUp_);
        // A date needs all three parts. If all are on their placeholders, the birthday is cleared
        // with "0-0-0"; if just some are chosen, no birthday is sent.
        if (y >= 1900 && m != 0 && d != 0) {
            // Built without leading zeros, such as 1990-5-7, and compared with the stored value as
            // text.
            const std::string birthday =
                std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
            if (birthday != userInfo_->birthday().value_or(""))
                parameters["birthday"] = birthday;
        } else if (y == 0 && m == 0 && d == 0 && userInfo_->birthday().value_or("") != "0-0-0") {
            parameters["birthday"] = "0-0-0";
        }
        if (!parameters.empty()) {
            // Added after the test for emptiness, since it accompanies changes and is not one
            // itself; otherwise a request would go out for an unchanged form.
            parameters["krsid"] = userInfo_->passportKrsid().value_or("");
            setServerUserInfo(std::move(parameters));
        }
    }
    // The rows are drawn from userInfo_, which the request changes only after its answer; the
    // redraw that follows the save then brings the new values, and it needs this tab to be
    // current.
    tabs_->setCurrentIndex(0);
    updateHeaderView();
    setLayoutShowTable(false);
}

void V3UserInfoViewController::personalCommentDidEndEditing() {
    if (!userInfo_)
        return;
    const QString comment = personalComment_->text();
    // Losing the focus without a change ends here, so no request is sent.
    if (comment == text(userInfo_->personalComment()))
        return;
    const QString cut = ProfileText::cutText(comment, kCommentLimit);
    personalComment_->setText(cut);
    // The in-place edit carries the comment alone, without the login token.
    setServerUserInfo({{"personal_comment", cut.toStdString()}});
}

void V3UserInfoViewController::setServerUserInfo(std::map<std::string, std::string> parameters) {
    if (!profile_)
        return;
    // Copied before the map is moved into the request, because the answer handler needs the values
    // to write them to the local record.
    auto sent = std::make_shared<std::map<std::string, std::string>>(parameters);
    profile_->userSet(
        std::move(parameters),
        ui::guarded<int32_t>(this, [this, sent](int32_t code, const ErrorPtr& error) {
            if (error) {
                log(1, __LINE__, "setServerUserInfo: request失败");
                return;
            }
            log(1, __LINE__, "setServerUserInfo request成功: ackCode=" + std::to_string(code));
            // userInfo_ is tested again because the answer arrives later. For any other code the
            // local record stays unchanged.
            if (code != 200 || !userInfo_) {
                log(1, __LINE__, "setServerUserInfo: request成功,但是没有成功处理!!!");
                return;
            }
            auto editable = userInfo_->editableUser();
            if (!editable)
                return;
            // Other keys, such as krsid, match no branch and are not stored.
            for (const auto& [key, value] : *sent) {
                if (key == "personal_comment")
                    editable->setPersonalComment(value);
                else if (key == "nickname")
                    editable->setNickName(value);
                else if (key == "sex")
                    editable->setGender(std::atoi(value.c_str()));
                else if (key == "birthday")
                    editable->setBirthday(value);
            }
            // The redraw waits for the write, so it reads the new values.
            QPointer<QObject> weak(this);
            editable->save(
                [weak, this, editable] { ui::onMain(weak, [this] { resetLayout(true); }); });
        }));
}

}  // namespace quenda::app
