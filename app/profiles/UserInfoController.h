#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>

#include "app/kernel/SessionListener.h"

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;

namespace quenda::app {

class INavigator;
class IProfileService;

// The main window's own portrait and status button: keeps both up to date with the signed-in
// user (faded portrait while offline) and owns the menu of the five statuses. It makes no views:
// the window hands over its portrait view and status button, then asks for one refresh. Main
// thread; the events it follows may fire on any thread.
class UserInfoController : public QObject {
  public:
    UserInfoController(std::shared_ptr<IProfileService> profile,
                       std::shared_ptr<INavigator> navigator);
    ~UserInfoController() override;

    void setPortraitView(QLabel* view);
    // Also wires the button's click to the menu.
    void setStatusButton(QAbstractButton* button);
    QLabel* portraitView() const { return portraitView_; }
    QAbstractButton* statusButton() const { return statusButton_; }
    QMenu* statusMenu() const { return statusMenu_.get(); }

    // Redraws the portrait and the status button from the signed-in user (any thread).
    void refresh();
    void updateStatusButtonForStatus(int32_t status);
    // Where the menu pops up, in the button's window: its right edge, 5 above its bottom.
    QPoint menuPoint() const;
    void statusBtnClicked();
    // Asks for the status of the item unless it is the current one.
    void statusMenuClicked(QAction* item);
    // The portrait as drawn now (the faded one while offline).
    const QImage& shownPortrait() const { return shownPortrait_; }
    int32_t shownStatus() const { return shownStatus_; }

  protected:
    // A click on the portrait opens the own profile card.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setupPopMenu();
    void redraw();

    std::shared_ptr<IProfileService> profile_;
    std::shared_ptr<INavigator> navigator_;
    SessionListener hubEvents_{this};
    QPointer<QLabel> portraitView_;
    QPointer<QAbstractButton> statusButton_;
    std::unique_ptr<QMenu> statusMenu_;
    QImage shownPortrait_;
    int32_t shownStatus_ = 0;
};

}  // namespace quenda::app
