#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/AnyInteger.h"
#include "platform/foundation/Dictionary.h"

namespace quenda::app {

// A change of the person manager's event ("type", "personId", "changeField") as the chat
// pages read it, read from the event's data here only.
struct PersonChange {
    std::string type;
    int64_t personId = 0;
    // The changed fields, when the event named them.
    std::optional<std::vector<std::string>> fields;

    bool isUpdate() const { return type == "update"; }
    bool changed(std::string_view field) const {
        return fields && std::find(fields->begin(), fields->end(), field) != fields->end();
    }

    // Nothing when the data is no dictionary or lacks the type or the person.
    static std::optional<PersonChange> from(const std::any& data) {
        const auto* change = std::any_cast<Dictionary>(&data);
        if (change == nullptr)
            return std::nullopt;
        const auto* type = dictionaryValue<std::string>(*change, "type");
        const auto person = dictionaryInteger(*change, "personId");
        if (type == nullptr || !person)
            return std::nullopt;
        PersonChange read{*type, *person, std::nullopt};
        if (const auto* names = dictionaryValue<std::vector<std::string>>(*change, "changeField"))
            read.fields = *names;
        return read;
    }
};

}  // namespace quenda::app
