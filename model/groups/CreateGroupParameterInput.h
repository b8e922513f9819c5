#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quenda {

class ZUIMSSecurityResult;

// What the user enters to create a group; the creator's name is always the signed-in user's.
struct CreateGroupParameterInput {
    std::optional<std::string> name, desc;
    int64_t friendly_level = 0;
    std::optional<std::string> creatorName, idcard, mphone, email, tag, class1, class2;
    bool web_visible = false;
    std::shared_ptr<const ZUIMSSecurityResult> securityResult;
    int64_t uCorpID = 0;
};

}  // namespace quenda
