#pragma once

// Puts demo in an organisation for any fixture built on ChatPeerFixture: the staff directory
// runs over TLS under the certificate the client's configuration trusts, and joinOrganisation
// installs the organisation (status query and directory records) at the peer before sign-in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "peer/OrganisationAnswers.h"
#include "peer/StaffHttpPeer.h"

namespace quenda::app::test {

template <class Base>
class WithOrganisation : public Base {
  protected:
    std::string adjustConfig(std::string config) override {
        nlohmann::json parsed = nlohmann::json::parse(Base::adjustConfig(std::move(config)));
        directoryStarted = directory.useTls(this->services.certificate()) && directory.start();
        parsed["app"]["staff_service"] = directory.url("");
        return parsed.dump();
    }
    void TearDown() override {
        Base::TearDown();
        directory.stop();
    }
    void joinOrganisation(peer::Organisation organisation) {
        ASSERT_TRUE(directoryStarted) << "the staff directory did not start";
        peer::installOrganisation(this->wire, directory, std::move(organisation));
    }

    peer::StaffHttpPeer directory;
    bool directoryStarted = false;
};

}  // namespace quenda::app::test
