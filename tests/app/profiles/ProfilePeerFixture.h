#pragma once

// The application with the profiles installed, signed in as demo against the test peer, with
// the main chat window up: demo2 (10002) is a friend, carol (10003) a stranger the peer knows.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "app/chat/ChatWindowInstall.h"
#include "app/profiles/ProfileWindows.h"
#include "app/services/ProfileService.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/CoreSessionServices.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "peer/SocialAnswers.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app::test {

inline constexpr int64_t kStrangerUid = 10003;

// The header `name` of a text packet ("" without one).
inline std::string headerOf(const std::string& packet, const std::string& name) {
    const std::string key = "\n" + name + ":";
    const size_t at = packet.find(key);
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size();
    return packet.substr(start, packet.find_first_of("\r\n", start) - start);
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

class ProfilePeerFixture : public ChatPeerFixture {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override {
        installProfileWindows();
        installChatWindows(hooks.ui);
    }
    void SetUp() override {
        ChatPeerFixture::SetUp();
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            s.persons[kStrangerUid] = {{"nickname", "Carol"}, {"korvaid", "carol"}};
            s.persons[kFriendUid]["korvaid"] = "demo2";
            s.persons[kDemoUid]["korvaid"] = "demo";
            return 0;
        });
    }

    // Signs in and waits for the main window; the profile service of the session.
    void signInWithWindow() {
        ASSERT_NE(signedIn(), nullptr);
        ui = facade.uiManager();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return ui && ui->mainChatWindow() && ui->mainChatWindow()->isVisible(); }, kWait))
            << "no main chat window after the sign-in";
        ui->mainChatWindow()->resize(900, 600);
        ui->mainChatWindow()->move(40, 30);
        session = sessionServicesFromCore();
        ASSERT_NE(session, nullptr);
        profile = session->profile();
    }

    // The text packets of a family and method received so far.
    std::vector<std::string> textsOf(const std::string& family, const std::string& method) {
        std::vector<std::string> found;
        for (const auto& text : wire.texts())
            if (startsWith(text, family + " ") && headerOf(text, "method") == method)
                found.push_back(text);
        return found;
    }

    template <class T>
    T* mainChild(const char* name) {
        return ui->mainChatWindow()->findChild<T*>(QString::fromUtf8(name));
    }

    std::shared_ptr<UIManager> ui;
    std::shared_ptr<SessionServices> session;
    std::shared_ptr<IProfileService> profile;
};

}  // namespace quenda::app::test
