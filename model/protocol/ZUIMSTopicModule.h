/*
 * Defines the data that topic requests, replies and notices are made of, and the module that sends
 * and reads them. A caller fills a request struct and passes it with a completion; the module
 * turns it into a packet, and a static reader turns the reply packet into a response object for
 * that completion. Notices run the other way: a handler takes the incoming packet, and `raise`
 * takes the data read from it. Single-topic records also offer a common summary interface, so code
 * that builds topic entities need not know which request a record came from.
 */
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/records/TopicBatchGetResponse.h"
#include "model/records/TopicGetLatestTopicsResponse.h"
#include "platform/foundation/Completion.h"

namespace pugi {
// Named here only as a reference parameter, so the declaration is enough. A source file that looks
// inside a node has to include pugixml itself.
class xml_node;
}  // namespace pugi

namespace quenda {

// A member of a topic: sent with how the inviter knows them, filled by the notices.
struct ZuIMSTopicMemberObject {
    // The uid is a plain number with 0 as its start value, while `lid` and `name` are optional: an
    // unset text means that nothing was given, which is not the same as an empty one.
    int64_t uid = 0;
    std::optional<std::string> lid{}, name{};
    int32_t srcType = 0;  // 1 a friend, 4 a colleague of the corporation `srcID`
    int32_t srcID = 0;
    int32_t abi = 0;
};

// ---- Requests ---------------------------------------------------------------------------------

struct ZuIMSTopicCreateRequest {
    std::optional<std::string> topicName;
    std::vector<ZuIMSTopicMemberObject> members;
    std::optional<std::string> vUrl, vTime, vPeriod, vCode;
};

struct ZuIMSTopicGetRequest {
    int64_t topicID = 0;
    int64_t timestamp = 0;
};

struct ZuIMSTopicSetInfoRequest {
    int64_t topicID = 0;
    std::optional<std::string> name;
};

struct ZuIMSTopicGetMemberRequest {
    int64_t topicID = 0;
    // Position and page size are unsigned: a caller that computes them by subtraction gets a huge
    // number instead of a negative one, so it has to check before subtracting.
    uint32_t start = 0;
    uint32_t page = 0;  // page size
    int64_t timestamp = 0;
};

struct ZuIMSTopicAddMemberRequest {
    int64_t topicID = 0;
    std::optional<std::string> topicName;
    std::vector<ZuIMSTopicMemberObject> members;
};

struct ZuIMSTopicDeleteMemberRequest {
    int64_t topicID = 0;
    std::optional<std::string> topicName;
    // Bare uids, where the add request carries whole member objects: how the inviter knows
    // somebody matters for joining and has no place in a removal.
    std::vector<int64_t> members;
};

struct ZuIMSTopicBatchGetMemberRequest {
    std::vector<int64_t> topicIDs;
    // Topic ids {7, 9} with timestamps {100, 200} pair topic 9 with 200. Sorting or filtering one
    // list without the other would therefore attach stamps to the wrong topics.
    std::optional<std::vector<int64_t>> timestamps;  // by position; none sends 0 for each
    bool needMembers = false;
};

// ---- Replies ----------------------------------------------------------------------------------

class ZuIMSCreateResponse : public ZUIMSResponseObject {
  public:
    int64_t topicID = 0;
    std::optional<std::string> topicName;
    // An unset list and an empty one are different states, so test the optional before reading it.
    std::optional<std::vector<int64_t>> failedMembers;
};

// The summary every single-topic record shares: callers turn any implementer into a topic
// entity through it.
class ITopicQueryResult {
  public:
    // Lets a record be destroyed through a pointer to this interface, which would be undefined
    // behaviour without a virtual destructor.
    virtual ~ITopicQueryResult() = default;
    virtual int64_t getTopicID() const = 0;
    virtual void setTopicID(int64_t value) = 0;
    virtual int64_t getOwnerId() const = 0;
    virtual void setOwnerId(int64_t value) = 0;
    // Hands out a reference to avoid copying the text. In the implementation below it refers to
    // the record's own field, so it is valid only while the record lives, and it shows a later
    // setName.
    virtual const std::optional<std::string>& getName() const = 0;
    virtual void setName(std::optional<std::string> value) = 0;
    virtual const std::optional<std::string>& getHead() const = 0;
    virtual void setHead(std::optional<std::string> value) = 0;
    virtual bool getIs_auto_name() const = 0;
    virtual void setIs_auto_name(bool value) = 0;
};

// Implements the summary over the record's own fields of the same names.
template <class Record>
class TopicQueryFields : public ITopicQueryResult {
  public:
    // The field belongs to the derived record and is reached through self(). A record used here
    // therefore needs fields named topicID, ownerId, name, head and is_auto_name; a missing one
    // shows up as a compile error, not at run time.
    int64_t getTopicID() const override { return self().topicID; }
    void setTopicID(int64_t value) override { self().topicID = value; }
    int64_t getOwnerId() const override { return self().ownerId; }
    void setOwnerId(int64_t value) override { self().ownerId = value; }
    const std::optional<std::string>& getName() const override { return self().name; }
    // Taken by value and moved into the field, so a caller that passes a temporary pays for no
    // copy. Passing an empty optional clears the name.
    void setName(std::optional<std::string> value) override { self().name = std::move(value); }
    const std::optional<std::string>& getHead() const override { return self().head; }
    void setHead(std::optional<std::string> value) override { self().head = std::move(value); }
    bool getIs_auto_name() const override { return self().is_auto_name; }
    void setIs_auto_name(bool value) override { self().is_auto_name = value; }

  private:
    // The downcast holds because a record passes itself as the template argument. A class that
    // named a different record there could still compile, and the accessors would then reach into
    // an object of the wrong type.
    Record& self() { return static_cast<Record&>(*this); }
    const Record& self() const { return static_cast<const Record&>(*this); }
};

// Has two bases with separate jobs: the response object brings the reply state such as ackCode,
// and TopicQueryFields exposes the fields below through the summary interface.
class ZuIMSTopicGetResponse : public ZUIMSResponseObject,
                              public TopicQueryFields<ZuIMSTopicGetResponse> {
  public:
    int64_t topicID = 0;
    std::optional<std::string> name;
    int64_t ownerId = 0;
    std::optional<std::string> head;
    bool is_auto_name = false;
};

// Adds no fields, as the reply state of the base is the whole answer. The separate type still
// keeps the completion of topicSetInfoWithParam distinct from those of other requests.
class ZuIMSTopicSetInfoResponse : public ZUIMSResponseObject {};

class ZuIMSTopicGetMemberResponse : public ZUIMSResponseObject {
  public:
    // Judge this together with the response code. With the code for an unchanged list, an unset or
    // empty value does not mean that the topic has lost its members.
    std::optional<std::vector<int64_t>> members;
};

class ZuIMSTopicAddMemberResponse : public ZUIMSResponseObject {
  public:
    std::optional<std::vector<int64_t>> members;
};

class ZuIMSTopicGetAllTopicIDsResponse : public ZUIMSResponseObject {
  public:
    std::optional<std::vector<int64_t>> topicIDs;
    // The version stamp of the id list (so spelled: callers read it by this name).
    int64_t timestmap = 0;
};

// One topic's entry within a list reply, hence a plain struct and not a response object: it has no
// ackCode of its own.
struct ZuIMSTopicBatchGetMemberResponse {
    int64_t topicID = 0;
    // Stands apart from `members`, which is optional, so a size can be given even where the ids
    // are not.
    int32_t count = 0;
    int64_t timestmap = 0;
    std::optional<std::vector<int64_t>> members;
};

using ZuIMSTopicBatchGetMemberList = ZuIMSListResponse<ZuIMSTopicBatchGetMemberResponse>;

struct ZuIMSTopicGetLatestTopicsRequest {
    int64_t startTime = 0;
    int64_t endTime = 0;
    int32_t count = 0;
};

struct ZuIMSTopicBatchGetRequest {
    std::vector<int64_t> topicIDs;
    std::vector<int64_t> timestamps;  // independent of the ids; none sends no header
};

struct ZuIMSTopicBatchGetMsgSchemesRequest {
    std::vector<int64_t> topicIDs;
};

namespace wire {
// The records (model/records) as the replies carry them. model/entity holds the model objects of
// the same names, so these live in their own namespace.
struct ZuIMSTopicGetLatestTopicsResponse : records::TopicGetLatestTopicsResponse,
                                           TopicQueryFields<ZuIMSTopicGetLatestTopicsResponse> {
    // Fills the record from one XML element. The fields sit in the inherited records type, yet the
    // summary accessors find them, because self() yields this struct and member lookup goes on
    // into its base.
    void getValueFromXMLElement(const pugi::xml_node& element);
};

using ZuIMSTopicBatchGetResponse = records::TopicBatchGetResponse;
}  // namespace wire

// The entry for one topic in a batch reply. ZuIMSTopicGetMsgSchemeResponse has the same two fields
// but answers a single-topic request, so that one is a response object with its own code.
struct ZuIMSTopicBatchGetMsgSchemesResponse {
    int64_t topicID = 0;
    int32_t scheme = 0;
};

using ZuIMSTopicLatestList = ZuIMSListResponse<wire::ZuIMSTopicGetLatestTopicsResponse>;
using ZuIMSTopicBatchGetList = ZuIMSListResponse<wire::ZuIMSTopicBatchGetResponse>;
using ZuIMSTopicMsgSchemeList = ZuIMSListResponse<ZuIMSTopicBatchGetMsgSchemesResponse>;

struct ZuIMSTopicSetMsgSchemeRequest {
    int64_t topicID = 0;
    int32_t scheme = 0;
};

struct ZuIMSTopicQuitRequest {
    int64_t topicID = 0;
    std::optional<std::string> topicName;
};

struct ZuIMSTopicSetBindNotifyRequest {
    int64_t topicID = 0;
    bool bind = false;
};

class ZuIMSTopicGetMsgSchemeResponse : public ZUIMSResponseObject {
  public:
    int64_t topicID = 0;
    int32_t scheme = 0;
};

class ZuIMSTopicGetMembersLimitResponse : public ZUIMSResponseObject {
  public:
    // Both numbers start at 0, so a reply that filled neither looks like a limit of 0. Check the
    // response code before concluding that a topic can take nobody.
    int32_t max = 0;
    int32_t current = 0;
};

struct ZuIMSTopicCollectObject {
    int64_t topicID = 0;
    std::optional<std::string> name;
    int64_t ownerUID = 0;
    // Held as text, unlike the int64 stamps elsewhere in these types. Convert before ordering by
    // it: as texts, "9" sorts after "10".
    std::optional<std::string> collectTime;
};

class ZuIMSTopicQueryCollectResponse : public ZUIMSResponseObject {
  public:
    std::optional<std::vector<ZuIMSTopicCollectObject>> topicList;
};

// ---- Notices ----------------------------------------------------------------------------------

class ZuIMSCreateTopicNotify : public ZUIMSResponseObject {
  public:
    int64_t topicID = 0;
    bool reload = false;
    int64_t owner_uid = 0;
    std::optional<std::string> owner_lid, owner_name, displayName;
    std::optional<std::vector<ZuIMSTopicMemberObject>> members;
    int64_t s_basemsgid = 0;
};

class ZuIMSSetInfoNotify : public ZUIMSResponseObject {
  public:
    int64_t topicID = 0, uid = 0, s_basemsgid = 0;
    std::optional<std::string> lid, set_name, name;
    bool is_auto_name = false;
};

// Members added (or, as ZuIMSTopicDeleteMemeberNotify, removed) by `manager`.
class ZuIMSTopicAddMemeberNotify : public ZUIMSResponseObject {
  public:
    int64_t topicID = 0, manager = 0, s_basemsgid = 0;
    std::optional<std::string> topicName, manager_lid, manager_name;
    std::optional<std::vector<ZuIMSTopicMemberObject>> members;
};
// Inherits the layout of the add notice, so code taking that type by reference accepts this one
// too. A std::any_cast to a value asks for the exact type, however, which keeps a removal from
// being read as an addition.
class ZuIMSTopicDeleteMemeberNotify : public ZuIMSTopicAddMemeberNotify {};

class ZuIMSTopicSetMsgSchemeNotify : public ZUIMSResponseObject {
  public:
    // Sets the code at construction, so a handler that reads none from the packet leaves 0 and not
    // whatever the base starts with. The quit notice and the topic ids notice do the same; the add
    // and delete notices keep the start value of the base.
    ZuIMSTopicSetMsgSchemeNotify() { ackCode = 0; }
    int64_t topicID = 0, s_basemsgid = 0;
    int32_t scheme = 0;
};

class ZuIMSTopicQuitNotify : public ZUIMSResponseObject {
  public:
    ZuIMSTopicQuitNotify() { ackCode = 0; }
    int64_t topicID = 0, s_basemsgid = 0, uid = 0;
    std::optional<std::string> lid, nickname, topicName;
};

class ZuIMSTopicServerModifyInfoNotify : public ZUIMSResponseObject {
  public:
    int64_t topicID = 0, s_basemsgid = 0;
    // Either text may be unset on its own. Check before overwriting a stored name or head, or a
    // notice about one would wipe out the other.
    std::optional<std::string> name, head;
};

// The topic was disbanded: its id and name in the body's root element, the message id of the
// chat line in the header.
class ZuIMSTopicDisbandNotify : public ZUIMSResponseObject {
  public:
    int64_t topicID = 0, s_basemsgid = 0;
    std::optional<std::string> topicName;
};

// The exceed_limit_quit notice: the topic ids as texts.
class ZuIMSTopicIdsNotify : public ZUIMSResponseObject {
  public:
    ZuIMSTopicIdsNotify() { ackCode = 0; }
    // Other types here hold topic ids as int64, so these texts must be converted before they are
    // compared with them or used for a lookup.
    std::optional<std::vector<std::string>> data;
};

// The module of the "topic" namespace. get_member: 210 more pages, 220 unchanged.
class ZUIMSTopicModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    // The form in which a request reports back: a shared response object, which can be a null
    // pointer, together with the completion's error. Check the pointer before reading the code
    // from it.
    template <class R>
    using Result = Completion<std::shared_ptr<R>>;

    void topicCreateWithParam(const ZuIMSTopicCreateRequest& param,
                              Result<ZuIMSCreateResponse> result);
    void topicGetWithParam(const ZuIMSTopicGetRequest& param, Result<ZuIMSTopicGetResponse> result);
    void topicSetInfoWithParam(const ZuIMSTopicSetInfoRequest& param,
                               Result<ZuIMSTopicSetInfoResponse> result);
    void topicGetMemberWithParam(const ZuIMSTopicGetMemberRequest& param,
                                 Result<ZuIMSTopicGetMemberResponse> result);
    void topicAddMemberWithParam(const ZuIMSTopicAddMemberRequest& param,
                                 Result<ZuIMSTopicAddMemberResponse> result);
    // Completes with the bare response object: no list of removed uids comes back, unlike the add
    // request, so the caller has to keep the ids it asked for.
    void topicDeleteMemberWithParam(const ZuIMSTopicDeleteMemberRequest& param,
                                    Result<ZUIMSResponseObject> result);
    void topicGetAllTopicIDsWithTimestamp(int64_t timestamp,
                                          Result<ZuIMSTopicGetAllTopicIDsResponse> result);
    void topicBatchGetMemberWithParam(const ZuIMSTopicBatchGetMemberRequest& param,
                                      Result<ZuIMSTopicBatchGetMemberList> result);

    void topicGetLatestTopicsWithParam(const ZuIMSTopicGetLatestTopicsRequest& param,
                                       Result<ZuIMSTopicLatestList> result);
    void topicBatchGetWithParam(const ZuIMSTopicBatchGetRequest& param,
                                Result<ZuIMSTopicBatchGetList> result);
    void topicBatchGetMsgSchemeWithParam(const ZuIMSTopicBatchGetMsgSchemesRequest& param,
                                         Result<ZuIMSTopicMsgSchemeList> result);
    // Static, as are the other reply readers: they depend on nothing but their arguments and can
    // be run on a reply packet without a module or a connected client.
    static std::shared_ptr<ZuIMSTopicLatestList> latestResult(const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSTopicBatchGetList> batchGetResult(const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSTopicMsgSchemeList> msgSchemeResult(const ZUIMSPacket& reply);
    // Takes the client by reference, so the caller must already hold a live one for the length of
    // the call. Building is kept apart from sending: the packet is returned, and the module itself
    // stays unchanged, as `const` shows.
    ZUIMSPacketPtr batchGetPacket(ZUIMSClient& client,
                                  const ZuIMSTopicBatchGetRequest& param) const;

    // Settings.
    void topicGetMsgSchemeWithTopicID(int64_t topicID,
                                      Result<ZuIMSTopicGetMsgSchemeResponse> result);
    void topicSetMsgSchemeWithTopicID(const ZuIMSTopicSetMsgSchemeRequest& param,
                                      Result<ZUIMSResponseObject> result);
    void topicQuitWithWithParam(const ZuIMSTopicQuitRequest& param,
                                Result<ZUIMSResponseObject> result);
    void topicDibandWithTopicID(int64_t topicID, Result<ZUIMSResponseObject> result);
    void topicGetMembersLimitWithTopicID(int64_t topicID,
                                         Result<ZuIMSTopicGetMembersLimitResponse> result);
    void topicSetBindNotifyWithParam(const ZuIMSTopicSetBindNotifyRequest& param,
                                     Result<ZUIMSResponseObject> result);
    void topicAddCollectWithTopicID(int64_t topicID, Result<ZUIMSResponseObject> result);
    void topicDelCollectWithTopicID(int64_t topicID, Result<ZUIMSResponseObject> result);
    void topicQueryCollectWithTimestamp(int64_t timestamp,
                                        Result<ZuIMSTopicQueryCollectResponse> result);
    // Reads the scheme of a single topic; msgSchemeResult above reads the list that answers the
    // batch request. The two names are close, but the result types differ.
    static std::shared_ptr<ZuIMSTopicGetMsgSchemeResponse> msgSchemeOfTopic(
        const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSTopicGetMembersLimitResponse> membersLimitResult(
        const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSTopicQueryCollectResponse> collectResult(const ZUIMSPacket& reply);

    // Packets and reply readers.
    ZUIMSPacketPtr createPacket(ZUIMSClient& client, const ZuIMSTopicCreateRequest& param) const;
    ZUIMSPacketPtr batchGetMemberPacket(ZUIMSClient& client,
                                        const ZuIMSTopicBatchGetMemberRequest& param) const;
    static std::shared_ptr<ZuIMSCreateResponse> createResult(const ZUIMSPacket& reply);
    // The stamp the request was made with has to be passed in, because a static reader sees the
    // reply but not the request param.
    static std::shared_ptr<ZuIMSTopicGetMemberResponse> memberResult(const ZUIMSPacket& reply,
                                                                     int64_t requestTimestamp);
    static std::shared_ptr<ZuIMSTopicGetAllTopicIDsResponse> allIdsResult(const ZUIMSPacket& reply);

    // Notices.
    void create_notify(const ZUIMSPacketPtr& packet);
    // The notice handlers share one signature, a packet pointer in and nothing out, which a new
    // handler has to keep to fit the notice table. Failures cannot be returned to whoever calls
    // them.
    void exceed_limit_quit(const ZUIMSPacketPtr& packet);
    void set_info_notify(const ZUIMSPacketPtr& packet);
    void add_member_notify(const ZUIMSPacketPtr& packet);
    void delete_member_notify(const ZUIMSPacketPtr& packet);
    void personal_notify(const ZUIMSPacketPtr& packet);
    void quit_notify(const ZUIMSPacketPtr& packet);
    void disband_notify(const ZUIMSPacketPtr& packet);
    void server_modify_info_notify(const ZUIMSPacketPtr& packet);

  protected:
    // Returns a reference, so the table must outlive the call; the user module meets this with a
    // function-local static.
    const NoticeTable& notices() const override;

  private:
    // The data travels as std::any, which keeps the exact type it was given. A receiver has to
    // cast to that very type, so changing what a handler passes also means changing its receivers.
    void raise(const ZUIMSPacket& packet, std::any data);
    // Sends the packet `build` makes with the client, logged; `make` reads the reply into the
    // result. Nothing is sent without a client.
    template <class R, class Build, class Make>
    void sendRequest(Build build, Result<R> result, Make make);
    // Sends the request `method` about one topic: "topic_id" right after "uid", then what `fill`
    // adds to the packet (further headers, a body); `make` reads the reply into the result.
    // Nothing is sent without a client.
    template <class R, class Fill, class Make>
    void sendTopicRequest(std::string_view method, int64_t topicID, Fill fill, Result<R> result,
                          Make make);
    // As sendTopicRequest, for a request answered by its code alone.
    template <class Fill = void (*)(ZUIMSPacket&)>
    void sendTopicAck(
        std::string_view method, int64_t topicID, Result<ZUIMSResponseObject> result,
        Fill fill = [](ZUIMSPacket&) {});
};

}  // namespace quenda
