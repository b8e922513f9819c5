/*
 * Data records for changes in a group: members, managers, joining, ownership, profile and
 * disbanding. They hold values and almost no logic, and each derives from ZUIMSResponseObject and
 * names its group by gid. Numbers start at 0 and flags at false, so a field that was not filled
 * reads as such. Text that may be absent is a std::optional, which keeps "not given" apart from an
 * empty string.
 */
#pragma once

// The notice records of the "group" namespace; ZUIMSGroupModule raises one event per notice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSObject.h"

namespace quenda {

class ZuIMSGroupQuitNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0, imid = 0;
};

class ZuIMSSetInfoNotifyResult : public ZUIMSResponseObject {
  public:
    std::vector<std::string> changedProperties;
    int64_t gid = 0;
    // Test each of these before use: an unset one holds no value at all, which is not the same as
    // a text set to empty.
    std::optional<std::string> head, bulletin, name, desc, tag;
    int64_t friendly_level = 0;
    uint32_t class1 = 0, class2 = 0;
    bool web_visible = false;
    void getValueFromXMLElement(const pugi::xml_node& element);
};

class ZuIMSGroupInfoNotify : public ZUIMSResponseObject {
  public:
    // Gives the inherited ackCode a definite 0 even when nothing assigns it later.
    ZuIMSGroupInfoNotify() { ackCode = 0; }
    int64_t gid = 0;
    bool reload = false;
};

class ZuIMSGroupAddMemberNotifyObject : public ZUIMSResponseObject {
  public:
    int32_t type = 0;
    bool quiet = false;
    int64_t gid = 0, manager = 0;
    std::vector<int64_t> members;
    int64_t s_basemsgid = 0;
};

class ZuIMSGroupDeleteMemberNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0, manager = 0;
    std::optional<std::string> name;
    std::vector<int64_t> members;
    int64_t s_basemsgid = 0;
};

// One type serves both managers being added and being removed, through the two aliases below. The
// record itself does not tell which happened, and the aliases cannot be used to overload a
// function or tell two types apart.
class ZuIMSGroupManagerNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0, owner = 0;
    std::vector<int64_t> managers;
    int64_t s_basemsgid = 0;
};
using ZuIMSGroupAddManagerNotifyObject = ZuIMSGroupManagerNotifyObject;
using ZuIMSGroupDeleteManagerNotifyObject = ZuIMSGroupManagerNotifyObject;

class ZuIMSGroupJoinNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0, time = 0, reqSeqID = 0, applicant = 0;
    std::optional<std::string> requestNote;
    int64_t s_basemsgid = 0;
};

class ZuIMSGroupJoinAckNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0, time = 0, manager = 0;
    bool autoJoin = false, agree = false;
    int64_t applicant = 0;
    std::optional<std::string> rejectReason;
    int64_t s_basemsgid = 0;
};

class ZuIMSGroupTransferNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0, reqSeqID = 0, s_basemsgid = 0;
};

class ZuIMSGroupTransferAckNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0, acceptor = 0;
    bool agree = false;
    int64_t s_basemsgid = 0;
};

class ZuIMSGroupTransferSuccessAckNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0, newOwner = 0, s_basemsgid = 0;
};

class ZuIMSGroupDisbandNotifyObject : public ZUIMSResponseObject {
  public:
    int64_t gid = 0;
    std::optional<std::string> name;
    int64_t s_basemsgid = 0;
};

class ZuIMSGroupPersonalNotifyResponse : public ZUIMSResponseObject {
  public:
    ZuIMSGroupPersonalNotifyResponse() { ackCode = 0; }
    int64_t gid = 0;
    std::optional<std::string> monicker;
    int32_t scheme = 0;
    // Unset and an empty list are different states, so check the optional before looping.
    std::optional<std::vector<ZuIMSGroupPersonalNotifyMember>> members;
};

}  // namespace quenda
