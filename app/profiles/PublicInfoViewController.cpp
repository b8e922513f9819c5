/*
 * Shows a public account as a card: portrait, name with a logo, description, verification text and
 * a button that starts a chat. The account is set with setSelectedCharacter, and then setPubInfo
 * or setPopPubInfo copies its fields into the widgets; both end in fillCommon, and without an
 * account they only log. The pop-up variant adds a follow button, and when a follow request
 * succeeds it replaces the account and fills the card again. The constructors make the widgets, so
 * the fill methods use them unchecked.
 */
#include "app/profiles/PublicInfoViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/chat/ChatManager.h"
#include "app/kernel/Navigator.h"
#include "app/profiles/ProfileImages.h"
#include "app/profiles/ProfileKeyText.h"
#include "app/services/ProfileService.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

QString publicInfoText(const std::optional<std::string>& value) {
    return QString::fromStdString(value.value_or(""));
}

QLabel* plain(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void colour(QLabel* label, int rgb) {
    // Pads to six hex digits: 0x0000ff becomes #0000ff, not #ff.
    label->setStyleSheet(QStringLiteral("color: #%1;").arg(rgb, 6, 16, QLatin1Char('0')));
}

}  // namespace

PublicInfoViewController::PublicInfoViewController(std::shared_ptr<IProfileService> profile,
                                                   QWidget* parent,
                                                   std::shared_ptr<INavigator> navigator)
    : profile_(std::move(profile)), navigator_(std::move(navigator)) {
    view_ = new QWidget(parent);
    view_->setObjectName(QStringLiteral("publicInfoCard"));
    // The id selector keeps the white background to the card itself; a bare rule would also reach
    // its child widgets.
    view_->setStyleSheet(QStringLiteral("#publicInfoCard { background: white; }"));
    view_->setAttribute(Qt::WA_StyledBackground);
    headImageView_ = new QLabel(view_);
    headImageView_->setFixedSize(80, 80);
    headImageView_->setScaledContents(true);
    pubDisplayName_ = plain(view_, "pubDisplayName");
    pubDisplayName_->setAlignment(Qt::AlignCenter);
    // Undoes the wrapping set by plain, so the name stays on one line beside the logo.
    pubDisplayName_->setWordWrap(false);
    QFont nameFont;
    nameFont.setPixelSize(16);
    nameFont.setBold(true);
    pubDisplayName_->setFont(nameFont);
    vlogoImageView_ = new QLabel(view_);
    vlogoImageView_->setPixmap(QPixmap::fromImage(profileImage(QStringLiteral("korvalogo"))));
    vlogoImageView_->setFixedSize(16, 16);
    vlogoImageView_->setScaledContents(true);
    functionDesLabel_ = plain(view_, "functionDesLabel");
    functionDesLabel_->setText(loc("publicInfoViewController_FunctionIntr"));
    functionDesContent_ = plain(view_, "functionDesContent");
    vertifyInfoLabel_ = plain(view_, "vertifyInfoLabel");
    vertifyInfoLabel_->setText(loc("publicInfoViewController_AuthenticyData"));
    vertifyInfoContent_ = plain(view_, "vertifyInfoContent");
    goChatBtn_ = new QPushButton(loc("publicInfoViewController_GoChat"), view_);
    goChatBtn_->setObjectName(QStringLiteral("goChatBtn"));
    goChatBtn_->setFixedSize(130, 30);
    connect(goChatBtn_, &QPushButton::clicked, this, [this] { goChat(); });

    auto* layout = new QVBoxLayout(view_);
    // The bottom margin of 60 leaves free the strip where the pop-up card puts its follow button,
    // 10 to 40 above the edge.
    layout->setContentsMargins(40, 30, 40, 60);
    layout->setSpacing(10);
    layout->addWidget(headImageView_, 0, Qt::AlignHCenter);
    auto* nameRow = new QHBoxLayout();
    nameRow->addStretch(1);
    nameRow->addWidget(vlogoImageView_);
    nameRow->addWidget(pubDisplayName_);
    nameRow->addStretch(1);
    layout->addLayout(nameRow);
    layout->addSpacing(10);
    layout->addWidget(functionDesLabel_);
    layout->addWidget(functionDesContent_);
    layout->addWidget(vertifyInfoLabel_);
    layout->addWidget(vertifyInfoContent_);
    layout->addStretch(1);
    layout->addWidget(goChatBtn_, 0, Qt::AlignHCenter);
}

PublicInfoViewController::~PublicInfoViewController() = default;

void PublicInfoViewController::setSelectedCharacter(std::shared_ptr<ZuBMBaseCharacter> character) {
    // Whatever asPublicAccount gives replaces the old account, null included. The widgets keep
    // their former text until a fill method runs.
    account_ = asPublicAccount(character);
}

std::shared_ptr<ZuBMBaseCharacter> PublicInfoViewController::selectedCharacter() const {
    return account_;
}

void PublicInfoViewController::fillCommon() {
    // Needs account_ to be set; both callers test it first. The logo shows only when there is
    // verification text.
    const QString verify = publicInfoText(account_->verifyInfo());
    vlogoImageView_->setVisible(!verify.isEmpty());
    headImageView_->setPixmap(
        QPixmap::fromImage(portraitOrDefault(account_->getPortraitImageData())));
}

void PublicInfoViewController::setPubInfo() {
    if (!account_) {
        LogHelper::logWithLevel(0, LogHelper::makeTag(__func__, __LINE__), "get pub info");
        return;
    }
    pubDisplayName_->setText(publicInfoText(account_->name()));
    functionDesContent_->setText(publicInfoText(account_->desc()));
    vertifyInfoContent_->setText(publicInfoText(account_->verifyInfo()));
    // setPopPubInfo may have hidden this heading on an earlier fill, so it's shown again; here it
    // stays even with no text.
    vertifyInfoLabel_->show();
    fillCommon();
}

void PublicInfoViewController::setPopPubInfo() {
    if (!account_) {
        LogHelper::logWithLevel(0, LogHelper::makeTag(__func__, __LINE__), "get pub info");
        return;
    }
    const QString verify = publicInfoText(account_->verifyInfo());
    vertifyInfoContent_->setText(verify);
    functionDesContent_->setText(publicInfoText(account_->desc()));
    colour(functionDesContent_, 0x333333);
    colour(functionDesLabel_, 0x999999);
    colour(vertifyInfoLabel_, 0x999999);
    pubDisplayName_->setText(publicInfoText(account_->name()));
    colour(pubDisplayName_, 0x333333);
    pubDisplayName_->setAlignment(Qt::AlignCenter);
    // With no verification text the heading goes too, as it would stand over an empty line.
    vertifyInfoLabel_->setVisible(!verify.isEmpty());
    fillCommon();
}

void PublicInfoViewController::goChat() {
    if (navigator_ && account_)
        navigator_->startChat(account_);
}

PublicInfoPopViewController::PublicInfoPopViewController(std::shared_ptr<IProfileService> profile,
                                                         QWidget* parent,
                                                         std::shared_ptr<INavigator> navigator)
    : PublicInfoViewController(std::move(profile), parent, std::move(navigator)) {
    // A child of the card but not in its layout, so it's placed by hand in setPopPubInfo and stays
    // hidden until then.
    followBtn_ = new QPushButton(loc("publicInfoPopViewController_Follow"), view_);
    followBtn_->setObjectName(QStringLiteral("followPublicAccountBtn"));
    followBtn_->hide();
    connect(followBtn_, &QPushButton::clicked, this, [this] { followPublicAccountActions(); });
}

void PublicInfoPopViewController::setPopPubInfo() {
    ui::onMain(this, [this] {
        // Qualified, as a plain call here would name this method again and never end. account_ is
        // read when the lambda runs, so an account set in the meantime is the one shown.
        PublicInfoViewController::setPopPubInfo();
        if (!account_)
            return;
        if (account_->isExisting()) {
            followBtn_->hide();
            return;
        }
        followBtn_->show();
        // Raised above the widgets the layout manages. In a view of 400 x 500 it goes to x = (400
        // - 130) / 2 = 135 and y = 500 - 10 - 30 = 460.
        followBtn_->raise();
        // y 10 from the bottom, centred.
        followBtn_->setGeometry((view_->width() - 130) / 2, view_->height() - 10 - 30, 130, 30);
        followBtn_->setFocus();
    });
}

void PublicInfoPopViewController::followPublicAccountActions() {
    if (!account_ || !profile_)
        return;
    profile_->followPublicAccount(
        PublicAccountId(account_->uid()),
        ui::guarded<std::shared_ptr<ZuBMPublicAccount>>(
            this, [this](const std::shared_ptr<ZuBMPublicAccount>& account, const ErrorPtr&) {
                // May be null; then the toasts are skipped and the rest goes on.
                INavigator* ui = navigator_.get();
                // The error object isn't read: a null account is what marks failure. The log text
                // carries 1 here and 2 below, which tells the two failures apart.
                if (!account) {
                    LogHelper::logWithLevel(2, LogHelper::makeTag(__func__, __LINE__),
                                            "关注服务号失败1!!!");
                    if (ui)
                        ui->showMainWindowToast(
                            loc("PublicInfoPopViewController_addPubAccount_FAILED"));
                    return;
                }
                // An account came back but isn't marked as existing, so it counts as a failure and
                // the card keeps its old account.
                if (!account->isExisting()) {
                    LogHelper::logWithLevel(2, LogHelper::makeTag(__func__, __LINE__),
                                            "关注服务号失败2!!!");
                    if (ui)
                        ui->showMainWindowToast(
                            loc("PublicInfoPopViewController_addPubAccount_FAILED"));
                    return;
                }
                if (ui)
                    ui->showMainWindowToast(
                        loc("PublicInfoPopViewController_addPubAccount_SUCCESS"));
                // The returned account is existing, so the refill takes the branch that hides the
                // follow button.
                account_ = account;
                setPopPubInfo();
            }));
}

}  // namespace quenda::app
