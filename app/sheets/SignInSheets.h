#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QDialog;
class QWidget;

namespace quenda::app {

// The sheets the sign-in window opens when the server asks the user something. The UI manager
// normally offers these; the sign-in window only needs this much of it.
class ISignInSheets {
  public:
    virtual ~ISignInSheets() = default;
    // The picture-code sheet for the challenge key; `done` gets the typed code on OK only.
    virtual void showVerifyCodeWindow(const QString& title, const QString& key, QWidget* host,
                                      bool invalid, std::function<void(const QString&)> done) = 0;
    // The user-name sheet for the account after 484 or 485; `done` gets an accepted name.
    virtual void showFillUserNameWindow(const QString& account, int64_t code, QWidget* host,
                                        std::function<void(const QString&)> done) = 0;
};

}  // namespace quenda::app

#include <QPointer>
#include <memory>

namespace quenda::app {

class FillUserNameWindowController;
class V2ChatVerifyCodeWindowController;

// The sheets as the application shows them until the UI manager offers its own: one picture-code
// sheet at a time (a new one closes the old, whose block is then never called) and one user-name
// controller for the whole run.
class SignInSheets : public ISignInSheets {
  public:
    SignInSheets();
    ~SignInSheets() override;

    // The verification-code image service ("<base>/cgi-bin/genimg?<key>"). A deployment setting.
    static QString verifyCodeImageService();
    static void setVerifyCodeImageService(const QString& base);
    static QString verifyCodePictureURL(const QString& key);

    void showVerifyCodeWindow(const QString& title, const QString& key, QWidget* host, bool invalid,
                              std::function<void(const QString&)> done) override;
    void showFillUserNameWindow(const QString& account, int64_t code, QWidget* host,
                                std::function<void(const QString&)> done) override;

    V2ChatVerifyCodeWindowController* verifyCodeWindow() const;
    FillUserNameWindowController* fillUserNameWindow() const { return fillUserName_.get(); }

  private:
    QPointer<QDialog> verifyCode_;
    std::unique_ptr<FillUserNameWindowController> fillUserName_;
};

}  // namespace quenda::app
