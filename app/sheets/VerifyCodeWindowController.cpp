/*
 * Runs the picture-code sheet, from loading the picture to handing over the typed code.
 * loadVerifyCode stores the address and the block, and each refresh empties the field, disables OK
 * and starts a new download. Typing goes through the length check, which is what enables OK again.
 * The block is held in one member that OK, Cancel and closeSheet all empty, so it runs at most
 * once for each load.
 */
#include "app/sheets/VerifyCodeWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/ui/StringTable.h"

namespace quenda::app {

V2ChatVerifyCodeWindowController::V2ChatVerifyCodeWindowController(QWidget* parent)
    : QDialog(parent) {
    setFixedSize(320, 224);
    auto* layout = new QVBoxLayout(this);
    txtTitle = new QLabel(this);
    // Plain text keeps markup in a title from being rendered; the label's default would detect and
    // format it.
    txtTitle->setTextFormat(Qt::PlainText);
    layout->addWidget(txtTitle);
    auto* pictureRow = new QHBoxLayout;
    verifyImageView = new QLabel(this);
    verifyImageView->setFixedSize(120, 40);
    verifyImageView->setScaledContents(true);
    pictureRow->addWidget(verifyImageView);
    changeButton = new QPushButton(ui::localized("v2ChatVerifyCodeWindowController_Change"), this);
    changeButton->setFlat(true);
    changeButton->setStyleSheet(QStringLiteral("color: blue; border: none;"));
    // Push buttons in a dialog are auto-default, so without this Enter could press this button
    // instead of OK.
    changeButton->setAutoDefault(false);
    pictureRow->addWidget(changeButton);
    layout->addLayout(pictureRow);
    pictureErrorLabel =
        new QLabel(ui::localized("v2ChatVerifyCodeWindowController_PictureFailed"), this);
    pictureErrorLabel->setTextFormat(Qt::PlainText);
    pictureErrorLabel->setWordWrap(true);
    pictureErrorLabel->setStyleSheet(QStringLiteral("color: #d0021b;"));
    pictureErrorLabel->hide();
    layout->addWidget(pictureErrorLabel);
    verifyCodeField = new QLineEdit(this);
    layout->addWidget(verifyCodeField);
    tipsLabel = new QLabel(ui::localized("v2ChatVerifyCodeWindowController_InputTip"), this);
    tipsLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(tipsLabel);
    auto* buttons = new QHBoxLayout;
    btnCancel = new QPushButton(ui::localized("global_Cancel"), this);
    btnCancel->setAutoDefault(false);
    btnOk = new QPushButton(ui::localized("global_OK"), this);
    btnOk->setDefault(true);
    btnOk->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnOk);
    layout->addLayout(buttons);
    tipsLabel->hide();

    network_ = new QNetworkAccessManager(this);
    connect(btnOk, &QPushButton::clicked, this, [this] { onBtnOKClicked(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { onBtnCancelClicked(); });
    connect(changeButton, &QPushButton::clicked, this, [this] { refreshVerifyCode(); });
    // textEdited fires for the user's typing only, not for setText, so the handler can rewrite the
    // field without calling itself again.
    connect(verifyCodeField, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
}

V2ChatVerifyCodeWindowController::~V2ChatVerifyCodeWindowController() = default;

// The title and the hint flag are public fields set after construction, so they reach the labels
// only here. A change made while the sheet is visible does not show until the next show event.
void V2ChatVerifyCodeWindowController::showEvent(QShowEvent* event) {
    tipsLabel->setVisible(bInvalide);
    txtTitle->setText(strTitle);
    QDialog::showEvent(event);
}

void V2ChatVerifyCodeWindowController::loadVerifyCode(
    const QString& pictureUrl, std::function<void(const QString&)> onFininsh) {
    url = pictureUrl;
    onFinish_ = std::move(onFininsh);
    refreshVerifyCode();
}

// Setting the text from code does not trigger controlTextDidChange, so OK has to be disabled by
// hand.
void V2ChatVerifyCodeWindowController::refreshVerifyCode() {
    verifyCodeField->setText(QString());
    btnOk->setEnabled(false);
    loadImage();
}

void V2ChatVerifyCodeWindowController::loadImage() {
    showPictureError(false);
    const QUrl address(url);
    // Only web pictures: a file or other scheme is never read from here.
    if (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")) {
        showPictureError(true);
        return;
    }
    QNetworkReply* reply = network_->get(QNetworkRequest(address));
    // The reply belongs to the window: a sheet closed meanwhile takes it along.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Comes before the error check so that failed replies are released too; deleteLater is
        // needed because the reply is still emitting its signal.
        reply->deleteLater();
        QPixmap picture;
        // A download that succeeds but holds no readable image, such as an error page in HTML,
        // counts as a failure as well.
        if (reply->error() != QNetworkReply::NoError || !picture.loadFromData(reply->readAll())) {
            showPictureError(true);
            return;
        }
        verifyImageView->setPixmap(picture);
        ++picturesShown_;
    });
}

// On failure the old picture is removed, so the user cannot type a code that no longer applies.
// Passing false hides only the message and leaves the current picture until the next one arrives.
void V2ChatVerifyCodeWindowController::showPictureError(bool failed) {
    if (failed)
        verifyImageView->clear();
    pictureErrorLabel->setVisible(failed);
}

bool V2ChatVerifyCodeWindowController::vertifyContentLength() {
    const QString text = verifyCodeField->text();
    if (text.size() < kCodeLength) {
        return false;
    }
    // "ab12x" is cut to "ab12" and accepted, while "ab1" has returned false above with the field
    // untouched.
    verifyCodeField->setText(text.left(kCodeLength));
    return true;
}

void V2ChatVerifyCodeWindowController::controlTextDidChange() {
    // The hint about a wrong code disappears with the first character and returns when the field
    // is emptied.
    tipsLabel->setVisible(bInvalide && verifyCodeField->text().isEmpty());
    btnOk->setEnabled(vertifyContentLength());
}

void V2ChatVerifyCodeWindowController::onBtnOKClicked() {
    if (verifyCodeField->text().isEmpty()) {
        tipsLabel->show();
        return;
    }
    const QString code = verifyCodeField->text();
    // The block is taken out before the sheet closes and is called last, with local copies only,
    // so it may open another sheet in place of this one. A moved-from std::function has no defined
    // content, hence the explicit reset.
    auto finish = std::move(onFinish_);
    onFinish_ = nullptr;
    accept();
    if (finish) {
        finish(code);
    }
}

void V2ChatVerifyCodeWindowController::onBtnCancelClicked() {
    onFinish_ = nullptr;
    reject();
}

void V2ChatVerifyCodeWindowController::closeSheet() {
    onFinish_ = nullptr;
    reject();
}

}  // namespace quenda::app
