#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quenda::engine {

// Text names of the schema's field-type enumerations as the text packets write them. Value 0
// (the enumerations' default) has no name. Built once on first use, read-only afterwards; the
// outbound direction reads them back through the exact reverse of each table.
using FieldTypeNameMap = std::map<int32_t, std::string>;

// FamilyUser.FieldType, 36 names.
const FieldTypeNameMap& pb2xmpp_user_field_type_map();
// FamilyUser.DataFieldType, 6 names (they hold dots).
const FieldTypeNameMap& pb2xmpp_user_data_field_type_map();
// FamilyContact.FieldType, 28 names; the numbering differs from the user family's.
const FieldTypeNameMap& pb2xmpp_contact_field_type_map();

// The names of `values` joined by ";" into `out`. Returns 0, or -2 at the first value without a
// name (`out` then holds the names before it).
template <typename Range>
int joinFieldTypeNames(const FieldTypeNameMap& names, const Range& values, std::string& out) {
    out.clear();
    bool first = true;
    for (const auto& value : values) {
        auto it = names.find(static_cast<int32_t>(value));
        if (it == names.end()) {
            return -2;
        }
        if (!first) {
            out += ';';
        }
        first = false;
        out += it->second;
    }
    return 0;
}

}  // namespace quenda::engine
