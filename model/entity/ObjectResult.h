#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "model/entity/ZuBMObject.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

// A change as the contact model passes it: an object and the properties that changed on it
// (name to new value). A plain result holds neither.
struct ObjectResult {
    std::shared_ptr<ZuBMObject> object;
    std::optional<Dictionary> cProperties;

    // The object of each result, in order, results without one left out; no list gives no
    // list.
    static std::optional<std::vector<std::shared_ptr<ZuBMObject>>> objectsFromResults(
        const std::optional<std::vector<std::shared_ptr<ObjectResult>>>& results);
};

}  // namespace quenda
