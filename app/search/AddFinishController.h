#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

// The outcome of an add request: the message and, as a sheet of the add window (type 1), a
// button to chat with the person (code 0) or to start a temporary chat (code 2); as a window of
// its own (type 0, a join request) the message only.
class AddFinishController : public QDialog {
  public:
    struct Session {
        std::function<bool()> isOnline;
        std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat;
    };

    AddFinishController(const QString& message, int code, Session session,
                        QWidget* parent = nullptr);
    AddFinishController(const QString& message, Session session, QWidget* parent = nullptr)
        : AddFinishController(message, 0, std::move(session), parent) {}

    void setAddType(int type) { addType_ = type; }
    int addType() const { return addType_; }
    int retrunCode() const { return retrunCode_; }
    const QString& info() const { return info_; }
    void setSelectedCharacter(std::shared_ptr<ZuBMBaseCharacter> character) {
        selectedCharacter_ = std::move(character);
    }
    // Fills the window from the settings above; as a window of its own also shows it.
    void windowDidLoad();
    void goChat();
    void closeSheet();

    QLabel* msgTextField() const { return msgTextField_; }
    QPushButton* chatBtn() const { return chatBtn_; }
    QPushButton* chatTmpBtn() const { return chatTmpBtn_; }
    QPushButton* closeBtn() const { return closeBtn_; }

  private:
    Session session_;
    QString info_;
    int retrunCode_;
    int addType_ = 0;
    std::shared_ptr<ZuBMBaseCharacter> selectedCharacter_;
    QLabel* msgTextField_;
    QPushButton* chatBtn_;
    QPushButton* chatTmpBtn_;
    QPushButton* closeBtn_;
};

}  // namespace quenda::app
