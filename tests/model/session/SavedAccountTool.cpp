// A separate process for the saved-account tests: "save" stores an account that keeps its
// password, "read" prints what a new process finds (one "key=value" per line).
#include <cstdio>
#include <cstring>

#include "model/session/ZuBMAppUser.h"

// Exit status 0 means done, 1 a failed save, 2 no saved account or wrong arguments. The calling
// test treats any non-zero status as a failure.
int main(int argc, char** argv) {
    using namespace quenda;
    if (argc == 2 && std::strcmp(argv[1], "save") == 0) {
        auto user = std::make_shared<ZuBMAppUser>();
        // These values are repeated literally in the test that runs this tool, so both must change
        // together.
        user->userId = 4242;
        user->loginName = "restart.user";
        user->passWord = "remembered pw";
        user->krsid = "krsid-r";
        user->stoken = "stoken-r";
        user->ptoken = "ptoken-r";
        user->autoLogin = true;
        auto saved = ZuBMAppUserManager::sharedManager().setAppUser(user);
        if (!saved.ok()) {
            // Goes to stderr because the test captures standard output alone.
            std::fprintf(stderr, "save failed: %s\n", saved.error()->description.c_str());
            return 1;
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
        auto user = ZuBMAppUserManager::sharedManager().getLastAppUser();
        if (!user)
            return 2;
        // The test compares this text as a whole, so the order of the keys and the final newline
        // matter.
        std::printf(
            "userId=%lld\nloginName=%s\npassWord=%s\nkrsid=%s\nstoken=%s\nptoken=%s\n"
            "autoLogin=%d\n",
            static_cast<long long>(user->userId), user->loginName.c_str(), user->passWord.c_str(),
            user->krsid.c_str(), user->stoken.c_str(), user->ptoken.c_str(),
            user->autoLogin ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr, "usage: %s save|read\n", argv[0]);
    return 2;
}
