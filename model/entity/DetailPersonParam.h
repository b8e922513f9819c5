#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

// The device binding a staff member's detailed person queries carry.
struct ZuBMStaffBinding {
    std::string bindDeviceID;
    std::string bindKey;  // the token of the last saved account
};

// One person of a detailed person query: the id and the stamps of the data known already.
struct DetailPersonParam {
    int64_t imid = 0;
    int64_t timestamp = 0;
    int64_t staffTimestamp = 0;

    // The `imid`, `timestamp` or `staffTimestamp` of each parameter, in order; no list gives no
    // list.
    static std::optional<std::vector<int64_t>> imIDsFromParams(
        const std::optional<std::vector<DetailPersonParam>>& params) {
        return fieldOf(params, &DetailPersonParam::imid);
    }
    static std::optional<std::vector<int64_t>> timeStampsFromParams(
        const std::optional<std::vector<DetailPersonParam>>& params) {
        return fieldOf(params, &DetailPersonParam::timestamp);
    }
    static std::optional<std::vector<int64_t>> staffTimeStampsFromParams(
        const std::optional<std::vector<DetailPersonParam>>& params) {
        return fieldOf(params, &DetailPersonParam::staffTimestamp);
    }

  private:
    static std::optional<std::vector<int64_t>> fieldOf(
        const std::optional<std::vector<DetailPersonParam>>& params,
        int64_t DetailPersonParam::*field) {
        if (!params)
            return std::nullopt;
        std::vector<int64_t> out;
        for (const auto& p : *params)
            out.push_back(p.*field);
        return out;
    }
};

}  // namespace quenda
