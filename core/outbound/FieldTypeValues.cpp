/*
 * Builds the name-to-value tables by inverting the inbound ones, each once on first use, and hands
 * out references that stay valid until static objects are destroyed.
 */
#include "core/outbound/FieldTypeValues.h"

#include "core/inbound/FieldTypeNames.h"

namespace quenda::engine {
namespace {

FieldTypeValueMap reverse(const FieldTypeNameMap& names) {
    FieldTypeValueMap values;
    for (const auto& [value, name] : names) {
        // emplace keeps an existing key: if two values shared a name, the first one met would win.
        values.emplace(name, value);
    }
    return values;
}

}  // namespace

const FieldTypeValueMap& xmpp2pb_user_field_type_map() {
    static const FieldTypeValueMap values = reverse(pb2xmpp_user_field_type_map());
    return values;
}

const FieldTypeValueMap& xmpp2pb_user_data_field_type_map() {
    static const FieldTypeValueMap values = reverse(pb2xmpp_user_data_field_type_map());
    return values;
}

const FieldTypeValueMap& xmpp2pb_contact_field_type_map() {
    static const FieldTypeValueMap values = reverse(pb2xmpp_contact_field_type_map());
    return values;
}

}  // namespace quenda::engine
