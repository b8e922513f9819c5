#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quenda::engine {

// The text names of the schema's field-type enumerations read back into their values: each
// table is the exact reverse of the inbound name table of the same enumeration. Names compare
// exactly, letter case included; the empty name is in none of them.
using FieldTypeValueMap = std::map<std::string, int32_t, std::less<>>;

// FamilyUser.FieldType, 36 names.
const FieldTypeValueMap& xmpp2pb_user_field_type_map();
// FamilyUser.DataFieldType, 6 names.
const FieldTypeValueMap& xmpp2pb_user_data_field_type_map();
// FamilyContact.FieldType, 28 names (numbered unlike the user family's).
const FieldTypeValueMap& xmpp2pb_contact_field_type_map();

// Reads a list of names joined by `separator`: every separator ends a piece, so an empty text,
// two adjacent separators or one at either end give an empty piece. Calls `add` with the value
// of each piece in order; returns false at the first piece the table lacks (an empty one
// included), after the values before it were added.
template <typename Add>
bool readFieldTypeNames(std::string_view text, char separator, const FieldTypeValueMap& table,
                        Add add) {
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        const std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto it = table.find(piece);
        if (it == table.end()) {
            return false;
        }
        add(it->second);
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

}  // namespace quenda::engine
