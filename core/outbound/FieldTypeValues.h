#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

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

}  // namespace quenda::engine
