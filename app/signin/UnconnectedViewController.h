#pragma once

#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/ui/ViewHelper.h"

namespace quenda::app {

class ISignInService;

// The bar over the contacts list while the connection is down: a one-line message and, when a
// sign-in by hand makes sense, a link that signs in again with the last sign-in's data.
class UnconnectedViewController {
  public:
    explicit UnconnectedViewController(std::shared_ptr<ISignInService> service,
                                       QWidget* parent = nullptr);
    ~UnconnectedViewController();

    QWidget* view() const { return view_; }
    // Rebuilds the bar: the message, centred; with `relogin` the link beside it, a space apart,
    // the pair centred.
    void updateDesc(const QString& desc, bool relogin);
    static QRectF calculateBoundSize(const QString& text, float fontSize);
    void setLoginButtonTitle(const QString& title);
    void reloginClick();

    QLabel* descTextField() const { return descTextField_; }
    ui::HyperlinkButton* loginButton() const { return loginButton_; }

    // What a relogin refused with 402 does: the UI manager shows the text and relaunches the
    // application at the sign-in window. By default an alert, then the workspace's relaunch.
    std::function<void(const QString&)> restartSelf;

  private:
    // The message's and the link's widths: the text's advance in the bar's font.
    static int textWidth(const QString& text);
    // The room between message and link: a space of the bar's font.
    static int linkGap();
    // Places the controls in the view as it is now.
    void placeControls();

    std::shared_ptr<ISignInService> service_;
    QPointer<QWidget> view_;
    QPointer<QLabel> descTextField_;
    QPointer<ui::HyperlinkButton> loginButton_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quenda::app
