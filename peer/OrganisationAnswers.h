#pragma once

// An organisation for the test peer: the users it has signed in as its members (the status
// query names the corporation and says the device is authorised), its departments and the
// staff directory the client's staff manager loads over HTTP ("/gecs/employee/get"). Someone
// who left keeps a person record on the wire but the directory answers 403 for them, as it
// does for anyone it does not know.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quenda::peer {

class StaffHttpPeer;
class WirePeer;

struct OrgDepartment {
    int64_t id = 0;
    std::string name;
};

// One record of the directory.
struct OrgStaff {
    int64_t uid = 0;
    int64_t department = 0;   // an OrgDepartment id
    std::string name;         // the directory name
    std::string userId;       // the employee number
    std::string mobile;
    std::string email;
    std::string seat;         // the "工位" attribute
    std::vector<std::string> telephone;  // the "座机" attribute: area code and number
    // Further attributes as the directory lists them: name, kind ("tp") and value(s).
    struct Attribute {
        std::string name;
        int tp = 1;
        std::string value;
        std::vector<std::string> values;
    };
    std::vector<Attribute> attributes;
    int64_t updated = 1;      // "lm": a client holding this stamp or newer gets 304
};

struct Organisation {
    int64_t corpId = 35;
    std::string shortName;
    std::vector<OrgDepartment> departments;
    std::vector<OrgStaff> staff;
    // Former employees: people the directory no longer lists (403).
    std::set<int64_t> left;
};

// Makes every user the peer signs in a member of the organisation (the status query answers
// its corporation, authorised) and has the directory answer its records. Replaces an
// organisation installed before.
void installOrganisation(WirePeer& wire, StaffHttpPeer& directory, Organisation organisation);

// The directory's answer to one "/gecs/employee/get" body: a record per asked uid, 200 with
// the record, 304 when the asked stamp ("ims") is not older than the record's, 403 for
// someone who left or is not listed. Exposed for tests of the peer itself.
std::string organisationDirectoryAnswer(const Organisation& organisation,
                                        const std::string& requestBody);

// The demo organisation: demo and demo2 in "研发部", the given colleagues spread over three
// departments with Chinese names, the former employees listed as having left.
Organisation demoOrganisation(int64_t demo, int64_t demo2, const std::vector<int64_t>& colleagues,
                              const std::set<int64_t>& formerEmployees = {});

}  // namespace quenda::peer
