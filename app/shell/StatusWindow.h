#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace quenda::app {

class StatusBar;

// What a signed-in user sees on a desktop without a system tray while no main chat window shows:
// a small window with the account, the presence, the unread count and Quit (and Reconnect while
// the connection is given up, and Open once a main window was closed, which brings it back). It
// shows what the tray item would show.
class StatusWindow : public QWidget {
  public:
    StatusWindow(std::function<void()> quit, std::function<void()> reconnect,
                 std::function<void()> open);

    // Takes the account, presence, unread count and reconnect offer of the tray item.
    void showState(const StatusBar& bar);

    QLabel* accountLabel() const { return account_; }
    QLabel* presenceLabel() const { return presence_; }
    QLabel* unreadLabel() const { return unread_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    QPushButton* quitButton() const { return quit_; }
    QPushButton* openButton() const { return open_; }

  private:
    QLabel* account_;
    QLabel* presence_;
    QLabel* unread_;
    QPushButton* reconnect_;
    QPushButton* quit_;
    QPushButton* open_;
};

}  // namespace quenda::app
