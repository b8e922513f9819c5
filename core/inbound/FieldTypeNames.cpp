/*
 * Holds three lookup tables from field-type numbers to the names used in text packets, each behind
 * a function that returns a reference to one shared map. joinFieldTypeNames takes such a table and
 * stops at the first number it lacks. The same number can mean different things per table: 2 and 5
 * join to "nickname;friendly_level" with the user table, but to "korvaid;head" with the contact
 * table.
 */
#include "core/inbound/FieldTypeNames.h"

namespace quenda::engine {

const FieldTypeNameMap& pb2xmpp_user_field_type_map() {
    // A function-local static is built at the first call, and the language guarantees that
    // concurrent first calls build it only once. Callers get a reference, so no call copies the
    // map.
    static const FieldTypeNameMap names = {
        {1, "korvaid"},
        {2, "nickname"},
        {3, "personal_comment"},
        {4, "head"},
        {5, "friendly_level"},
        {6, "info_open_level"},
        {7, "name"},
        {8, "sex"},
        {9, "birthday"},
        {10, "email"},
        {11, "personal_desc"},
        {12, "frequency_sort"},
        {13, "psp_msg_count"},
        {14, "vitality"},
        {15, "wealth"},
        {16, "sns_visible"},
        {17, "key"},
        {18, "phone"},
        {19, "visible"},
        {20, "tmsg_policy"},
        {21, "push_quarn_answer_switch"},
        {22, "push_quarn_question_switch"},
        {23, "push_quarn_setbestanswer_switch"},
        {24, "push_lexim_goodeditor_switch"},
        {25, "push_space_addfriend_switch"},
        {26, "push_space_leavemessage_switch"},
        {27, "push_space_blogremark_switch"},
        {28, "personal_comment_bind_iplazo_switch"},
        {29, "push_quarn_class1_ask_switch"},
        {30, "push_quarn_class2_promotion_switch"},
        {31, "push_quarn_class3_team_switch"},
        {32, "push_quarn_class4_personal_switch"},
        {33, "push_app_switch"},
        {34, "korvaer_info"},
        {35, "email_fixed"},
        {36, "account_type"},
    };
    return names;
}

// The dots are part of the names. Joined lists are separated by ";", which none of these names
// contains.
const FieldTypeNameMap& pb2xmpp_user_data_field_type_map() {
    static const FieldTypeNameMap names = {
        {1, "voice"},
        {2, "latest"},
        {3, "roaming.switcher"},
        {4, "roaming.time"},
        {5, "multi.online.switcher"},
        {6, "multi.online.time"},
    };
    return names;
}

const FieldTypeNameMap& pb2xmpp_contact_field_type_map() {
    static const FieldTypeNameMap names = {
        {1, "status"},
        {2, "korvaid"},
        {3, "personal_comment"},
        {4, "nickname"},
        {5, "head"},
        {6, "camera"},
        {7, "friendly_level"},
        {8, "name"},
        {9, "homepage"},
        {10, "birthday"},
        {11, "personal_desc"},
        {12, "info_open_level"},
        {13, "email"},
        {14, "sex"},
        {15, "music"},
        {16, "phone"},
        {17, "cli_type"},
        {18, "cli_ver"},
        {19, "psp_status"},
        {20, "vitality"},
        {21, "korvaer_info"},
        {22, "staff_detail"},
        {23, "email_fixed"},
        {24, "account_type"},
        {25, "friend_relation"},
        {26, "show_name_type"},
        {27, "resource"},
        {28, "friendee_relation"},
    };
    return names;
}

}  // namespace quenda::engine
