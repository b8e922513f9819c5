#pragma once

// demo2's chat in a chat page in the chat view's slot, over the real chat manager and core
// signed in against the test peer, as the chat window hosts it: live lines (the user's own
// outgoing ones too) go to the page, and one-time lines where the test asks for them. And the
// page's script, run and waited for.

#include <gtest/gtest.h>

#include <functional>

#include <QPointer>
#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/lists/ListSession.h"
#include "app/kernel/SessionServices.h"
#include "runtime/events/NotificationEvent.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/toolkit/WebPageWaits.h"

namespace quenda::app::test {

// The web engine runs without its sandbox and GPU in the tests.
inline const bool kChatPageWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

class ChatPagePeerFixture : public ChatPeerFixture {
  protected:
    // Signs demo in, starts and opens demo2's chat (or the chat of what `chat` gives once
    // signed in) and shows it in a new page of that size.
    void openPage(int width = 520, int height = 640,
                  std::function<std::shared_ptr<ZuBMBaseCharacter>()> chat = {}) {
        manager_ = signedIn();
        ASSERT_NE(manager_, nullptr);
        // The signed-in user as the member menus read it (the left panel sets it in the
        // application).
        ListSession::current().currentUser = [] { return CoreAccess::current().currentUser(); };
        auto who = chat ? chat() : friendCharacter();
        ASSERT_NE(who, nullptr);
        manager_->startChat(who);
        context_ = manager_->session()->activatedChat();
        ASSERT_NE(context_, nullptr);
        manager_->openContext(context_);
        ASSERT_NO_FATAL_FAILURE(newPage(width, height));
        manager_->onNewMessageReceived()->addEventObserver(
            this, [this](const NotificationCenter::Notification& note) { showOnPage(note); });
        if (!showsOneTimeLines_)
            return;
        manager_->onMessageWithoutDb()->addEventObserver(
            this, [this](const NotificationCenter::Notification& note) {
                auto it = note.userInfo.find(ChatEventKey::kMessage);
                if (it == note.userInfo.end())
                    return;
                auto record = std::any_cast<std::shared_ptr<MessageUIObj>>(it->second);
                QPointer<QWidget> view = page_->view();
                ui::onMain(view, [this, record] { page_->addMessageUIObj(record, false); });
            });
    }
    // The notification's message added to the page on the GUI thread, as the chat window adds
    // the lines it is told of.
    void showOnPage(const NotificationCenter::Notification& note) {
        auto it = note.userInfo.find(ChatEventKey::kMessage);
        if (it == note.userInfo.end())
            return;
        auto message = std::any_cast<ZuBMMessagePtr>(it->second);
        QPointer<QWidget> view = page_->view();
        ui::onMain(view, [this, message] { page_->addMessage(message); });
    }
    // A new page of the opened chat in place of the one shown.
    void newPage(int width = 520, int height = 640) {
        page_.reset();
        ChatWindowSlots windowSlots;
        installChatPage(chatPageSupply(), windowSlots);
        ASSERT_TRUE(windowSlots.chatPage);
        page_ = windowSlots.chatPage(
            ChatSlotDeps{manager_, facade.sessionServices(), nullptr, facade.navigator()});
        page_->view()->resize(width, height);
        page_->view()->show();
        page_->setContext(context_);
        page_->initChat();
    }
    void TearDown() override {
        if (manager_) {
            manager_->onNewMessageReceived()->removeEventObserver(this);
            manager_->onMessageWithoutDb()->removeEventObserver(this);
        }
        page_.reset();
        ListSession::current() = ListSession();
        ChatPeerFixture::TearDown();
    }

    // Runs the script in the page and gives its value as text.
    QString js(const QString& script) {
        const auto value = quenda::test::scriptValue(
            page_->view()->findChild<QWebEngineView*>()->page(), script, kWait);
        EXPECT_TRUE(value) << script.toStdString();
        return value.value_or(QVariant()).toString();
    }
    QString pageText() { return js(QStringLiteral("document.body.textContent")); }
    // A left click of the mouse in the middle of the page's element, as the user gives it.
    void clickOn(const QString& selector) {
        ASSERT_TRUE(quenda::test::clickPageElement(
            page_->view(), page_->view()->findChild<QWebEngineView*>()->page(), selector, kWait))
            << selector.toStdString();
    }
    // How many elements the selector matches.
    int count(const QString& selector) {
        return js(QStringLiteral("String(document.querySelectorAll(%1).length)")
                      .arg(QString::fromStdString(nlohmann::json(selector.toStdString()).dump())))
            .toInt();
    }

    // Whether the chat manager's one-time lines go to the page (set before openPage).
    bool showsOneTimeLines_ = false;
    std::shared_ptr<ChatManager> manager_;
    ChatUIContextPtr context_;
    std::unique_ptr<IChatPage> page_;
};

}  // namespace quenda::app::test
