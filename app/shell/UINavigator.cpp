/*
 * Forwards navigation requests to the UI manager's windows and operations, and chat starts to the
 * chat manager. A call that needs a manager fetches it through a stored lookup and holds the
 * shared pointer until it returns. When the lookup is empty or yields null, the call does nothing
 * or answers false, null or an empty rectangle. The operator's web site is a static value and
 * needs no manager. Besides the lookups, only the link handler is kept between calls: openOwnLink
 * makes it once and reuses it.
 */
#include "app/shell/UINavigator.h"

#include <QRect>
#include <QString>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/shell/ChatLinks.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"

namespace quenda::app {

// The two lookups are only stored here; neither runs until a call needs its manager.
UINavigator::UINavigator(std::function<std::shared_ptr<UIManager>()> ui,
                         std::function<std::shared_ptr<ChatManager>()> chats)
    : ui_(std::move(ui)), chats_(std::move(chats)) {}

void UINavigator::startChat(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    // An empty lookup is not called, since an empty std::function throws. The pointer stays in
    // scope through the call, which keeps the chat manager alive for it.
    if (auto chats = chats_ ? chats_() : nullptr; chats && character)
        chats->startChat(character);
}

void UINavigator::showPersonInfoWindow(const std::shared_ptr<ZuBMPerson>& person) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->appWindows().showPersonInfoWindow(person);
}

void UINavigator::showUserInfoWindow(const std::shared_ptr<ZuBMUser>& user) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->appWindows().showUserInfoWindow(user);
}

void UINavigator::showPubInfoWindow(const std::shared_ptr<ZuBMPublicAccount>& account) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->appWindows().showPubInfoWindow(account);
}

void UINavigator::showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int tab) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->appWindows().showGroupInfoWindow(group, tab);
}

void UINavigator::openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen,
                                           int64_t msgId) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->appWindows().openFileWithPreviewPanel(path, frameOnScreen, msgId);
}

void UINavigator::onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->operations().onQuitTopic(topic);
}

void UINavigator::modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->operations().modifyTopicName(topic, parent);
}

void UINavigator::showQuitGroupAlert(const std::shared_ptr<ZuBMGroup>& group) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->operations().showQuitGroupAlert(group);
}

void UINavigator::disbandGroup(const std::shared_ptr<ZuBMGroup>& group) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->operations().disbandGroup(group);
}

void UINavigator::deletePubNo(const std::shared_ptr<ZuBMPublicAccount>& account) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->operations().deletePubNo(account);
}

void UINavigator::showErrorTipSheetModalForChatWindow(const QString& text) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->operations().showErrorTipSheetModalForChatWindow(text);
}

void UINavigator::showCommonForAlertSomeTips(const QString& title, const QString& text) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->operations().showCommonForAlertSomeTips(title, text);
}

void UINavigator::showMainWindowToast(const QString& text) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->operations().ShowMainWindowToast(text);
}

void UINavigator::restartSelf(const std::string& key) {
    if (auto ui = ui_ ? ui_() : nullptr)
        ui->restartSelf(key);
}

// True only when there is a UI manager and handleAddEmotionFile gives a value; without the manager
// the path is not passed on.
bool UINavigator::addCustomEmotion(const std::string& path) {
    auto ui = ui_ ? ui_() : nullptr;
    return ui && ui->operations().handleAddEmotionFile(path).has_value();
}

void UINavigator::showAddEmotionFailure(const QString& tip, QWidget* anchor) {
    auto ui = ui_ ? ui_() : nullptr;
    if (!ui || anchor == nullptr)
        return;
    // The first call takes the text and the second only the anchor, so the text has to be given
    // first.
    ui->operations().addFailTipPopover(tip);
    ui->operations().showFailTipAddEmotion(anchor);
}

void UINavigator::showAddEmotionSaved(QWidget* anchor, float reHeight, float reWidth) {
    auto ui = ui_ ? ui_() : nullptr;
    if (!ui || anchor == nullptr)
        return;
    ui->operations().addTipPopover();
    ui->operations().showTipAddEmotion(anchor, reHeight, reWidth);
}

void UINavigator::openOwnLink(const std::string& link) {
    // Without a chat manager nothing is kept, so the next link tries again. Once made, the object
    // serves later links without another lookup.
    if (!links_) {
        auto chats = chats_ ? chats_() : nullptr;
        if (!chats)
            return;
        links_ = std::make_shared<ChatLinks>(chats);
    }
    links_->decodeWebUrlReqeustMessage(link);
}

QString UINavigator::operatorWebSite() const {
    return UIManager::operatorWebSite();
}

QWidget* UINavigator::mainChatWindow() const {
    auto ui = ui_ ? ui_() : nullptr;
    return ui ? ui->mainChatWindow() : nullptr;
}

// With no UI manager the result is a null rectangle, zero wide and zero high, which callers can
// test with isNull().
QRect UINavigator::mainWindowScreenFrame() const {
    auto ui = ui_ ? ui_() : nullptr;
    return ui ? ui->getMainWindowsScreeRect() : QRect();
}

}  // namespace quenda::app
