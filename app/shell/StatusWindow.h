#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace quenda::app {

class StatusBar;

// What a signed-in user sees on a desktop without a system tray until the main chat window
// exists: a small window with the account, the presence, the unread count and Quit (and
// Reconnect while the connection is given up). It shows what the tray item would show.
class StatusWindow : public QWidget {
  public:
    StatusWindow(std::function<void()> quit, std::function<void()> reconnect);

    // Takes the account, presence, unread count and reconnect offer of the tray item.
    void showState(const StatusBar& bar);

    QLabel* accountLabel() const { return account_; }
    QLabel* presenceLabel() const { return presence_; }
    QLabel* unreadLabel() const { return unread_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    QPushButton* quitButton() const { return quit_; }

  private:
    QLabel* account_;
    QLabel* presence_;
    QLabel* unread_;
    QPushButton* reconnect_;
    QPushButton* quit_;
};

}  // namespace quenda::app
