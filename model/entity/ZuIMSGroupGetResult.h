#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/ZuBMObject.h"
#include "model/runtime/PropertyTable.h"

namespace quenda {

// A group's details.
class ZuIMSGroupGetResult : public ZuBMObject {
  public:
    int64_t timestamp = 0;
    int64_t gid = 0;
    int64_t inner_group = 0;
    int64_t corpID = 0;
    std::optional<std::string> name;
    int64_t owner = 0;
    std::optional<std::string> head;
    std::optional<std::string> bulletin;
    std::optional<std::string> desc;
    int32_t friendly_level = 0;
    bool ban = false;
    std::optional<std::string> tag;
    int32_t class1 = 0;
    int32_t class2 = 0;
    bool web_visible = false;
    std::optional<std::vector<int64_t>> managersUID;
    int32_t scheme = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
