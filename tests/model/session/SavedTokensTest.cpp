// The web-session tokens a sign-in's answer gave go with the next sign-in of that account when
// its password is remembered; an account whose tokens are incomplete, or whose password is not
// remembered (its secrets, the tokens among them, are removed after the sign-in), sends none.
// Runs through scripts/with-test-keyring (a throwaway gnome-keyring).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/model/session/SessionTestSupport.h"

namespace quenda {
namespace {

using SavedTokensKeyringTest = test::KeyringSessionFixture;

TEST_F(SavedTokensKeyringTest, ASecondSignInCarriesTheTokensTheFirstAnswerGave) {
    const struct {
        const char* account;
        bool remember;
        const char* ptoken;  // the one the answers give; empty: none
        bool sentAgain;
    } cases[] = {
        {"remembered", true, "ptoken-remembered", true},
        {"one-token-empty", true, "", false},
        {"not-remembered", false, "ptoken-not-remembered", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const std::string account = c.account;
        peer::PeerLoginScript script;
        script.krsid = "krsid-" + account;
        script.ptoken = c.ptoken;
        script.stoken = "stoken-" + account;
        peer.setLoginScript(script);
        LoginInfo info = alice("secret");
        info.loginName = account;
        info.isSavePassword = c.remember;
        for (int round = 0; round < 2; ++round) {
            startFacade();
            const auto outcome = signIn(info);
            ASSERT_TRUE(outcome.has_value());
            ASSERT_TRUE(!outcome->error || outcome->error->code == 200) << outcome->error;
            stopFacade();
        }
        std::vector<std::string> logins;
        for (const auto& command : peer.commands("login", "login")) {
            const std::string text(command.bytes.begin(), command.bytes.end());
            if (text.find("account=\"" + account + "\"") != std::string::npos)
                logins.push_back(text);
        }
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_EQ(logins[0].find("krsid="), std::string::npos) << "a first sign-in sent tokens";
        const std::string second = logins[1];
        if (c.sentAgain) {
            EXPECT_NE(second.find("krsid=\"krsid-" + account + "\""), std::string::npos) << second;
            EXPECT_NE(second.find("ptoken=\"" + std::string(c.ptoken) + "\""), std::string::npos)
                << second;
            EXPECT_NE(second.find("stoken=\"stoken-" + account + "\""), std::string::npos) << second;
        } else {
            EXPECT_EQ(second.find("krsid="), std::string::npos) << second;
            EXPECT_EQ(second.find("ptoken="), std::string::npos) << second;
            EXPECT_EQ(second.find("stoken="), std::string::npos) << second;
        }
    }
}

}  // namespace
}  // namespace quenda
