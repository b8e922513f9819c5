/*
 * Turns packets the server sends on its own for groups into events. The table in notices ties a
 * method name to its handler; a handler fills a notice object from the packet's headers, its XML
 * body or both, then hands it to raise, which dispatches it through the client. A body that is
 * missing or cannot be parsed does not stop the event: the notice goes out with its error set and
 * its body fields unfilled. The two join notices also move the client's server clock forward, and
 * do so before they are raised.
 */
#include "model/protocol/ZUIMSGroupNotices.h"

#include <pugixml.hpp>

#include <strings.h>
#include <cstring>

#include "model/protocol/PacketXml.h"
#include "model/protocol/SocialModules.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEvent.h"

namespace quenda {

using namespace PacketXml;
using social::BodyFailure;

namespace {

// The "imid" of every child element named `name` in any letter case, in document order.
std::vector<int64_t> idsOf(const pugi::xml_node& root, const char* name) {
    // Text and comment nodes are skipped by the node type test. An element without an "imid" still
    // adds an entry, with 0 as the fallback, and duplicates are kept: children member 5, Member 5
    // and a member with no id give 5, 5, 0.
    std::vector<int64_t> ids;
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() == pugi::node_element && strcasecmp(child.name(), name) == 0) {
            ids.push_back(attributeLonglongValue(child, "imid", 0));
        }
    }
    return ids;
}

// Any failure other than Missing gets the parse wording, so an absent body on join_notify reads
// "join_notify packet no xml data." and a malformed one "join_notify parse xml fail."
ErrorPtr noticeError(const char* method, BodyFailure failure) {
    return makeError(kLibraryErrorDomain, -1,
                     std::string(method) + (failure == BodyFailure::Missing ? " packet no xml data."
                                                                            : " parse xml fail."));
}

// The parsed body of a notice: the root (empty when missing or unreadable) and its failure.
struct NoticeBody {
    // The document owns the tree and root is only a handle into it, so a NoticeBody must outlive
    // every use of its root.
    pugi::xml_document document;
    pugi::xml_node root;
    BodyFailure failure = BodyFailure::None;
    explicit NoticeBody(const ZUIMSPacket& packet) {
        // Assigned in the constructor's body, after all members are initialized. In the
        // initializer list it would run before failure's own default, which would then overwrite
        // the reported reason with None.
        root = social::parseReplyBody(document, packet, failure);
    }
};

}  // namespace

// Numbers fall back to 0 and web_visible to false, so a value alone does not tell an absent
// attribute from one sent as 0; changedProperties, filled by set_info_notify, does.
void ZuIMSSetInfoNotifyResult::getValueFromXMLElement(const pugi::xml_node& element) {
    gid = attributeLonglongValue(element, "gid", 0);
    name = attributeStringValue(element, "name");
    head = attributeStringValue(element, "head");
    bulletin = attributeStringValue(element, "bulletin");
    desc = attributeStringValue(element, "desc");
    friendly_level = attributeIntValue(element, "friendly_level", 0);
    tag = attributeStringValue(element, "tag");
    // Read as signed and then converted, so -1 would be stored as 4294967295.
    class1 = static_cast<uint32_t>(attributeIntValue(element, "class1", 0));
    class2 = static_cast<uint32_t>(attributeIntValue(element, "class2", 0));
    web_visible = attributeBoolValue(element, "web_visible", false);
}

const ZUIMSMoudle::NoticeTable& ZUIMSGroupModule::notices() const {
    using M = ZUIMSGroupModule;
    // Built once, on the first call, and shared by every module object: the handlers are template
    // arguments, so an entry holds no instance. A new handler is reached by name only once it has
    // a row here.
    static const NoticeTable table = {
        {"quit_notify", noticeEntry<M, &M::quit_notify>},
        {"set_info_notify", noticeEntry<M, &M::set_info_notify>},
        {"info_notify", noticeEntry<M, &M::info_notify>},
        {"add_member_notify", noticeEntry<M, &M::add_member_notify>},
        {"delete_member_notify", noticeEntry<M, &M::delete_member_notify>},
        {"add_manager_notify", noticeEntry<M, &M::add_manager_notify>},
        {"delete_manager_notify", noticeEntry<M, &M::delete_manager_notify>},
        {"join_notify", noticeEntry<M, &M::join_notify>},
        {"join_ack_notify", noticeEntry<M, &M::join_ack_notify>},
        {"transfer_notify", noticeEntry<M, &M::transfer_notify>},
        {"transfer_ack_notify", noticeEntry<M, &M::transfer_ack_notify>},
        {"transfer_success_notify", noticeEntry<M, &M::transfer_success_notify>},
        {"disband_notify", noticeEntry<M, &M::disband_notify>},
        {"personal_notify", noticeEntry<M, &M::personal_notify>},
    };
    return table;
}

void ZUIMSGroupModule::raise(const ZUIMSPacket& packet, std::any data) {
    // The event takes its command and method from the packet, so listeners can tell apart notices
    // that share a data type.
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet.wsCmd, packet.getStringHeader("method", ""));
    // std::any keeps the exact type it was given, here a shared_ptr to the concrete notice class;
    // a cast to a pointer to a base class would not match.
    event->setData(std::move(data));
    // The client is held weakly. If it is already gone the event is dropped without a report;
    // otherwise the local pointer keeps it alive through the dispatch.
    if (auto client = client_.lock()) {
        client->dispatchServerEvent(event);
    }
}

// A notice that carries the server's time (in seconds): its tip is stamped with it, and what
// the client stamps afterwards must come after it, as after a message's time.
void ZUIMSGroupModule::noteNoticeTime(int64_t seconds) {
    // A notice without a usable time must not touch the clock.
    if (seconds <= 0) {
        return;
    }
    if (auto client = client_.lock()) {
        client->noteServerTime(Date{static_cast<double>(seconds)});
    }
}

void ZUIMSGroupModule::quit_notify(const ZUIMSPacketPtr& packet) {
    // Everything comes from headers, so no body is parsed and no error is set; -1 marks an absent
    // id.
    auto notice = std::make_shared<ZuIMSGroupQuitNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    notice->gid = packet->getLonglongHeader("gid", -1);
    notice->imid = packet->getLonglongHeader("imid", -1);
    raise(*packet, notice);
}

void ZUIMSGroupModule::transfer_success_notify(const ZUIMSPacketPtr& packet) {
    // Headers only, as in quit_notify. An absent s_basemsgid gives 0, while absent ids give -1.
    auto notice = std::make_shared<ZuIMSGroupTransferSuccessAckNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    notice->gid = packet->getLonglongHeader("gid", -1);
    notice->newOwner = packet->getLonglongHeader("new_owner", -1);
    notice->s_basemsgid = packet->getLonglongHeader("s_basemsgid", 0);
    raise(*packet, notice);
}

void ZUIMSGroupModule::set_info_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSSetInfoNotifyResult>();
    if (body.root) {
        notice->getValueFromXMLElement(body.root);
        // Records which attributes were sent, in document order and including names the reader
        // above does not know. A root with gid, name and tag yields name, tag; gid only identifies
        // the group.
        for (const pugi::xml_attribute& a : body.root.attributes()) {
            if (std::strcmp(a.name(), "gid") != 0) {
                notice->changedProperties.emplace_back(a.name());
            }
        }
    } else {
        // One fixed text covers both a missing and an unreadable body here.
        notice->error = makeError(kLibraryErrorDomain, -1, "set_info_notify parse xml failed.");
    }
    notice->ackCode = packet->getResponseCode();
    raise(*packet, notice);
}

void ZUIMSGroupModule::info_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupInfoNotify>();
    if (body.root) {
        notice->gid = attributeLonglongValue(body.root, "gid", -1);
        // An absent attribute counts as a request to reload; only an explicit value can turn it
        // off.
        notice->reload = attributeBoolValue(body.root, "reload", true);
    } else {
        notice->error = noticeError("info_notify", body.failure);
    }
    raise(*packet, notice);
}

void ZUIMSGroupModule::add_member_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupAddMemberNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    if (!body.root) {
        notice->error = noticeError("add_member_notify", body.failure);
    }
    // These three are headers, so they are filled even when the body failed.
    notice->type = packet->getIntHeader("type", 0);
    // Only exactly 1 means quiet; a value of 2 reads as false.
    notice->quiet = packet->getIntHeader("quiet", 0) == 1;
    notice->s_basemsgid = packet->getLonglongHeader("s_basemsgid", 0);
    // Without a root the numbers read 0 and the list is empty.
    if (body.root) {
        notice->gid = attributeLonglongValue(body.root, "gid", -1);
        notice->manager = attributeLonglongValue(body.root, "manager", -1);
        notice->members = idsOf(body.root, "member");
    }
    raise(*packet, notice);
}

void ZUIMSGroupModule::delete_member_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupDeleteMemberNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    if (!body.root) {
        notice->error = noticeError("delete_member_notify", body.failure);
    }
    // Read outside the root check because it is a header and stays available on a notice with an
    // error.
    notice->s_basemsgid = packet->getLonglongHeader("s_basemsgid", 0);
    if (body.root) {
        notice->gid = attributeLonglongValue(body.root, "gid", -1);
        notice->manager = attributeLonglongValue(body.root, "manager", -1);
        notice->name = attributeStringValue(body.root, "name");
        notice->members = idsOf(body.root, "member");
    }
    raise(*packet, notice);
}

namespace {

// Shared by the add and delete notices. The method name affects only the error text; both produce
// the same type, so a listener has to look at the event's method to know which happened.
std::shared_ptr<ZuIMSGroupManagerNotifyObject> managerNotice(const ZUIMSPacket& packet,
                                                             const char* method) {
    NoticeBody body(packet);
    auto notice = std::make_shared<ZuIMSGroupManagerNotifyObject>();
    notice->ackCode = packet.getResponseCode();
    if (!body.root) {
        notice->error = noticeError(method, body.failure);
    }
    notice->s_basemsgid = packet.getLonglongHeader("s_basemsgid", 0);
    if (body.root) {
        notice->gid = attributeLonglongValue(body.root, "gid", -1);
        notice->owner = attributeLonglongValue(body.root, "owner", -1);
        // Here "manager" names the child elements that list the ids, whereas in the member notices
        // it is an attribute of the root holding a single id.
        notice->managers = idsOf(body.root, "manager");
    }
    return notice;
}

}  // namespace

void ZUIMSGroupModule::add_manager_notify(const ZUIMSPacketPtr& packet) {
    raise(*packet, managerNotice(*packet, "add_manager_notify"));
}

void ZUIMSGroupModule::delete_manager_notify(const ZUIMSPacketPtr& packet) {
    raise(*packet, managerNotice(*packet, "delete_manager_notify"));
}

void ZUIMSGroupModule::join_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupJoinNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    if (!body.root) {
        notice->error = noticeError("join_notify", body.failure);
    }
    // These reads also run on an empty root, where pugixml finds no attributes, so the fields keep
    // their initial values.
    social::readIfPresent(body.root, "gid", notice->gid);
    social::readIfPresent(body.root, "req_seq_id", notice->reqSeqID);
    social::readIfPresent(body.root, "applicant", notice->applicant);
    social::readIfPresent(body.root, "time", notice->time);
    notice->requestNote = attributeStringValue(body.root, "request_note");
    // Must come before raise, so that a stamp the client takes in response to the event already
    // falls after the notice's time.
    noteNoticeTime(notice->time);
    raise(*packet, notice);
}

void ZUIMSGroupModule::join_ack_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupJoinAckNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    if (!body.root) {
        notice->error = noticeError("join_ack_notify", body.failure);
    }
    social::readIfPresent(body.root, "gid", notice->gid);
    social::readIfPresent(body.root, "time", notice->time);
    social::readIfPresent(body.root, "manager", notice->manager);
    // The attribute is called "auto", a C++ keyword, hence the different field name.
    social::readIfPresent(body.root, "auto", notice->autoJoin);
    social::readIfPresent(body.root, "agree", notice->agree);
    social::readIfPresent(body.root, "applicant", notice->applicant);
    notice->rejectReason = attributeStringValue(body.root, "reject_reason");
    // Clock first, then the event, as in join_notify.
    noteNoticeTime(notice->time);
    raise(*packet, notice);
}

void ZUIMSGroupModule::transfer_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupTransferNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    if (!body.root) {
        notice->error = noticeError("transfer_notify", body.failure);
    }
    social::readIfPresent(body.root, "gid", notice->gid);
    social::readIfPresent(body.root, "req_seq_id", notice->reqSeqID);
    raise(*packet, notice);
}

void ZUIMSGroupModule::transfer_ack_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupTransferAckNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    if (!body.root) {
        notice->error = noticeError("transfer_ack_notify", body.failure);
    }
    // The answer to a transfer is read from the body, unlike transfer_success_notify, which uses
    // headers alone.
    social::readIfPresent(body.root, "gid", notice->gid);
    social::readIfPresent(body.root, "acceptor", notice->acceptor);
    social::readIfPresent(body.root, "agree", notice->agree);
    raise(*packet, notice);
}

void ZUIMSGroupModule::disband_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupDisbandNotifyObject>();
    notice->ackCode = packet->getResponseCode();
    if (!body.root) {
        notice->error = noticeError("disband_notify", body.failure);
    } else {
        // A root without "gid" gives -1; with no root the field keeps its initial value, so check
        // the error before using the id.
        notice->gid = attributeLonglongValue(body.root, "gid", -1);
        notice->name = attributeStringValue(body.root, "name");
    }
    raise(*packet, notice);
}

void ZUIMSGroupModule::personal_notify(const ZUIMSPacketPtr& packet) {
    NoticeBody body(*packet);
    auto notice = std::make_shared<ZuIMSGroupPersonalNotifyResponse>();
    if (!body.root) {
        notice->error = noticeError("personal_notify", body.failure);
    } else {
        // The group id is a header here, not an attribute, yet it is read only once the body has
        // parsed: a notice with an error does not carry it.
        notice->gid = packet->getLonglongHeader("gid", -1);
        notice->monicker = attributeStringValue(body.root, "monicker");
        notice->scheme = attributeIntValue(body.root, "scheme", 1);
        std::vector<ZuIMSGroupPersonalNotifyMember> members;
        // A missing "members" element gives an empty node and no iterations. Child elements are
        // taken whatever their name, unlike in idsOf, and one without an "imid" is kept with -1.
        for (const pugi::xml_node& m : body.root.child("members").children()) {
            if (m.type() == pugi::node_element) {
                members.push_back(
                    {attributeLonglongValue(m, "imid", -1), attributeStringValue(m, "monicker")});
            }
        }
        // The field is left untouched when nothing was collected, so an absent list and an empty
        // one look the same to a listener.
        if (!members.empty()) {
            notice->members = std::move(members);
        }
    }
    raise(*packet, notice);
}

}  // namespace quenda
