#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <memory>

#include "app/kernel/WindowRegistry.h"

class QFont;
class QLabel;

namespace quenda::app {

class INavigator;
class IProfileService;
class ZuBaseButton;

// The parts the person cards share. Main thread.

// The header's name: plain text, white, bold 16 px.
QLabel* makeCardHeaderName(QWidget* header);
// The company logo of the header, hidden until the card knows the person is a colleague.
QLabel* makeCardCompanyLogo(QWidget* header);
// The font of the header's signature (14 px).
QFont cardCommentFont();
// The card's red close button, also worked by Ctrl+W.
ZuBaseButton* makeCardCloseButton(QWidget* root);

// A frameless window with a transparent background of `size`, for a person card.
QWidget* makePersonCardWindow(const QString& objectName, const QString& titleKey, QSize size);
// Moves the window to the middle of the main window's screen (of the origin without one).
void centreOnMainWindowScreen(QWidget* window, const INavigator* navigator);

// A profile window: the session's profile service, the window made on first use and the card
// inside it, released before the window.
template <class Card>
class CardWindowController : public IWindowController {
  public:
    ~CardWindowController() override {
        card_.reset();
        delete window_.data();
    }
    QWidget* window() override {
        if (!window_)
            window_ = makeWindow();
        return window_;
    }

  protected:
    CardWindowController(std::shared_ptr<IProfileService> profile,
                         std::shared_ptr<INavigator> navigator)
        : profile_(std::move(profile)), navigator_(std::move(navigator)) {}
    virtual QWidget* makeWindow() = 0;

    std::shared_ptr<IProfileService> profile_;
    std::shared_ptr<INavigator> navigator_;
    QPointer<QWidget> window_;
    std::unique_ptr<Card> card_;
};

}  // namespace quenda::app
