#pragma once

#include <functional>
#include <memory>

#include "app/kernel/Navigator.h"

namespace quenda::app {

class ChatLinks;
class ChatManager;
class UIManager;

// The navigator over the application's UI manager and chat manager, both looked up at each
// call (either may come after the navigator was handed out, and goes at the end of the run).
class UINavigator : public INavigator {
  public:
    UINavigator(std::function<std::shared_ptr<UIManager>()> ui,
                std::function<std::shared_ptr<ChatManager>()> chats);

    void startChat(const std::shared_ptr<ZuBMBaseCharacter>& character) override;
    void showPersonInfoWindow(const std::shared_ptr<ZuBMPerson>& person) override;
    void showUserInfoWindow(const std::shared_ptr<ZuBMUser>& user) override;
    void showPubInfoWindow(const std::shared_ptr<ZuBMPublicAccount>& account) override;
    void showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int tab) override;
    void openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen,
                                  int64_t msgId) override;
    void onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic) override;
    void modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent) override;
    void showQuitGroupAlert(const std::shared_ptr<ZuBMGroup>& group) override;
    void disbandGroup(const std::shared_ptr<ZuBMGroup>& group) override;
    void deletePubNo(const std::shared_ptr<ZuBMPublicAccount>& account) override;
    void showErrorTipSheetModalForChatWindow(const QString& text) override;
    void showCommonForAlertSomeTips(const QString& title, const QString& text) override;
    void showMainWindowToast(const QString& text) override;
    void restartSelf(const std::string& key) override;
    bool addCustomEmotion(const std::string& path) override;
    void showAddEmotionFailure(const QString& tip, QWidget* anchor) override;
    void showAddEmotionSaved(QWidget* anchor, float reHeight, float reWidth) override;
    void openOwnLink(const std::string& link) override;
    QString operatorWebSite() const override;
    QWidget* mainChatWindow() const override;
    QRect mainWindowScreenFrame() const override;

  private:
    std::function<std::shared_ptr<UIManager>()> ui_;
    std::function<std::shared_ptr<ChatManager>()> chats_;
    // Made at the first own link once the chat manager is there; holds its pending work.
    std::shared_ptr<ChatLinks> links_;
};

}  // namespace quenda::app
