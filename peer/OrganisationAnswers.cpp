/*
 * Turns an organisation held in memory into the answers of a staff directory and puts them behind
 * the test peer. installOrganisation builds the status page from the corporation's fields, then
 * moves the organisation into a shared constant that the HTTP handler reads, so later changes to
 * the caller's object do not reach the answers. Each directory request is parsed on its own and
 * answered with one entry per usable uid: a full record, 304 or 403. demoOrganisation fills such
 * an organisation with values derived from the uids, so equal input gives equal records.
 */
#include "peer/OrganisationAnswers.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "peer/PeerFamily.h"
#include "peer/ProtocolAnswers.h"
#include "peer/StaffHttpPeer.h"

namespace quenda::peer {

namespace {

using nlohmann::json;

// The caller has settled that the person is listed and has not left, so data_code is 200 here.
// "lm" is the stamp that organisationDirectoryAnswer compares with the "ims" of a later request.
json recordOf(const Organisation& organisation, const OrgStaff& staff) {
    json record{{"uid", staff.uid},
                {"data_code", 200},
                {"corp_id", organisation.corpId},
                {"user_id", staff.userId},
                {"name", staff.name},
                {"mobile", staff.mobile},
                {"email", staff.email},
                {"lm", staff.updated}};
    const auto department =
        std::find_if(organisation.departments.begin(), organisation.departments.end(),
                     [&](const OrgDepartment& d) { return d.id == staff.department; });
    // A department id that matches no department leaves the "department" key out of the record.
    if (department != organisation.departments.end())
        record["department"] = json::array({{{"dept_id", department->id}, {"name", department->name}}});
    json attrs = json::array();
    if (!staff.seat.empty())
        attrs.push_back({{"name", "工位"}, {"tp", 1}, {"value", staff.seat}});
    if (!staff.telephone.empty())
        attrs.push_back({{"name", "座机"}, {"tp", 2}, {"values", staff.telephone}});
    for (const auto& attribute : staff.attributes) {
        json a{{"name", attribute.name}, {"tp", attribute.tp}};
        // A non-empty list wins: the single value is then not sent.
        if (attribute.values.empty())
            a["value"] = attribute.value;
        else
            a["values"] = attribute.values;
        attrs.push_back(std::move(a));
    }
    record["extattr"] = {{"attrs", std::move(attrs)}};
    return record;
}

// The client sends the ids and stamps as JSON numbers; anything else reads as 0.
int64_t integerOf(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

std::string organisationDirectoryAnswer(const Organisation& organisation,
                                        const std::string& requestBody) {
    // A body that does not parse gives a discarded value instead of an exception; it is no object,
    // so the answer is code 200 with an empty employees array.
    const auto body = json::parse(requestBody, nullptr, false);
    json employees = json::array();
    const auto param = body.is_object() ? body.find("param") : body.end();
    if (body.is_object() && param != body.end() && param->is_array()) {
        for (const auto& entry : *param) {
            if (!entry.is_object())
                continue;
            const int64_t uid = integerOf(entry, "uid");
            if (uid == 0)
                continue;
            const auto staff =
                std::find_if(organisation.staff.begin(), organisation.staff.end(),
                             [uid](const OrgStaff& s) { return s.uid == uid; });
            // Leaving counts before the stamp, so a former employee gets 403 even with a current
            // ims. With updated = 5, an ims of 5 or 6 gives 304, while 4, 0 or a missing one gives
            // the whole record.
            if (staff == organisation.staff.end() || organisation.left.contains(uid)) {
                employees.push_back({{"uid", uid}, {"data_code", 403}});
            } else if (const int64_t ims = integerOf(entry, "ims"); ims > 0 && ims >= staff->updated) {
                employees.push_back({{"uid", uid}, {"data_code", 304}});
            } else {
                employees.push_back(recordOf(organisation, *staff));
            }
        }
    }
    return json{{"code", 200}, {"employees", std::move(employees)}}.dump();
}

void installOrganisation(WirePeer& wire, StaffHttpPeer& directory, Organisation organisation) {
    // Built before the move below, which takes the strings out of `organisation`.
    const std::string status = "<status has_next=\"0\"><corporation" +
                               xmlAttribute("corp_id", std::to_string(organisation.corpId)) +
                               xmlAttribute("short_name", organisation.shortName) +
                               "/><ee authed=\"1\"/></status>";
    scriptProtocol(wire, [&](PeerProtocolScript& script) {
        script.statusPages = {status};
        script.statusAnswers = 0;
    });
    auto shared = std::make_shared<const Organisation>(std::move(organisation));
    directory.script("/gecs/employee/get", [shared](const StaffHttpPeer::Request& request) {
        StaffHttpPeer::Reply reply;
        reply.body = organisationDirectoryAnswer(*shared, request.body);
        return reply;
    });
}

Organisation demoOrganisation(int64_t demo, int64_t demo2, const std::vector<int64_t>& colleagues,
                              const std::set<int64_t>& formerEmployees) {
    constexpr std::array<const char*, 3> kDepartments = {"研发部", "市场部", "财务部"};
    Organisation organisation;
    organisation.corpId = 35;
    organisation.shortName = "星河科技";
    for (size_t d = 0; d < kDepartments.size(); ++d)
        organisation.departments.push_back({static_cast<int64_t>(101 + d), kDepartments[d]});
    // The contact values follow from the uid: 12345 gives mobile 13800002345, seat A-345 and
    // telephone 62002345. The remainder is not padded, so uid 7 gives the shorter mobile 13800007.
    auto add = [&](int64_t uid, int64_t department, const std::string& name) {
        OrgStaff staff;
        staff.uid = uid;
        staff.department = department;
        staff.name = name;
        staff.userId = "E" + std::to_string(uid);
        staff.mobile = "1380000" + std::to_string(uid % 10000);
        staff.email = "u" + std::to_string(uid) + "@corp.example";
        staff.seat = "A-" + std::to_string(uid % 1000);
        staff.telephone = {"010", std::to_string(62000000 + uid % 10000)};
        organisation.staff.push_back(std::move(staff));
    };
    add(demo, 101, "演示");
    add(demo2, 101, "演示二");
    // The first colleague goes to 101, the second to 102, the third to 103 and the fourth to 101
    // again.
    for (size_t i = 0; i < colleagues.size(); ++i)
        add(colleagues[i], 101 + static_cast<int64_t>(i % kDepartments.size()),
            "同事" + std::to_string(i + 1));
    organisation.left = formerEmployees;
    return organisation;
}

}  // namespace quenda::peer
