/*
 * Builds the sign-in window in code and runs one sign-in at a time through the service it is
 * given. The constructor lays out the form and fills it from the remembered account. A sign-in
 * checks the fields, hides the form, moves the head image down and hands the data over; the answer
 * restores the form and either pauses the background view or turns the refusal into a question, a
 * sheet or an alert, some of which start the next attempt. The flag loading_ ties these steps
 * together: it blocks a second sign-in and keeps the ring turning. A second, saved set of field
 * values lets the user switch between the standard and the phone form.
 */
#include "app/signin/LoginWindowController.h"

#include <QApplication>
#include <QFile>
#include <QFocusEvent>
#include <QGraphicsBlurEffect>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>
#include <cmath>
#include <utility>

#include "app/signin/CountryCodeViews.h"
#include "app/signin/SignInFailure.h"
#include "app/sheets/SignInSheets.h"
#include "app/signin/ZuAVPalyView.h"
#include "app/toolkit/AnimationAdapter.h"
#include "app/toolkit/Buttons.h"
#include "app/toolkit/ClickableTextField.h"
#include "app/toolkit/ClipImageView.h"
#include "app/toolkit/FlatView.h"
#include "app/toolkit/LoginContentView.h"
#include "app/toolkit/LoginWindow.h"
#include "app/toolkit/ZuBaseSecureTextField.h"
#include "app/toolkit/ZuBaseTextField.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ColorHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {

// A press that a child widget accepts does not arrive here, so the block runs for presses beside
// the fields and buttons. The window uses it to take the focus out of the fields.
void LoginView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (mouseDownBlock) {
        mouseDownBlock();
    }
}

// Lays a dark film over the background view: at alpha 0.8 a fifth of what lies below still shows
// through. The corners outside the radius of 6 stay unpainted.
void LoginInterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    QColor colour(0x16, 0x16, 0x21);
    colour.setAlphaF(0.8);
    painter.fillPath(path, colour);
}

namespace {

using ui::localized;

constexpr int kH = LoginWindowController::kHeight;

// Frames in the layout are given from the bottom left of a parent as tall as the window.
QRect frame(int x, int y, int w, int h) {
    // Qt counts y downwards from the top, so the top edge is the height less y less h. For example
    // frame(36, 114, 188, 1), the line under the account, has its top at kH - 115, and the account
    // field at frame(36, 125, 188, 23) ends at kH - 125, ten pixels above it.
    return QRect(x, kH - y - h, w, h);
}

QColor white(double alpha) {
    QColor colour(Qt::white);
    colour.setAlphaF(alpha);
    return colour;
}

// Image names of the application's resources; a name without a resource leaves the button
// bare, the name stays readable as a property.
void setImages(ZuBaseButton* button, const QString& normal, const QString& hover,
               const QString& pressed) {
    // The three names are stored as given, while only the normal and the hover name become icons
    // here. A name such as "login_null" is looked up as ":/signin/login_null.png".
    button->setProperty("imageName", normal);
    button->setProperty("hoverImageName", hover);
    button->setProperty("pressedImageName", pressed);
    const QIcon icon(QStringLiteral(":/signin/%1.png").arg(normal));
    button->setIcon(icon);
    button->setNormalImage(icon);
    // An empty hover name means the button has no hover picture of its own, so the normal one is
    // used and the button does not go blank under the mouse.
    button->setHoverImage(hover.isEmpty() ? icon
                                          : QIcon(QStringLiteral(":/signin/%1.png").arg(hover)));
}

// Makes the line edit see-through so that the film behind it shows. The frame, the focus ring of
// macOS and the style sheet's border are each switched off, since each would draw a box of its own
// around the text.
void styleField(QLineEdit* field) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, white(0.6));
    palette.setColor(QPalette::PlaceholderText, white(0.15));
    field->setPalette(palette);
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font = field->font();
    // The dialling-code field measures its text at size 17 too, so code and number look like one
    // line in the phone form.
    font.setPixelSize(17);
    field->setFont(font);
    field->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
}

void styleLink(QLabel* label, const QString& text) {
    label->setText(text);
    // Plain text keeps the label from reading characters such as "<" in a localized string as
    // markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x79, 0x7e, 0x86));
    label->setPalette(palette);
}

// Draws the picture shown when the account has no head image of its own: a circle for the head and
// a larger one for the shoulders. The larger circle runs from y 52 to 112, so the lower edge of
// the 90 pixel image cuts it off.
QImage defaultHead() {
    QImage image(90, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x5a, 0x5f, 0x6b));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xc8, 0xcc, 0xd4));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(30, 16, 30, 30));
    painter.drawEllipse(QRectF(15, 52, 60, 60));
    return image;
}

// The spinning ring around the head image: a bright arc on a faint circle.
QImage ringImage() {
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(white(0.15), 3));
    painter.drawEllipse(QRectF(4, 4, 112, 112));
    painter.setPen(QPen(QColor(0x37, 0x89, 0xf1), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, from three o'clock and counterclockwise. The
    // start of 90 * 16 is twelve o'clock and the span of 90 * 16 is a quarter turn, so the bright
    // part ends at nine o'clock.
    painter.drawArc(QRectF(4, 4, 112, 112), 90 * 16, 90 * 16);
    return image;
}

// The ring turned about its centre, at its own size.
QImage turned(const QImage& ring, double degrees) {
    // A turned square needs a larger bounding box, so the result grows with the angle. At 45
    // degrees a ring of 120 becomes about 170 wide, and the copy below then starts about 25 pixels
    // in; without that cut the ring would seem to swell and shrink while it turns.
    const QImage rotated = ring.transformed(QTransform().rotate(degrees), Qt::SmoothTransformation);
    return rotated.copy((rotated.width() - ring.width()) / 2,
                        (rotated.height() - ring.height()) / 2, ring.width(), ring.height());
}

// Holds the address in a static that is made on first use and handed out by reference. The setter
// writes through that reference, so a new address applies to every controller in the process.
QString& registrationPage() {
    static QString page = QStringLiteral("https://passport.quenda.chat/v2/?reg");
    return page;
}

}  // namespace

QString LoginWindowController::registrationPageURL() {
    return registrationPage();
}

void LoginWindowController::setRegistrationPageURL(const QString& url) {
    registrationPage() = url;
}

// Either pointer may be null: the service and the sheets are tested before each call on them. The
// form is built and filled before the event filter goes onto the window, so the filter sees the
// window's own events only from then on.
LoginWindowController::LoginWindowController(std::shared_ptr<ISignInService> service,
                                             std::shared_ptr<ISignInSheets> sheets)
    : service_(std::move(service)), sheets_(std::move(sheets)) {
    window_ = new LoginWindow();
    // Closing the window only hides it. The controller owns it and deletes it in the destructor,
    // and its member pointers to the widgets stay usable after a close.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    windowDidLoad();
    window_->installEventFilter(this);
}

LoginWindowController::~LoginWindowController() {
    delete window_;
}

void LoginWindowController::showWindow() {
    // Centres the window in the area that panels and task bars leave free. Without a primary
    // screen the window is shown wherever it already is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    window_->show();
}

// Creates all views once, wires them to the controller and ends with reset(), which reads the
// remembered account. Siblings made later lie on top of earlier ones, so the order of creation is
// also the order of the layers: background, film, head image, form, country picker, close button.
void LoginWindowController::windowDidLoad() {
    auto* content = new QWidget;
    content->setFixedSize(kWidth, kHeight);
    window_->setContentView(content);
    window_->resize(kWidth, kHeight);
    defaultHeadImg_ = defaultHead();
    // The saved head starts as the default one, so the first switch to the other form brings up
    // the default picture without a border.
    saveHeadImg_ = defaultHeadImg_;
    namePlaceHolder_ = localized("loginWindowController_AccountName");
    passwdPlaceHolder_ = localized("loginWindowController_Password");
    // The blocks set below are plain std::function members, which Qt does not disconnect when the
    // controller goes. They hold this guarded pointer and test it; the signal connections name the
    // controller as their context and end with it.
    const QPointer<LoginWindowController> self(this);

    avView = new ZuAVPalyView(content);
    avView->setGeometry(0, 0, kWidth, kHeight);
    // The view gets a weak pointer so that its block does not keep the service alive. Once the
    // service is gone, the block answers false.
    const std::weak_ptr<ISignInService> service = service_;
    avView->isLogin = [service] {
        auto held = service.lock();
        return held && held->isLogin();
    };
    avView->addAVPalyer();
    blur_ = new QGraphicsBlurEffect(avView);
    // The effect belongs to the background view alone, so the film and the form above it stay
    // sharp. The view takes ownership of the effect; blur_ is only used to change the radius.
    avView->setGraphicsEffect(blur_);
    interView = new LoginInterView(content);
    interView->setGeometry(0, 0, kWidth, kHeight);
    loginContentView = new LoginContentView(content);
    loginContentView->setGeometry(0, 0, kWidth, kHeight);
    loginView = new LoginView(content);
    loginView->setGeometry(0, 0, kWidth, kHeight);
    countryCodeSelectView = new ZuCountryCodeSelectView(QRect(0, 0, kWidth, kHeight), content);
    countryCodeSelectView->hide();
    countryCodeSelectView->onCountrySelected = [self](int64_t code) {
        if (self) {
            self->onCountrySelected(code);
        }
    };
    closeBtn = new ZuBaseButton(content);
    closeBtn->setGeometry(frame(12, 304, 14, 14));
    setImages(closeBtn, "button_red_close_btn", "button_red_close_btn_over",
              "button_red_close_btn_down");
    closeBtn->setStyleSheet(
        QStringLiteral("background: #fc605c; border: none; border-radius: 7px;"));
    connect(closeBtn, &QPushButton::clicked, this, [this] { closeBtnClicked(); });

    headImg = new ClipImageView(loginContentView);
    // The head spans x 85 to 175 and y 193 to 283 from the bottom, so its centre is at x 130.
    headImg->setGeometry(frame(85, 193, 90, 90));
    headImg->setImage(defaultHeadImg_);
    headImg->canMove = true;
    headRingImg = new ClipImageView(loginContentView);
    // The ring's centre is at x 130, y 180 from the bottom. The head's centre is at y 238 and
    // moves down by 58 during a sign-in, which also gives 180: the ring fits around the head only
    // in its lowered place, so 58 and these frames must change together.
    headRingImg->setGeometry(frame(70, 120, 120, 120));
    headRingImg->isRound = false;
    ringImage_ = ringImage();
    headRingImg->setImage(ringImage_);
    headRingImg->canMove = true;
    headRingImg->hide();
    statusImgBtn = new ZuBaseButton(loginContentView);
    // The centre of this button is at x 130, y 193 from the bottom, the middle of the head's lower
    // edge. It moves by the same distance as the head to stay there.
    statusImgBtn->setGeometry(frame(124, 187, 12, 12));
    connect(statusImgBtn, &QPushButton::clicked, this, [this] { changeStatus(); });

    nameFiledbottomLine = new FlatView(loginView);
    nameFiledbottomLine->setGeometry(frame(36, 114, 188, 1));
    nameFiledbottomLine->backColor = white(0.3);
    passFiledbottomLine = new FlatView(loginView);
    passFiledbottomLine->setGeometry(frame(36, 64, 188, 1));
    passFiledbottomLine->backColor = white(0.3);
    countryCodeTextView = new ZuCountryCodeTextView(loginView);
    countryCodeTextView->setGeometry(frame(36, 125, 80, 24));
    countryCodeTextView->hide();
    countryCodeTextView->needUpdateLayout = [self](int width) {
        if (self) {
            self->needUpdateLayout(width);
        }
    };
    countryCodeTextView->mouseDownBlock = [self] {
        if (self) {
            self->startMoveToCountrySelectViewAnimation();
        }
    };
    name = new ZuBaseTextField(loginView);
    name->setObjectName(QStringLiteral("name"));
    name->setGeometry(frame(36, 125, 188, 23));
    styleField(name);
    name->setPlaceholderText(namePlaceHolder_);
    passwd = new ZuBaseSecureTextField(loginView);
    passwd->setObjectName(QStringLiteral("passwd"));
    // The field ends at x 196, where the sign-in button begins; the button ends at 224, level with
    // the line below, which runs from 36 to 224.
    passwd->setGeometry(frame(36, 75, 160, 23));
    styleField(passwd);
    passwd->setPlaceholderText(passwdPlaceHolder_);
    loginBtn = new ZuBaseButton(loginView);
    loginBtn->setObjectName(QStringLiteral("loginBtn"));
    loginBtn->setGeometry(frame(196, 71, 28, 28));
    loginBtn->setText(QStringLiteral("→"));
    loginBtn->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #3789f1; border: none; border-radius: 14px; }"
        "QPushButton:disabled { color: #797e86; background: #2a2c36; }"));
    setImages(loginBtn, "login_null", QString(), "login_select");
    loginBtn->setEnabled(false);
    loginBtn->setDefault(true);
    loginBtn->setShortcut(QKeySequence(Qt::Key_Return));
    // This is the pressed signal, so the sign-in begins as the button goes down and not when it is
    // let go.
    connect(loginBtn, &QPushButton::pressed, this, [this] { login(true); });
    savePasswdBtn = new ZuBaseButton(loginView);
    savePasswdBtn->setGeometry(frame(37, 42, 12, 12));
    savePasswdBtn->setCheckable(true);
    savePasswdBtn->setChecked(true);
    savePasswdBtn->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #797e86; border-radius: 2px; }"
                       "QPushButton:checked { background: #3789f1; }"));
    setImages(savePasswdBtn, "savepassw", "savepassw_h", "savepassw_d");
    connect(savePasswdBtn, &QPushButton::clicked, this, [this] { onSavePasswdBtn(); });
    passwdLabel = new QLabel(loginView);
    passwdLabel->setGeometry(frame(53, 38, 72, 20));
    styleLink(passwdLabel, localized("loginWindowController_RememberPasswords"));
    regClickLable = new ClickableTextField(loginView);
    regClickLable->setGeometry(frame(172, 38, 60, 20));
    styleLink(regClickLable, localized("loginWindowController_RegisteAccount"));
    regClickLable->setWantsHover(true);
    regClickLable->action = [self] {
        if (self) {
            self->regBtnClicked();
        }
    };
    switchLidTypeText = new ClickableTextField(loginView);
    switchLidTypeText->setGeometry(frame(36, 306, 212, 15));
    styleLink(switchLidTypeText, localized("loginWindowController_SwitchToPhone"));
    switchLidTypeText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    switchLidTypeText->setWantsHover(true);
    switchLidTypeText->action = [self] {
        if (self) {
            self->switchLidTypeClicked();
        }
    };
    // Gives the status button its first picture and tag before reset() runs. A remembered status
    // other than 1 or 4 leaves the picture alone and relies on this one.
    setStatusImg(1);

    // The form's key loop: account, password, remember, sign in, account. Return signs in from
    // either field (also while the button is still disabled: the alert then says what is
    // missing).
    // The other buttons are for the mouse, so the loop holds these four alone.
    savePasswdBtn->setFocusPolicy(Qt::StrongFocus);
    loginBtn->setFocusPolicy(Qt::StrongFocus);
    closeBtn->setFocusPolicy(Qt::NoFocus);
    statusImgBtn->setFocusPolicy(Qt::NoFocus);
    QWidget::setTabOrder(name, passwd);
    QWidget::setTabOrder(passwd, savePasswdBtn);
    QWidget::setTabOrder(savePasswdBtn, loginBtn);
    connect(name, &QLineEdit::returnPressed, this, [this] { login(true); });
    connect(passwd, &QLineEdit::returnPressed, this, [this] { login(true); });

    loginView->mouseDownBlock = [self] {
        if (self) {
            self->textFieldResignFocus();
        }
    };
    // The fields report every caret move; only those of the field being edited count as the
    // user entering it (filling the form from the saved account moves carets too).
    name->installEventFilter(this);
    passwd->installEventFilter(this);
    // Once the user is in this field its placeholder goes, the other field's returns and the
    // background blurs more strongly. The password block does the same the other way round, so at
    // most one placeholder is blanked at a time.
    name->mouseDownBlock = [self] {
        if (self && self->name->hasFocus() && !self->quietFocus_) {
            self->passwd->setPlaceholderText(self->passwdPlaceHolder_);
            self->name->setPlaceholderText(QString());
            self->setBlur(6.0);
        }
    };
    passwd->mouseDownBlock = [self] {
        if (self && self->passwd->hasFocus() && !self->quietFocus_) {
            self->name->setPlaceholderText(self->namePlaceHolder_);
            self->passwd->setPlaceholderText(QString());
            self->setBlur(6.0);
        }
    };
    // The signal textEdited comes from the user's own changes and not from setText() or clear().
    // The form can therefore be filled or switched in code without these handlers wiping the
    // password or the account type.
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) { nameEdited(text); });
    connect(passwd, &QLineEdit::textEdited, this,
            [this](const QString& text) { passwdEdited(text); });

    ringTurn_ = new QVariantAnimation(this);
    // Counting from 360 down to 0 turns the ring counterclockwise, one full turn in 600
    // milliseconds.
    ringTurn_->setStartValue(360.0);
    ringTurn_->setEndValue(0.0);
    ringTurn_->setDuration(600);
    connect(ringTurn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
        // Each step turns the untouched ringImage_ and not the picture now on show; otherwise the
        // smoothing of each step would add up and blur the ring.
        headRingImg->setImage(turned(ringImage_, angle.toDouble()));
    });
    // The animation runs a single turn, and its end starts the next one as long as the sign-in is
    // still waiting. Clearing loading_ is thus enough to let the ring run out.
    connect(ringTurn_, &QVariantAnimation::finished, this, [this] {
        if (loading_) {
            headRingImg->show();
            startRefreshAnimation();
        }
    });

    setBlur(2.0);
    reset();
}

void LoginWindowController::setBlur(double radius) {
    blurRadius_ = radius;
    blur_->setBlurRadius(radius);
}

// Switches picture and enabled state together. The button's state does not stop a sign-in by
// itself, since Return in a field calls login() directly, which makes its own checks.
void LoginWindowController::setLoginButtonUsable(bool usable) {
    if (usable) {
        setImages(loginBtn, "login_input", "login_select", "login_select");
    } else {
        setImages(loginBtn, "login_null", QString(), "login_select");
    }
    loginBtn->setEnabled(usable);
}

void LoginWindowController::setHeadImage(const QImage& image, bool bordered) {
    headImg->setImage(image);
    headImg->setProperty("borderWidth", bordered ? 2.0 : 0.0);
}

void LoginWindowController::needUpdateLayout(int width) {
    // Makes room for the dialling code on the left while the right edge stays at 224. With a width
    // of 40 the field starts at 76 and is 148 wide, and 76 + 148 = 224.
    name->setGeometry(frame(36 + width, 125, 188 - width, 23));
}

// Fills the form from the account the service remembers. With no such account the fields keep what
// they hold, the box is cleared and the status goes back to 1. The values are set in code, so the
// edit handlers do not run and the account type read here is kept.
void LoginWindowController::reset() {
    loginView->show();
    closeBtn->show();
    const ZuBMAppUserPtr user = service_ ? service_->lastLoginUser() : nullptr;
    if (!user) {
        savePasswdBtn->setChecked(false);
        setStatusImg(1);
        focusFirstField();
        return;
    }
    // The cast folds both range checks into one: 0 to 3 pass, while a negative type such as -1
    // becomes 4294967295 and fails. For a type outside the range, the form and lidType_ stay as
    // they are.
    if (static_cast<uint32_t>(user->lidType) <= 3) {
        lidType_ = user->lidType;
        if (lidType_ == 3) {
            countryCode_ = user->countryCode;
            regClickLable->hide();
            switchLidTypeText->setGeometry(frame(36, 306, 212, 15));
            switchLidTypeText->setText(localized("loginWindowController_SwitchToStandard"));
            namePlaceHolder_ = localized("loginWindowController_PhoneNumber");
            name->setPlaceholderText(namePlaceHolder_);
            // The code field asks for its width through needUpdateLayout, which sets the account
            // field's frame. That is why only the other branch sets this frame itself.
            countryCodeTextView->setCountryCode(countryCode_);
            countryCodeTextView->show();
        } else {
            countryCode_ = 1;
            regClickLable->show();
            countryCodeTextView->hide();
            name->setGeometry(frame(36, 125, 188, 23));
        }
    }
    if (!user->loginName.empty()) {
        name->setText(QString::fromStdString(user->loginName));
        setStatusImg(user->loginStatus);
        const QString headPath = QString::fromStdString(user->headPath);
        // A path with "png" anywhere in it is skipped, and the head then stays as it was.
        if (!user->headPath.empty() && !headPath.contains(QStringLiteral("png"))) {
            LogHelper::logWithLevel(0, "headPath:" + user->headPath);
            const QImage image(headPath);
            if (image.isNull()) {
                headImg->setProperty("borderWidth", 0.0);
            } else {
                // Only images narrower than 90 pixels are scaled, and the height is not looked at:
                // one of 60 by 80 becomes 90 by 90, one of 120 by 80 is passed on unchanged.
                setHeadImage(image.width() >= 90 ? image : imageResize(image, QSize(90, 90)), true);
            }
        }
    } else {
        name->clear();
        setStatusImg(1);
    }
    // A remembered password counts only together with an account name. Without both, the password
    // field is emptied, the box is cleared and the button is disabled.
    if (!user->passWord.empty() && !user->loginName.empty()) {
        passwd->setText(QString::fromStdString(user->passWord));
        savePasswdBtn->setChecked(true);
        setLoginButtonUsable(true);
    } else {
        passwd->clear();
        savePasswdBtn->setChecked(false);
        loginBtn->setEnabled(false);
    }
    focusFirstField();
}

// Serves two purposes: it puts the focus in the right field whenever the window is shown, and it
// tells focus that arrives by itself from focus the user gives by mouse or Tab key.
bool LoginWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show) {
        focusFirstField();
    }
    if ((watched == name || watched == passwd) && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Activating the window gives the first reason, and setFocus() without an argument, as in
        // focusFirstField(), gives the second. A click or Tab has another reason and goes the
        // normal way.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::OtherFocusReason) {
            // The caret moves this focus brings are not the user entering the field: the field
            // takes the event here, with the moves marked as such.
            quietFocus_ = true;
            // The field handles the event inside the marked stretch, so a caret move it reports
            // meanwhile finds quietFocus_ set and leaves blur and placeholders alone. Returning
            // the field's own result keeps Qt from delivering a handled event a second time.
            const bool handled = watched->event(event);
            quietFocus_ = false;
            return handled;
        }
    }
    return QObject::eventFilter(watched, event);
}

void LoginWindowController::focusFirstField() {
    // The typing starts in the account field, or in the password field when the account is
    // remembered; the empty fields keep showing their placeholders.
    (name->text().isEmpty() ? static_cast<QWidget*>(name) : passwd)->setFocus();
}

// Sets the status to be sent and the look of the button. The "tag" property records which of the
// two looks is on show, and changeStatus() reads it to pick the next one.
void LoginWindowController::setStatusImg(int32_t status) {
    if (status == 1) {
        setImages(statusImgBtn, "online", "online_h", "online_d");
        statusImgBtn->setProperty("tag", 0);
        statusImgBtn->setStyleSheet(
            QStringLiteral("background: #3ecf6e; border: none; border-radius: 6px;"));
        userStatus_ = 1;
    } else if (status == 4) {
        setImages(statusImgBtn, "yinshen", "yinshen_h", "yinshen_d");
        statusImgBtn->setProperty("tag", 1);
        statusImgBtn->setStyleSheet(
            QStringLiteral("background: #9a9ea6; border: none; border-radius: 6px;"));
        userStatus_ = 4;
    } else {
        // Another value counts as status 1 for the sign-in, without a change to the button's
        // picture or tag.
        userStatus_ = 1;
    }
}

void LoginWindowController::changeStatus() {
    // Tag 0 belongs to status 1 and leads to 4; tag 1 belongs to status 4 and leads back to 1.
    setStatusImg(statusImgBtn->property("tag").toInt() != 0 ? 1 : 4);
}

void LoginWindowController::onSavePasswdBtn() {
    // The button is checkable, so Qt has already flipped it when the click is reported. All that
    // is left is to take the focus out of the fields.
    textFieldResignFocus();
}

void LoginWindowController::regBtnClicked() {
    ui::workspace().openURL(QUrl(registrationPageURL()));
}

void LoginWindowController::closeBtnClicked() {
    window_->close();
}

// Removes the caret and puts both placeholders back, as the field blocks may have blanked one. It
// also carries a changed namePlaceHolder_ into the account field, so switching the form ends with
// this call.
void LoginWindowController::textFieldResignFocus() {
    if (QWidget* focused = window_->focusWidget()) {
        focused->clearFocus();
    }
    name->setPlaceholderText(namePlaceHolder_);
    passwd->setPlaceholderText(passwdPlaceHolder_);
}

// Besides emptying the form, this makes the service drop the remembered account, so it is more
// than a visual reset.
void LoginWindowController::clearAll() {
    name->clear();
    passwd->clear();
    setHeadImage(defaultHeadImg_, false);
    setStatusImg(1);
    savePasswdBtn->setChecked(false);
    if (service_) {
        service_->removeLastLoginUser();
    }
}

// The password, head, status and box belong to the account that was shown, so the first changed
// character drops them all. Only an emptied field goes through clearAll() and so also removes the
// remembered account.
void LoginWindowController::nameEdited(const QString& text) {
    if (text.isEmpty()) {
        clearAll();
    }
    setHeadImage(defaultHeadImg_, false);
    passwd->clear();
    setStatusImg(1);
    savePasswdBtn->setChecked(false);
    // A type taken from the remembered account or from an earlier answer does not hold for the new
    // text, so it returns to 0. Type 3 is the phone form itself and stays until the user switches.
    if (lidType_ != 3) {
        lidType_ = 0;
    }
}

void LoginWindowController::passwdEdited(const QString& text) {
    setLoginButtonUsable(!text.isEmpty());
    if (lidType_ != 3) {
        lidType_ = 0;
    }
}

// Swaps the form on show with the saved one, so switching twice brings back what was typed. The
// current values are read into locals first, the saved ones are put into the widgets, and only
// then are the members overwritten; written any earlier, the other form's values would be lost.
void LoginWindowController::switchLidTypeClicked() {
    const QString loginName = name->text();
    const QString password = passwd->text();
    const bool boxState = savePasswdBtn->isChecked();
    const int32_t status = userStatus_;
    const QImage head = headImg->image();

    name->setText(saveLoginName_);
    passwd->setText(savePassword_);
    savePasswdBtn->setChecked(saveSaveBtnState_);
    setStatusImg(saveLoginStatus_);
    // Images are compared by their content, so a border appears only when the saved head differs
    // from the default picture.
    setHeadImage(saveHeadImg_, saveHeadImg_ != defaultHeadImg_);
    setLoginButtonUsable(!savePassword_.isEmpty());

    if (lidType_ == 3) {
        lidType_ = 0;
        regClickLable->show();
        switchLidTypeText->setGeometry(frame(36, 306, 212, 15));
        switchLidTypeText->setText(localized("loginWindowController_SwitchToPhone"));
        namePlaceHolder_ = localized("loginWindowController_AccountName");
        name->setGeometry(frame(36, 125, 188, 23));
        countryCodeTextView->hide();
    } else {
        lidType_ = 3;
        regClickLable->hide();
        switchLidTypeText->setGeometry(frame(36, 306, 212, 15));
        switchLidTypeText->setText(localized("loginWindowController_SwitchToStandard"));
        namePlaceHolder_ = localized("loginWindowController_PhoneNumber");
        countryCodeTextView->setCountryCode(countryCode_);
        countryCodeTextView->show();
    }
    textFieldResignFocus();

    saveLoginName_ = loginName;
    savePassword_ = password;
    saveSaveBtnState_ = boxState;
    saveLoginStatus_ = status;
    saveHeadImg_ = head;
}

void LoginWindowController::onCountrySelected(int64_t code) {
    // The return button reports 0, which, like choosing the current country again, only slides
    // back. Another code also empties both fields, because the number and password were entered
    // for the previous code.
    if (code > 0 && code != countryCode_) {
        countryCode_ = code;
        countryCodeTextView->setCountryCode(code);
        name->clear();
        passwd->clear();
    }
    startMoveToLoginViewAnimation();
}

namespace {

// Slides the view along x; the end position stays once the animation is over.
void slide(QWidget* view, int fromX, int toX, QAbstractAnimation::DeletionPolicy policy) {
    // The animation is a child of the view it moves, so it goes away with the view if it has not
    // finished by then.
    auto* animation = new QPropertyAnimation(view, "pos", view);
    animation->setDuration(300);
    animation->setStartValue(QPoint(fromX, 0));
    animation->setEndValue(QPoint(toX, 0));
    animation->start(policy);
}

}  // namespace

void LoginWindowController::startMoveToCountrySelectViewAnimation() {
    countryCodeSelectView->show();
    // Raising the picker puts it above the close button as well, so the button is raised after it
    // to stay visible and usable.
    countryCodeSelectView->raise();
    closeBtn->raise();
    slide(loginView, 0, -kWidth, QAbstractAnimation::DeleteWhenStopped);
    slide(loginContentView, 0, -kWidth, QAbstractAnimation::DeleteWhenStopped);
    auto* picker = new ZuCABasicAnimation(countryCodeSelectView, "pos", countryCodeSelectView);
    picker->setDuration(300);
    picker->setStartValue(QPoint(kWidth, 0));
    picker->setEndValue(QPoint(0, 0));
    const QPointer<LoginWindowController> self(this);
    picker->onAnimationStop = [self](bool) {
        if (self) {
            // The two views are hidden only when the slide is over, since they must be seen moving
            // out while the picker moves in.
            self->loginView->hide();
            self->loginContentView->hide();
            self->countryCodeSelectView->show();
        }
    };
    ZuCABasicAnimation::add(picker, countryCodeSelectView,
                            QStringLiteral("animcountryCodeSelectView"));
}

void LoginWindowController::startMoveToLoginViewAnimation() {
    // Both views were hidden at the end of the slide to the picker, so they have to be shown
    // before they can be seen coming back.
    loginView->show();
    loginContentView->show();
    slide(loginView, -kWidth, 0, QAbstractAnimation::DeleteWhenStopped);
    slide(loginContentView, -kWidth, 0, QAbstractAnimation::DeleteWhenStopped);
    auto* picker = new ZuCABasicAnimation(countryCodeSelectView, "pos", countryCodeSelectView);
    picker->setDuration(300);
    picker->setStartValue(QPoint(0, 0));
    picker->setEndValue(QPoint(kWidth, 0));
    const QPointer<LoginWindowController> self(this);
    picker->onAnimationStop = [self](bool) {
        if (self) {
            self->loginView->show();
            self->loginContentView->show();
            self->countryCodeSelectView->hide();
            self->textFieldResignFocus();
        }
    };
    ZuCABasicAnimation::add(picker, countryCodeSelectView,
                            QStringLiteral("animcountryCodeSelectView"));
}

QMessageBox* LoginWindowController::currentAlert() const {
    return currentAlert_.data();
}

void LoginWindowController::showAlert(QMessageBox* alert) {
    currentAlert_ = alert;
}

// Checks the fields, locks the window for one attempt and hands the data to the service. The
// user's own sign-ins pass true; the retries after a question or sheet pass false and so keep the
// answer just given.
void LoginWindowController::login(bool fromButton) {
    if (loading_) {
        return;
    }
    // Spaces around the account are never part of it, neither for the server nor for the
    // remembered account.
    const QString account = name->text().trimmed();
    if (account != name->text()) {
        name->setText(account);
    }
    const bool tooLong = account.size() > kMaxAccountLength;
    // The first fault found decides the text: an empty account, then one that is too long, then an
    // empty password. An empty key means that all three checks passed.
    const QString key = account.isEmpty() ? QStringLiteral("loginWindowController_InputAccountTip")
                        : tooLong         ? QStringLiteral("loginWindowController_AccountTooLong")
                        : passwd->text().isEmpty()
                            ? QStringLiteral("loginWindowController_InputPasswordTip")
                            : QString();
    if (!key.isEmpty()) {
        ui::AlertTexts texts;
        texts.message = localized("loginWindowController_Error");
        texts.defaultButton = localized("global_OK");
        // Only the text about the length has a place for a number, so only there is the limit
        // filled in.
        texts.informative = tooLong ? localized(key).arg(kMaxAccountLength) : localized(key);
        QMessageBox* alert = ui::Alert::create(texts, window_);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::ApplicationModal);
        alert->open();
        showAlert(alert);
        return;
    }
    if (fromButton) {
        // A user name chosen in the sheet is meant for the retry that the sheet starts. A sign-in
        // begun by the user drops it, so it is not sent with another account.
        mNewUsername_.reset();
    }
    loginView->hide();
    closeBtn->hide();
    // Must be set before the animation starts, because the animation's end shows the ring only
    // while this flag is on.
    loading_ = true;
    startGoBottomAnimation();
    statusImgBtn->setEnabled(false);
    // With the box cleared, the remembered account is removed before the attempt, so it is gone
    // even if the sign-in is refused.
    if (!savePasswdBtn->isChecked() && service_) {
        service_->removeLastLoginUser();
    }

    LoginInfo info;
    info.loginName = name->text().toStdString();
    info.loginPassword = passwd->text().toStdString();
    info.isSavePassword = savePasswdBtn->isChecked();
    info.verifyCodeInfo = verifyCode_;
    info.userStatus = userStatus_;
    info.mNewUsername = mNewUsername_;
    info.lidType = lidType_;
    info.countryCode = countryCode_;
    // Only the sign-in the user chose it for.
    info.startNewLocalHistory = std::exchange(startNewLocalHistory_, false);

    // Core threads: the answer runs on the main thread, and not at all once the window is gone.
    auto done = ui::guarded<SignInAnswer>(
        this, [this](const SignInAnswer& answer, ErrorPtr error) { loginReturned(answer, error); });
    if (service_) {
        service_->login(info, std::move(done));
    }
}

void LoginWindowController::loginReturned(const SignInAnswer& answer, const ErrorPtr& error) {
    // Cleared before the animations are stopped: the callbacks that show the ring and start it
    // again test this flag, so an animation ending now cannot bring the ring back.
    loading_ = false;
    ringTurn_->stop();
    // An animation started with DeleteWhenStopped is deleted later from the event loop, so
    // stopping it does not change this child list during the loop.
    for (QObject* child : headImg->children()) {
        if (auto* animation = qobject_cast<QAbstractAnimation*>(child)) {
            animation->stop();
        }
    }
    for (QObject* child : statusImgBtn->children()) {
        if (auto* animation = qobject_cast<QAbstractAnimation*>(child)) {
            animation->stop();
        }
    }
    statusImgBtn->setEnabled(true);
    headRingImg->hide();
    loginView->show();
    closeBtn->show();
    // Puts the head and the status button back at their starting places. This comes after the
    // animations are stopped, as one still running would move them away again.
    goOldRect();
    setBlur(2.0);
    // Both no error and an error with code 200 count as success. Only then is the background view
    // paused; after a refusal it goes on behind the form.
    if (error && error->code != 200) {
        loginFail(error, answer);
    } else {
        avView->pause();
    }
}

// Moves the head and its status button down together. Neither animation has a start value, so each
// begins at the current position, and the end of the status button's move brings up the ring.
void LoginWindowController::startGoBottomAnimation() {
    auto* head = new QPropertyAnimation(headImg, "pos", headImg);
    head->setDuration(500);
    head->setEndValue(headImg->pos() + QPoint(0, 58));
    head->start(QAbstractAnimation::DeleteWhenStopped);
    auto* status = new ZuCABasicAnimation(statusImgBtn, "pos", statusImgBtn);
    status->setDuration(500);
    status->setEndValue(statusImgBtn->pos() + QPoint(0, 58));
    const QPointer<LoginWindowController> self(this);
    status->onAnimationStop = [self](bool) {
        if (self && self->loading_) {
            self->headRingImg->show();
            self->startRefreshAnimation();
        }
    };
    ZuCABasicAnimation::add(status, statusImgBtn, QStringLiteral("animStatusImg"));
}

void LoginWindowController::startRefreshAnimation() {
    // Stopping first makes the next turn begin at 360 degrees even if one is still running.
    ringTurn_->stop();
    ringTurn_->start();
}

void LoginWindowController::goOldRect() {
    headImg->setGeometry(frame(85, 193, 90, 90));
    statusImgBtn->setGeometry(frame(124, 187, 12, 12));
}

// Gives the corner positions for the shake: the origin, twice left and right by a twentieth of the
// width, and the origin again. For a width of 200 at x 100 the x values are about 100, 90, 110,
// 90, 110 and 100.
QList<QPointF> LoginWindowController::shakePath(const QRectF& frame) {
    const double d = frame.width() * static_cast<double>(0.05f);
    const QPointF origin = frame.topLeft();
    QList<QPointF> path{origin};
    for (int i = 0; i < 2; ++i) {
        path << QPointF(origin.x() - d, origin.y()) << QPointF(origin.x() + d, origin.y());
    }
    path << origin;
    return path;
}

void LoginWindowController::shake() {
    const QList<QPointF> path = shakePath(QRectF(window_->geometry()));
    auto* animation = new QPropertyAnimation(window_, "pos", window_);
    animation->setDuration(500);
    for (int i = 0; i < path.size(); ++i) {
        // Spreads the points evenly over the duration: six points give the steps 0, 0.2, 0.4, 0.6,
        // 0.8 and 1. The first and last are the same point, so the window ends where it started.
        animation->setKeyValueAt(static_cast<double>(i) / (path.size() - 1), path[i].toPoint());
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QImage LoginWindowController::imageResize(const QImage& image, const QSize& size) {
    // A null image has nothing to scale; it is logged, and the caller gets a null image back.
    if (image.isNull()) {
        LogHelper::logWithLevel(2, "Invalid Image");
        return QImage();
    }
    // The proportions are not kept: an image of 60 by 80 is stretched to fill 90 by 90.
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Shakes the window and then follows what signInFailureTexts() chose for the code. Some follow-ups
// gather an answer, store it in a member and call login(false), which reads that member; the rest
// end in a plain alert.
void LoginWindowController::loginFail(const ErrorPtr& error, const SignInAnswer& data) {
    shake();
    const int64_t code = error ? error->code : 0;
    const SignInFailureTexts texts =
        signInFailureTexts(code, lidType_, name->text(), data.loginInfo.get());
    LogHelper::logWithLevel(3, "Login error: code = " + std::to_string(code));
    const QPointer<LoginWindowController> self(this);
    // A question of two answers about the refusal: `answered` takes the answer while the window
    // lives and says whether the sign-in is tried again.
    const auto ask = [&](const char* defaultButton, const char* otherButton,
                         std::function<bool(LoginWindowController&, int)> answered) {
        ui::AlertTexts alert;
        alert.message = texts.title;
        alert.defaultButton = localized(defaultButton);
        alert.otherButton = localized(otherButton);
        alert.informative = texts.message;
        showAlert(ui::Alert::beginSheet(
            alert, window_, [self, answered = std::move(answered)](int answer) {
                if (self && answered(*self, answer)) {
                    self->login(false);
                }
            }));
    };
    switch (texts.followUp) {
        case SignInFollowUp::ChooseLoginType:
            ask("loginWindowController_PhoneNum", "loginWindowController_UserName",
                [](LoginWindowController& c, int answer) {
                    // The second button, labelled as the user name, gives type 1, and another
                    // answer gives 2. Either way the sign-in is tried again with that type, which
                    // holds until the user edits a field.
                    c.lidType_ = answer == ui::kAlertOtherReturn ? 1 : 2;
                    return true;
                });
            return;
        case SignInFollowUp::ChooseUserName:
            if (sheets_) {
                sheets_->showFillUserNameWindow(name->text(), code, window_,
                                                [self](const QString& chosen) {
                                                    if (!self) {
                                                        return;
                                                    }
                                                    // The name is stored before the retry, which passes
                                                    // false and therefore does not clear it.
                                                    self->mNewUsername_ = chosen.toStdString();
                                                    self->login(false);
                                                });
            }
            return;
        case SignInFollowUp::VerifyCode:
            // An answer without new verification data leaves the earlier data in place, and the
            // sheet then uses its address again.
            if (data.verifyCode) {
                verifyCode_ = data.verifyCode;
            }
            if (sheets_) {
                sheets_->showVerifyCodeWindow(
                    localized("v2ChatWindowController_VerifyCodeWindowTip"),
                    verifyCode_ ? QString::fromStdString(verifyCode_->url) : QString(), window_,
                    false, [self](const QString& typed) {
                        if (!self) {
                            return;
                        }
                        if (self->verifyCode_) {
                            // The typed code goes into the same object that login() puts into the
                            // sign-in data, so it has to be written before the retry. Empty input
                            // is stored too but starts no retry.
                            self->verifyCode_->code = typed.toStdString();
                        }
                        if (!typed.isEmpty()) {
                            self->login(false);
                        }
                    });
            }
            return;
        case SignInFollowUp::StartNewLocalHistory:
            ask("loginWindowController_StartNewLocalHistory", "global_Cancel",
                [](LoginWindowController& c, int answer) {
                    // Only the default button sets the flag and tries again; another answer leaves
                    // it false and ends the attempt. The next login() takes the flag and clears
                    // it.
                    c.startNewLocalHistory_ = answer == ui::kAlertDefaultReturn;
                    return c.startNewLocalHistory_;
                });
            return;
        case SignInFollowUp::Alert:
            break;
    }
    ui::AlertTexts alert;
    alert.message = texts.title;
    alert.defaultButton = localized("global_OK");
    // The second button appears only when there is an address to open, so the user can decline.
    // Without one, the alert has a single button that just closes it.
    if (texts.addressUsable) {
        alert.otherButton = localized("global_Cancel");
    }
    alert.informative = texts.message;
    const QString address = texts.address;
    const bool usable = texts.addressUsable;
    // The block keeps copies of the address and the flag and does not touch the controller, so it
    // needs no guarded pointer. An answer other than the second button opens the address if it is
    // usable.
    showAlert(ui::Alert::beginSheet(alert, window_, [address, usable](int answer) {
        if (answer != ui::kAlertOtherReturn && usable) {
            ui::workspace().openURL(QUrl(address));
        }
    }));
}

}  // namespace quenda::app
