#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model/groups/TopicManager.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSObject.h"
#include "runtime/base/ExceptionHelper.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"
#include "platform/foundation/Exception.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {

// "<name>: <first line of the reason>" of the exception the call raises, or "" when it returns.
template <typename F>
std::string raised(F&& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.name() + ": " + e.reason().substr(0, e.reason().find('\n'));
    }
    return "";
}

// A user operation and what it answers: no domain and code 0 is success; no domain with a code
// is the server's refusal (any domain but the exception domain); a domain names where the failure
// was made. An empty description is not checked.
struct OperationCase {
    const char* what;
    std::function<ErrorPtr()> run;
    std::string domain;
    int64_t code;
    std::string description;
};

// Runs the operations in turn; none may raise.
inline void expectOperationAnswers(std::initializer_list<OperationCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorPtr error;
        ASSERT_NO_THROW(error = c.run());
        if (c.domain.empty() && c.code == 0) {
            EXPECT_FALSE(error) << error->description;
            continue;
        }
        ASSERT_TRUE(error);
        if (c.domain.empty())
            EXPECT_NE(error->domain, kExceptionErrorDomain);
        else
            EXPECT_EQ(error->domain, c.domain);
        EXPECT_EQ(error->code, c.code);
        if (!c.description.empty()) {
            EXPECT_EQ(error->description, c.description);
        }
    }
}

// Look-ups that could not ask the server answer the library's own error instead of raising.
struct LookUpCase {
    const char* what;
    std::function<ErrorPtr()> run;
};
inline void expectLookUpsFailWithoutAServer(std::initializer_list<LookUpCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorPtr error;
        ASSERT_NO_THROW(error = c.run());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kLibraryErrorDomain);
        EXPECT_EQ(error->code, -1);
    }
}

// How many requests of the method the peer has received.
inline size_t requestsWith(peer::WirePeer& peer, const std::string& method) {
    return peer.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        return static_cast<size_t>(
            std::count_if(s.requests.begin(), s.requests.end(), [&](const std::string& r) {
                return r.find("method:" + method + "\r\n") != std::string::npos;
            }));
    });
}

// A signed-in user's real encrypted store, with the session services that name the user (the
// side files' folder follows them).
struct UserStore {
    std::shared_ptr<RecordingStoreServices> services = std::make_shared<RecordingStoreServices>();
    std::unique_ptr<KRDatabaseUpdater> updater;
    std::shared_ptr<ZuBMDbPorch> porch;

    void open(int64_t userId) {
        services->userId = userId;
        StoreServices::install(services);
        updater = std::make_unique<KRDatabaseUpdater>(userId);
        ASSERT_TRUE(updater->databasePool());
        porch = std::make_shared<ZuBMDbPorch>(updater->databasePool());
    }
    ~UserStore() { StoreServices::install(nullptr); }
};

// A topic manager of the user on that client and store.
inline std::shared_ptr<TopicManager> makeTopicManager(const std::shared_ptr<ZUIMSClient>& client,
                                                      std::shared_ptr<ZuBMDbPorch> porch,
                                                      int64_t userId) {
    auto manager = std::make_shared<TopicManager>();
    manager->initWithBizFacadeImp(nullptr);
    manager->setServiceAgent(
        std::make_shared<TopicServiceAgent>(std::weak_ptr<ZUIMSClient>(client)));
    manager->setPorchSource([porch] { return porch; });
    manager->setCurrentUserIdSource([userId] { return userId; });
    return manager;
}

}  // namespace quenda::test
