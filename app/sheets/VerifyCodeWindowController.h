#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;

namespace quenda::app {

// The picture-code sheet: the code picture, a field for the 4 characters, a link for another
// picture, OK and Cancel. It downloads the picture from the URL it is given and hands the typed
// code to its block on OK; it never talks to the server itself. A picture that cannot be loaded
// is said so in a line of its own (the sheet stays, to ask for another picture or cancel).
class V2ChatVerifyCodeWindowController : public QDialog {
  public:
    // A code is exactly this many characters.
    static constexpr int kCodeLength = 4;

    explicit V2ChatVerifyCodeWindowController(QWidget* parent = nullptr);
    ~V2ChatVerifyCodeWindowController() override;

    // Stores the picture URL and the block, then loads the picture.
    void loadVerifyCode(const QString& url, std::function<void(const QString&)> onFininsh);
    // Clears the field and downloads the picture again.
    void refreshVerifyCode();
    // Cuts the field to its first 4 characters; false while it holds fewer.
    bool vertifyContentLength();

    void onBtnOKClicked();
    void onBtnCancelClicked();
    // Ends the sheet from outside (a newer sheet replaces this one); the block is not called.
    void closeSheet();

    QPointer<QWidget> hostWindow;
    QString strTitle;
    bool bInvalide = false;
    QString url;

    QLineEdit* verifyCodeField = nullptr;
    QLabel* verifyImageView = nullptr;
    QPushButton* changeButton = nullptr;
    QLabel* tipsLabel = nullptr;
    // Shown while the last picture asked for could not be loaded.
    QLabel* pictureErrorLabel = nullptr;
    QLabel* txtTitle = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // The number of pictures shown so far (each successful download counts).
    int picturesShown() const { return picturesShown_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void loadImage();
    void showPictureError(bool failed);
    void controlTextDidChange();

    std::function<void(const QString&)> onFinish_;
    QNetworkAccessManager* network_ = nullptr;
    int picturesShown_ = 0;
};

}  // namespace quenda::app
