#pragma once

// The peer's service-account service for any fixture built on ChatPeerFixture: served over TLS
// under the certificate the client's configuration trusts and named in the configuration, so
// that the client loads the followed service accounts from it after sign-in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "peer/PeerHttpServer.h"

namespace quenda::app::test {

template <class Base>
class WithServiceAccounts : public Base {
  protected:
    std::string adjustConfig(std::string config) override {
        nlohmann::json parsed = nlohmann::json::parse(Base::adjustConfig(std::move(config)));
        if (publicService.useTls(this->services.certificate()) && publicService.start())
            parsed["app"]["public_service"] = publicService.url("/");
        return parsed.dump();
    }
    void TearDown() override {
        Base::TearDown();
        publicService.stop();
    }

    peer::PeerHttpServer publicService;
};

}  // namespace quenda::app::test
