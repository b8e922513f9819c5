/*
 * Reports what the user types in a search field and shows the person or group handed back, or the
 * reason it cannot be added. An edit goes out through searchOperationRefreshBlock; the answer
 * comes in through refreshAddPerson or refreshAddGroup, which fill the result area, set the flags
 * and then report them. A false isNextBtn means that a result is on show and that the next edit
 * takes it down. The window's height follows the result: it is asked to grow by 50 when one is
 * shown and to shrink by 50 when it is hidden. Blocks that are not set are skipped.
 */
#include "app/search/FindPages.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/lists/ListImages.h"
#include "app/search/PlainLabel.h"
#include "app/search/SearchKeyText.h"
#include "app/toolkit/CommonUtilManager.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

// An absent value and an empty one look the same to the callers: both give an empty string, so
// none of them has to test the optional.
QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

}  // namespace

// --- the shared page ---------------------------------------------------------------------------

FindPageBase::FindPageBase(int64_t tabIndex, const QString& placeholderKey, QWidget* parent)
    : QWidget(parent),
      tabIndex_(tabIndex),
      searchBar_(new QLineEdit),
      resultArea_(new QWidget),
      line_(new QFrame),
      infoField_(plainLabel()),
      errorMsg_(plainLabel()) {
    searchBar_->setPlaceholderText(ui::localized(placeholderKey));
    searchBar_->setClearButtonEnabled(true);
    searchBar_->setMinimumHeight(28);
    line_->setFrameShape(QFrame::HLine);
    line_->setStyleSheet(QStringLiteral("color: #dddddd;"));
    errorMsg_->setStyleSheet(QStringLiteral("color: #d0021b;"));
    errorMsg_->setWordWrap(true);
    // The height matches the change sent to setWindowFrameBlock with a result. infoField_ is not
    // placed here: each page adds it to a row of its own inside this area.
    resultArea_->setFixedHeight(kResultHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 6);
    layout->setSpacing(6);
    layout->addWidget(searchBar_);
    layout->addWidget(line_);
    layout->addWidget(resultArea_);
    layout->addWidget(errorMsg_);
    layout->addStretch(1);
    line_->hide();
    resultArea_->hide();
    errorMsg_->hide();
    // textEdited fires for typing but not for setText, so text set by code starts no search, and
    // the shortening in controlTextDidChange does not call the handler again.
    connect(searchBar_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
}

void FindPageBase::controlTextDidChange() {
    // At most 30 UTF-16 units.
    if (searchBar_->text().size() > kMaxTextUnits) {
        searchBar_->setText(searchBar_->text().left(kMaxTextUnits));
    }
    const bool wasNext = isNextBtn;
    // Only a shown result is taken down. Nothing in this file sets isNextBtn back to true, so the
    // holder of the page has to do it after an edit; while it stays false, each further edit asks
    // for another shrink by 50.
    if (!isNextBtn) {
        hideInfo(-kResultHeight);
    }
    if (searchOperationRefreshBlock) {
        searchOperationRefreshBlock(wasNext, tabIndex_, searchBar_->text());
    }
}

void FindPageBase::showInfo(const QString& info, int32_t change) {
    line_->show();
    errorMsg_->hide();
    infoField_->setText(info);
    infoField_->show();
    resultArea_->show();
    resizeWindowWithAnimation(change);
}

void FindPageBase::hideInfo(int32_t change) {
    line_->hide();
    infoField_->hide();
    resultArea_->hide();
    resizeWindowWithAnimation(change);
}

// A shown result stays in place under an error, and controlTextDidChange does not clear the error
// line; showInfo hides it.
void FindPageBase::showErrorMsg(const QString& message, int32_t change) {
    errorMsg_->setText(message);
    errorMsg_->show();
    resizeWindowWithAnimation(change);
}

void FindPageBase::resizeWindowWithAnimation(int32_t change) {
    if (change != 0 && setWindowFrameBlock) {
        setWindowFrameBlock(change);
    }
}

void FindPageBase::onStatusChangeEvent(int64_t status) {
    // The status may arrive on another thread, and widgets may be touched only on the GUI thread.
    ui::onMain(QPointer<QObject>(this), [this, status] {
        showErrorMsg(status == kOfflineStatus ? localizedText("addController_YouOffline") : QString(), 0);
    });
}

void FindPageBase::reportFlags() {
    if (refreshVarValueBlock) {
        refreshVarValueBlock(isNextBtn, hasPersonalInfo, hasGroupInfo, hasPubInfo);
    }
}

// --- the person page --------------------------------------------------------------------------

FindPersonViewController::FindPersonViewController(std::function<int64_t()> currentUserId,
                                                   QWidget* parent)
    : FindPageBase(0, QStringLiteral("findPersonViewController_Placeholder"), parent),
      currentUserId_(std::move(currentUserId)),
      ageLabel_(plainLabel()),
      headIcon_(new QLabel) {
    headIcon_->setFixedSize(40, 40);
    headIcon_->setScaledContents(true);
    ageLabel_->setStyleSheet(QStringLiteral("color: #999999;"));
    auto* row = new QHBoxLayout(resultArea());
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(headIcon_);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(infoField());
    lines->addWidget(ageLabel_);
    row->addLayout(lines, 1);
}

QString FindPersonViewController::nameLine(const ZuBMPerson& person) {
    const QString nick = text(person.nickName()).trimmed();
    const QString account = text(person.userName());
    if (!nick.isEmpty()) {
        // One step for both values: a "%1" typed in a name stays as it is.
        return ui::localized(QStringLiteral("findPages_NickAndAccount")).arg(nick, account);
    }
    return account;
}

void FindPersonViewController::showInfo(const QString& info, int32_t change) {
    ageLabel_->show();
    headIcon_->show();
    FindPageBase::showInfo(info, change);
}

void FindPersonViewController::hideInfo(int32_t change) {
    if (change < 0) {
        headIcon_->hide();
    }
    ageLabel_->hide();
    headIcon_->hide();
    FindPageBase::hideInfo(change);
}

// The refusals are tried in order and the first match wins: the user's own account, an existing
// friend, then a person with friendlyLevel 1 whose friendee_relation is not 2. So relation 0 with
// friendlyLevel 1 and friendee_relation 2 is still shown. A null person gives the not-found text
// and no flag report.
void FindPersonViewController::refreshAddPerson(const std::shared_ptr<ZuBMPerson>& person) {
    if (!person) {
        showErrorMsg(localizedText("findPersonViewController_NoExist"), 0);
        return;
    }
    // Without a currentUserId_ function the user's id counts as 0.
    const int64_t self = currentUserId_ ? currentUserId_() : 0;
    const char* refusal = nullptr;
    if (person->uid() == self) {
        refusal = "findPersonViewController_CannotAddSelf";
    } else if (person->relation() == 2) {
        refusal = "findPersonViewController_AlreadyYouFriend";
    } else if (person->friendlyLevel() == 1 && person->friendee_relation() != 2) {
        refusal = "findPersonViewController_OtherCannotAdd";
    }
    if (refusal != nullptr) {
        showErrorMsg(localizedText(refusal), 0);
        reportFlags();
        return;
    }
    // A second person is ignored without an error or a report until hasPersonalInfo is cleared
    // from outside.
    if (hasPersonalInfo) {
        return;
    }
    hasPersonalInfo = true;
    showPersonInfo(nameLine(*person), kResultHeight);
    const QString age = CommonUtilManager::computeAge(text(person->birthday()));
    // A gender other than 1 or 2 leaves the sex part of the line empty.
    const QString sex = person->gender() == 2   ? localizedText("v3UserInfoViewController_Female")
                        : person->gender() == 1 ? localizedText("v3UserInfoViewController_Male")
                                                : QString();
    ageLabel_->setText(localizedText("findPersonViewController_SexAge").arg(sex, age));
    // Missing data, empty data and data that cannot be decoded all leave the image null, which
    // selects the default avatar below.
    QImage portrait;
    if (auto data = person->getPortraitImageData(); data && !data->empty()) {
        portrait.loadFromData(data->data(), static_cast<int>(data->size()));
    }
    if (portrait.isNull()) {
        portrait = ListImages::named(QStringLiteral("default_user_avatar"));
    }
    headIcon_->setPixmap(QPixmap::fromImage(portrait));
    headIcon_->show();
    // Set before reportFlags, so that the block receives the state with the result on show.
    isNextBtn = false;
    reportFlags();
}

// --- the group page ---------------------------------------------------------------------------

FindGroupViewController::FindGroupViewController(QWidget* parent)
    : FindPageBase(1, QStringLiteral("findGroupViewController_Placeholder"), parent) {
    auto* row = new QHBoxLayout(resultArea());
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(infoField(), 1);
}

QString FindGroupViewController::groupLine(const ZuBMGroup& group) {
    // Both values go in with one arg call. For a group named "a%2" with number 7 this gives "a%2 (
    // 7 )"; two chained calls would put the number into the name as well and give "a7 ( 7 )".
    return QStringLiteral("%1 ( %2 )")
        .arg(text(group.displayName()), QString::number(static_cast<qlonglong>(group.uid())));
}

void FindGroupViewController::refreshAddGroup(const std::shared_ptr<ZuBMGroup>& group) {
    // Unlike the person page, a group that arrives while hasGroupInfo is set is answered with the
    // error text, just like a null one, and the flags are reported.
    if (!group || hasGroupInfo) {
        showErrorMsg(localizedText("findGroupViewController_SorryTip"), 0);
        reportFlags();
        return;
    }
    hasGroupInfo = true;
    showInfo(groupLine(*group), kResultHeight);
    isNextBtn = false;
    reportFlags();
}

}  // namespace quenda::app
