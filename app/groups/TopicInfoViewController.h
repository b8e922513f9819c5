#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/chat/ChatWindowSlots.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

class IListsService;

// The information pane of a discussion group in the main chat window: its portrait, its name in
// an editable field (cut to 30 UTF-16 units; the end of editing renames it, a click anywhere on
// the pane ends the editing), the creator line and a button that opens its chat. An emptied
// name is not sent: the field shows the current name again. Main thread only.
class TopicInfoViewController : public QWidget, public ITopicInfoPane {
  public:
    static constexpr int kNameLimit = 30;

    struct Parts {
        std::shared_ptr<IListsService> lists;
        // The UI manager's rename (sends only a changed name).
        std::function<void(const QString& name, std::shared_ptr<ZuBMTopic> topic)> updateTopicName;
        std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat;
    };

    explicit TopicInfoViewController(Parts parts, QWidget* parent = nullptr);
    ~TopicInfoViewController() override;

    QWidget* view() override { return this; }
    void setTopic(std::shared_ptr<ZuBMTopic> topic) override;
    std::shared_ptr<ZuBMTopic> topic() const override { return topic_.lock(); }

    void onStartChatBtnClick();
    void controlTextDidChange();
    void controlTextDidEndEditing();

    QLabel* imgPortrait() const { return imgPortrait_; }
    QLineEdit* txtTopicName() const { return txtTopicName_; }
    QLabel* txtCreator() const { return txtCreator_; }
    QPushButton* startChatButton() const { return startChat_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void vertifyContentLength();

    Parts parts_;
    std::weak_ptr<ZuBMTopic> topic_;
    QLabel* imgPortrait_;
    QLineEdit* txtTopicName_;
    QLabel* txtCreator_;
    QPushButton* startChat_;
};

}  // namespace quenda::app
