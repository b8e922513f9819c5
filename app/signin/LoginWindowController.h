#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/SignInService.h"

class QGraphicsBlurEffect;
class QLabel;
class QMessageBox;
class QVariantAnimation;

namespace quenda::app {

class ClickableTextField;
class ClipImageView;
class FlatView;
class ISignInSheets;
class LoginContentView;
class LoginWindow;
class ZuAVPalyView;
class ZuBaseButton;
class ZuCountryCodeSelectView;
class ZuCountryCodeTextView;
class ZuBaseSecureTextField;
class ZuBaseTextField;

// The form's container: a click on an empty part of the form reaches the controller.
class LoginView : public QWidget {
  public:
    using QWidget::QWidget;
    std::function<void()> mouseDownBlock;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The dark rounded panel over the background (0x161621 at alpha 0.8, radius 6).
class LoginInterView : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The sign-in window: a 260 x 330 borderless translucent window with the head image, the
// presence toggle, the account and password fields, the remember-password box and the links.
// It fills the form from the core's saved account, signs in through the core and handles the
// server's refusals. It writes nothing to disk of its own.
class LoginWindowController : public QObject {
  public:
    static constexpr int kWidth = 260;
    static constexpr int kHeight = 330;
    // The longest account name the window sends (UTF-16 code units, after trimming).
    static constexpr int kMaxAccountLength = 64;

    LoginWindowController(std::shared_ptr<ISignInService> service,
                          std::shared_ptr<ISignInSheets> sheets = nullptr);
    ~LoginWindowController() override;

    LoginWindow* window() const { return window_; }
    // Shows the window centred on the screen.
    void showWindow();

    // Refills the form from the last saved account.
    void reset();
    // The account field takes the keyboard, or the password field when the account is filled.
    void focusFirstField();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The sign-in attempt; `fromButton` is true for the button and Return, false for the
    // retries after a refusal (which keep the user name chosen in the user-name sheet).
    void login(bool fromButton);
    void loginFail(const ErrorPtr& error, const SignInAnswer& data);

    void switchLidTypeClicked();
    void changeStatus();
    void onSavePasswdBtn();
    void regBtnClicked();
    void closeBtnClicked();
    void textFieldResignFocus();
    void setStatusImg(int32_t status);
    void clearAll();
    // The country picker's choice (0: its return button).
    void onCountrySelected(int64_t code);
    // The country-code field's new width.
    void needUpdateLayout(int width);

    // Animations.
    void startGoBottomAnimation();
    void startRefreshAnimation();
    void goOldRect();
    void startMoveToCountrySelectViewAnimation();
    void startMoveToLoginViewAnimation();
    // The corner points of the sideways shake of a window frame, in order (closed path).
    static QList<QPointF> shakePath(const QRectF& frame);
    // A copy of the image drawn at the size, or a null image for an invalid one.
    static QImage imageResize(const QImage& image, const QSize& size);

    // The registration page (a deployment setting).
    static QString registrationPageURL();
    static void setRegistrationPageURL(const QString& url);

    int32_t lidType() const { return lidType_; }
    int64_t countryCode() const { return countryCode_; }
    int32_t userStatus() const { return userStatus_; }
    bool loading() const { return loading_; }
    const std::optional<ZuIMSVerifyCodeInfo>& verifyCode() const { return verifyCode_; }
    const std::optional<std::string>& newUsername() const { return mNewUsername_; }
    double blurRadius() const { return blurRadius_; }
    // The alert last shown by the window while it is open.
    QMessageBox* currentAlert() const;
    QString namePlaceholder() const { return namePlaceHolder_; }
    QString passwdPlaceholder() const { return passwdPlaceHolder_; }

    // The window's views, as the layout names them.
    ZuAVPalyView* avView = nullptr;
    LoginInterView* interView = nullptr;
    LoginContentView* loginContentView = nullptr;
    LoginView* loginView = nullptr;
    ZuCountryCodeSelectView* countryCodeSelectView = nullptr;
    ZuBaseButton* closeBtn = nullptr;
    ClipImageView* headImg = nullptr;
    ClipImageView* headRingImg = nullptr;
    ZuBaseButton* statusImgBtn = nullptr;
    FlatView* nameFiledbottomLine = nullptr;
    FlatView* passFiledbottomLine = nullptr;
    ZuCountryCodeTextView* countryCodeTextView = nullptr;
    ZuBaseTextField* name = nullptr;
    ZuBaseSecureTextField* passwd = nullptr;
    ZuBaseButton* loginBtn = nullptr;
    ZuBaseButton* savePasswdBtn = nullptr;
    QLabel* passwdLabel = nullptr;
    ClickableTextField* regClickLable = nullptr;
    ClickableTextField* switchLidTypeText = nullptr;

  private:
    void windowDidLoad();
    void loginReturned(const SignInAnswer& answer, const ErrorPtr& error);
    void nameEdited(const QString& text);
    void passwdEdited(const QString& text);
    void setLoginButtonUsable(bool usable);
    void setHeadImage(const QImage& image, bool bordered);
    void setBlur(double radius);
    void showAlert(QMessageBox* alert);
    void shake();

    std::shared_ptr<ISignInService> service_;
    std::shared_ptr<ISignInSheets> sheets_;
    LoginWindow* window_ = nullptr;
    QGraphicsBlurEffect* blur_ = nullptr;
    QVariantAnimation* ringTurn_ = nullptr;
    QPointer<QMessageBox> currentAlert_;

    int32_t lidType_ = 0;
    int64_t countryCode_ = 1;
    int32_t userStatus_ = 1;
    // The field got the keyboard without the user (the window opened or came to the front): its
    // placeholder stays until the user enters it.
    bool quietFocus_ = false;
    bool loading_ = false;
    std::optional<std::string> mNewUsername_;
    std::optional<ZuIMSVerifyCodeInfo> verifyCode_;
    // The user chose a new local history for the next sign-in (its key was gone).
    bool startNewLocalHistory_ = false;
    QString namePlaceHolder_;
    QString passwdPlaceHolder_;
    QImage defaultHeadImg_;
    QImage ringImage_;
    QString saveLoginName_;
    QString savePassword_;
    bool saveSaveBtnState_ = false;
    int32_t saveLoginStatus_ = 1;
    QImage saveHeadImg_;
    double blurRadius_ = 0;
};

}  // namespace quenda::app
