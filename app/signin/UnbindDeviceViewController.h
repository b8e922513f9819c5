#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QPushButton;

namespace quenda {
class ZuBMUser;
}

namespace quenda::app {

// The thin bar over the staff search while this computer is not authorised for the user's
// enterprise: a link naming the enterprise that opens the authorisation window.
class UnbindDeviceViewController {
  public:
    static constexpr int kBarHeight = 27;

    UnbindDeviceViewController(std::function<std::shared_ptr<ZuBMUser>()> currentUser,
                               std::function<void()> showBindDeviceWindow,
                               QWidget* parent = nullptr);
    ~UnbindDeviceViewController();

    QWidget* view() const { return view_; }
    QPushButton* unbindDeviceBtn() const { return unbindDeviceBtn_; }
    // Refreshes the link's text from the current user's enterprise short name.
    void updateView();
    void bindClick();

  private:
    std::function<std::shared_ptr<ZuBMUser>()> currentUser_;
    std::function<void()> showBindDeviceWindow_;
    QPointer<QWidget> view_;
    QPushButton* unbindDeviceBtn_ = nullptr;
};

}  // namespace quenda::app
