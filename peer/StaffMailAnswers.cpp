/*
 * Scripts one route of the staff peer so that a batch of asked ids gets one record for each valid
 * id, in the order asked.
 */
#include "peer/StaffMailAnswers.h"

#include <nlohmann/json.hpp>
#include <string>

#include "peer/StaffHttpPeer.h"

namespace quenda::peer {

void installStaffMailRecords(StaffHttpPeer& staff, std::set<int64_t> notStaff) {
    staff.script("/gecs/employee/get", [notStaff](const StaffHttpPeer::Request& request) {
        // Parsed without exceptions: a malformed body becomes a discarded value, which is no
        // object, so the answer is still code 200 with an empty list.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        nlohmann::json employees = nlohmann::json::array();
        const auto param = body.is_object() ? body.find("param") : body.end();
        if (body.is_object() && param != body.end() && param->is_array()) {
            for (const auto& entry : *param) {
                // Asked for 7, the text "x" and 8, with 8 in notStaff, the answer holds 7 with 200
                // and 8 with 403; the text entry is skipped.
                if (!entry.is_object() || !entry.contains("uid") || !entry["uid"].is_number_integer())
                    continue;
                const int64_t uid = entry["uid"].get<int64_t>();
                if (notStaff.contains(uid))
                    employees.push_back({{"uid", uid}, {"data_code", 403}});
                else
                    employees.push_back({{"uid", uid},
                                         {"email", "u" + std::to_string(uid) + "@corp.example"},
                                         {"data_code", 200}});
            }
        }
        StaffHttpPeer::Reply reply;
        reply.body = nlohmann::json{{"code", 200}, {"employees", employees}}.dump();
        return reply;
    });
}

}  // namespace quenda::peer
