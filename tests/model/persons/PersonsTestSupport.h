#pragma once

// The persons slice against the real protocol client, the wire peer over TCP on 127.0.0.1 and a
// real encrypted store of the signed-in user (uid 10001).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/persons/PersonManager.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/protocol/PacketXml.h"
#include "model/protocol/ZUIMSPacket.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/SocialAnswers.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {

inline constexpr int64_t kSelf = 10001;
// Ids above the signed 32-bit range (the wire carries person ids as unsigned 32-bit numbers), so
// that an id read into a signed 32-bit number cannot pass unnoticed.
inline constexpr int64_t kBase = 3'000'000'000;

class PersonsTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        static int64_t nextStore = 9300;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextStore++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        signInOk();
    }

    // Refresh-mechanism links over this fixture's client and store, for the signed-in user.
    RefreshMechanismLinks refreshLinks() const {
        RefreshMechanismLinks links;
        auto client = client_;
        links.client = [client] { return client; };
        auto porch = porch_;
        links.porch = [porch] { return porch; };
        links.userId = [] { return kSelf; };
        return links;
    }

    template <typename F>
    auto social(F&& use) {
        return peer_.withFamily<peer::SocialState>(std::forward<F>(use));
    }

    // The requests of one family and method the social families received, in order.
    std::vector<ZUIMSPacket> sent(const std::string& family, const std::string& method) {
        const auto texts = social([](peer::SocialState& s) { return s.requests; });
        std::vector<ZUIMSPacket> out;
        for (const auto& text : texts) {
            ZUIMSPacket packet;
            packet.parseFromBuffer(text);
            if (text.rfind(family + " ", 0) == 0 &&
                packet.getStringHeader("method", "") == method) {
                out.push_back(std::move(packet));
            }
        }
        return out;
    }

    // How many ids each person query asked for, in order.
    std::vector<size_t> queriedBatchSizes() {
        std::vector<size_t> sizes;
        for (const auto& packet : sent("contact", "query")) {
            pugi::xml_document document;
            const auto root = PacketXml::parseBody(document, packet.getTextContent());
            const std::string ids = root.attribute("id").value();
            sizes.push_back(ids.empty() ? 0 : 1 + std::count(ids.begin(), ids.end(), ';'));
        }
        return sizes;
    }

    void addPerson(int64_t id, std::map<std::string, std::string> fields = {}) {
        if (!fields.count("nickname")) {
            fields["nickname"] = "p" + std::to_string(id);
        }
        social([&](peer::SocialState& s) {
            s.persons[id] = fields;
            return 0;
        });
    }

    std::shared_ptr<PersonManager> makeManager() {
        auto manager = std::make_shared<PersonManager>();
        manager->initWithBizFacadeImp(nullptr);
        PersonManagerLinks links;
        auto client = client_;
        links.client = [client] { return client; };
        auto porch = porch_;
        links.porch = [porch] { return porch; };
        links.currentUserId = [] { return kSelf; };
        manager->setLinks(links);
        return manager;
    }

    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

}  // namespace quenda::test
