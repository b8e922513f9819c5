/*
 * Carries the user side of the protocol: login state, profile, settings, kickouts and sticky
 * chats, and the notices about them. A request starts in newPacket, gets an XML body and leaves
 * through sendAck when the response code is all that matters, or through a handler that runs a
 * static reader when the reply body counts. The status data query differs: it sends page after
 * page and blocks its caller until the last reply is in. Notices are found through a table and
 * passed on as client events. The client is held weakly and locked per call, so a step can find it
 * gone and give up.
 */
#include "model/protocol/ZUIMSUserModule.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ReplyHandler.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZuIMSLoginInfo.h"
#include "runtime/files/Environment.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

// Used when the caller names no fields. The two literals join into one text, so the semicolon
// ending the first is what keeps `personal_desc` and `friendly_level` apart.
constexpr const char* kDefaultQueryFields =
    "korvaid;key;nickname;personal_comment;email;head;name;sex;birthday;phone;personal_desc;"
    "friendly_level";
// These names are matched again, letter by letter, in getDataResult. A name added here also needs
// a branch there, or its value is dropped on arrival.
constexpr const char* kDefaultDataFields = "roaming.switcher;roaming.time;multi.online.switcher";

// Joins with semicolons: {"a", "b"} gives "a;b". The separator depends on whether the output is
// still empty, not on the position, so a leading empty part leaves no trace ({"", "a"} gives "a"),
// while one in the middle does ({"a", "", "b"} gives "a;;b").
std::string userJoined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += (out.empty() ? "" : ";") + part;
    }
    return out;
}

// A qtid counts as empty when it is missing, empty or the text of a null object.
bool isNilText(const std::optional<std::string>& text) {
    // The test for a missing value comes first, because the others dereference the optional.
    return !text || text->empty() || *text == "(null)" || *text == "<null>";
}

}  // namespace

// ---- Reply objects -----------------------------------------------------------------------

void ZuIMSUserQueryResult::getValueFromXMLElement(const pugi::xml_node& a) {
    using namespace PacketXml;
    // A switch missing from the reply reads as false. After a query for a few fields, false
    // therefore does not prove that a switch is off.
    auto flag = [&a](const char* name) { return attributeBoolValue(a, name, false); };
    // Texts read without a default stay optional, so an attribute that did not come can be told
    // from an empty one. The numbers below lose that difference and fall back to 0.
    account_type = attributeStringValue(a, "account_type");
    korvaid = attributeStringValue(a, "korvaid");
    birthday = attributeStringValue(a, "birthday");
    email = attributeStringValue(a, "email");
    email_fixed = flag("email_fixed");
    frequency_sort = flag("frequency_sort");
    friendly_level = attributeLonglongValue(a, "friendly_level", 0);
    head = attributeStringValue(a, "head");
    info_open_level = attributeIntValue(a, "info_open_level", 0);
    key = attributeStringValue(a, "key");
    name = attributeStringValue(a, "name");
    nickname = attributeStringValue(a, "nickname");
    personal_comment = attributeStringValue(a, "personal_comment");
    personal_desc = attributeStringValue(a, "personal_desc");
    phone = attributeStringValue(a, "phone");
    // Read as a signed int and then converted, so a negative text wraps: -1 would be stored as
    // 4294967295. The same holds for `tmsg_policy` and `wealth`.
    psp_msg_count = static_cast<uint32_t>(attributeIntValue(a, "psp_msg_count", 0));
    sex = attributeIntValue(a, "sex", 0);
    sns_visible = flag("sns_visible");
    tmsg_policy = static_cast<uint32_t>(attributeIntValue(a, "tmsg_policy", 0));
    visible = flag("visible");
    vitality = attributeStringValue(a, "vitality");
    wealth = static_cast<uint32_t>(attributeIntValue(a, "wealth", 0));
    sns_modsign_visible = flag("sns_modsign_visible");
    sns_modheadpic_visible = flag("sns_modheadpic_visible");
    sns_levelup_visible = flag("sns_levelup_visible");
    sns_postscript_visible = flag("sns_postscript_visible");
    sns_space_visible = flag("sns_space_visible");
    sns_plazo_visible = flag("sns_plazo_visible");
    sns_quarn_visible = flag("sns_quarn_visible");
    push_quarn_answer_switch = flag("push_quarn_answer_switch");
    push_quarn_question_switch = flag("push_quarn_question_switch");
    push_quarn_setbestanswer_switch = flag("push_quarn_setbestanswer_switch");
    push_lexim_goodeditor_switch = flag("push_lexim_goodeditor_switch");
    push_space_addfriend_switch = flag("push_space_addfriend_switch");
    push_space_leavemessage_switch = flag("push_space_leavemessage_switch");
    push_space_blogremark_switch = flag("push_space_blogremark_switch");
    personal_comment_bind_iplazo_switch = flag("personal_comment_bind_iplazo_switch");
}

// Runs once per page on the same response object. The cursor, the has-next flag and the property
// map are replaced on each run, while events are appended; after several pages the map describes
// the last one and the event list covers them all.
void ZuIMSUserQueryStatusDataResponse::getValueFromXMLElement(const pugi::xml_node& root) {
    using namespace PacketXml;
    std::map<std::string, Property> changed;
    hasNext = attributeBoolValue(root, "has_next", false);
    nextQtid = attributeStringValue(root, "next_qtid");
    // Entered even when the attribute is missing, then as a default Property. The other keys
    // appear only if the server sent them, so for those a missing key means no news.
    changed["next_qtid"] = nextQtid ? Property(*nextQtid) : Property();
    if (const pugi::xml_node corp = root.child("corporation")) {
        if (auto v = attributeStringValue(corp, "short_name"))
            changed["short_name"] = *v;
        if (auto v = attributeStringValue(corp, "logo"))
            changed["logo"] = *v;
        // The attribute is tested first because the reader would turn a missing one into 0, which
        // would then look like a change to 0. `status` and `authed` are guarded for the same
        // reason.
        if (corp.attribute("corp_id")) {
            changed["corp_id"] = attributeLonglongValue(corp, "corp_id", 0);
        }
    }
    if (const pugi::xml_node ee = root.child("ee")) {
        if (auto v = attributeStringValue(ee, "user_id"))
            changed["user_id"] = *v;
        if (ee.attribute("status")) {
            // Widened so that the map holds a 64-bit integer here and not a plain int; code
            // reading the property has to expect that width.
            changed["status"] = int64_t{attributeIntValue(ee, "status", 0)};
        }
        if (ee.attribute("authed"))
            changed["authed"] = attributeBoolValue(ee, "authed", false);
    }
    changedProperties = std::move(changed);
    for (const pugi::xml_node& event : root.children("event")) {
        // An event lacking an attribute is kept with an empty text in its place, so receivers must
        // be ready for empty sources, types and keys.
        events.push_back({attributeStringValue(event, "source", ""),
                          attributeStringValue(event, "type", ""),
                          attributeStringValue(event, "key", "")});
    }
}

// Has three outcomes: a body that does not parse sets `error`, a parsed body without an account
// element leaves the fields at their start values with no error set here, and an account fills
// them. The response code is stored first, so it survives the early return.
std::shared_ptr<ZuIMSUserQueryResult> ZUIMSUserModule::queryResult(const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSUserQueryResult>();
    result->ackCode = reply.getResponseCode();
    // Nodes are only handles into this document, so it must stay alive for as long as `root` or
    // `account` is used.
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    if (!root) {
        result->error = replyBodyError("userQueryWithFields", "parse xml failed.");
        return result;
    }
    if (const pugi::xml_node account = root.child("account")) {
        result->getValueFromXMLElement(account);
    }
    return result;
}

// Picks settings by the `name` attribute of the root's children; the tag of a child is not looked
// at. Unknown names are passed over, a repeated name leaves the last value, and a setting the
// reply lacks keeps the start value of the response object.
std::shared_ptr<ZuIMSUserGetDataResponse> ZUIMSUserModule::getDataResult(const ZUIMSPacket& reply) {
    auto result = std::make_shared<ZuIMSUserGetDataResponse>();
    result->ackCode = reply.getResponseCode();
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, reply.getTextContent());
    if (!root) {
        result->error = replyBodyError("userGetDataWithParam", "parse xml failed.");
        return result;
    }
    for (const pugi::xml_node& child : root.children()) {
        // Text and other non-element nodes carry no attributes, so they are passed over.
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::string name = PacketXml::attributeStringValue(child, "name", "");
        if (name == "roaming.switcher") {
            result->roamingSwitcher = PacketXml::attributeBoolValue(child, "value", false);
        } else if (name == "roaming.time") {
            result->roamingTime = PacketXml::attributeLonglongValue(child, "value", 0);
        } else if (name == "multi.online.switcher") {
            result->multiOnlineSwitcher = PacketXml::attributeBoolValue(child, "value", false);
        }
    }
    return result;
}

// ---- Requests ----------------------------------------------------------------------------

ZUIMSPacketPtr ZUIMSUserModule::newPacket(const char* cmd, const char* method, uint32_t version) {
    // The module has only a weak link to the client. A null packet is how the callers learn that
    // the client is gone, so each of them must check before adding a body.
    auto client = client_.lock();
    if (!client) {
        return nullptr;
    }
    auto packet = std::make_shared<ZUIMSPacket>();
    // Takes the next sequence number from the client at build time, so packets are numbered in the
    // order they are built, not the order they are sent.
    packet->addCmdLine(cmd, client->getNextSeq(), false, version);
    packet->addHeader("method", method);
    packet->addLonglongHeader("uid", client->getCurrentUserID());
    return packet;
}

// The common way out for requests whose answer is just a code. It takes over the completion, so a
// caller must not use `result` after handing it in.
void ZUIMSUserModule::sendAck(const ZUIMSPacketPtr& packet, AckResult result) {
    // Locked again although newPacket has already done so: that lock ended when newPacket
    // returned, and the client may have gone in the meantime.
    auto client = client_.lock();
    if (!client || !packet) {
        return;  // the result reports itself lost
    }
    logPacket(*packet);
    // The reader looks at the response code and leaves the body alone, so a reply without a body
    // is no failure here.
    client->sendPacket(packet, replyHandler(std::move(result), [](const ZUIMSPacket& reply) {
                           auto response = std::make_shared<ZUIMSResponseObject>();
                           response->ackCode = reply.getResponseCode();
                           return response;
                       }));
}

// Fixes what this client reports about itself, so that a caller supplies just the two values that
// vary, the status and the pc code.
ZuIMSLoginReadyRequest clientLoginReady(int32_t status, std::string pcCode) {
    ZuIMSLoginReadyRequest request;
    request.status = status;
    request.localeID = 2052;
    request.imversion = "1,0,1,3";
    request.pcCode = std::move(pcCode);
    request.ability = 7;
    request.pubAbility = true;
    return request;
}

void ZUIMSUserModule::userLoginReadyWithParam(const ZuIMSLoginReadyRequest& param,
                                              AckResult result) {
    auto packet = newPacket("user", "login_ready", 3);
    // Returning without calling `result` does not leave the caller waiting: as in sendAck, a
    // completion that is dropped uncalled reports itself lost. The other requests rely on this
    // too.
    if (!packet) {
        return;
    }
    pugi::xml_document document;
    pugi::xml_node login = document.append_child("login");
    pugi::xml_node user = login.append_child("user");
    PacketXml::addAttribute(user, "status", int64_t{param.status});
    PacketXml::addAttribute(user, "localeid", int64_t{param.localeID});
    PacketXml::addAttribute(user, "imversion", param.imversion);
    PacketXml::addAttribute(user, "pc_code", param.pcCode);
    PacketXml::addAttribute(user, "ability", param.ability);
    // The body is turned into text while `document` is still alive; the packet gets the text and
    // not the nodes.
    packet->addTextContent(PacketXml::compactXMLString(login));
    sendAck(packet, std::move(result));
}

void ZUIMSUserModule::userSetStatusWithParam(const ZuIMSUserSetStatusRequest& param,
                                             AckResult result) {
    // Going offline by hand is not sent as a status. The completion is called at once, before this
    // method returns, with neither a response nor an error, so a null response must not be taken
    // for a failure.
    if (param.status == 5) {
        LogHelper::logWithLevel(1, LogHelper::makeTag(__func__, __LINE__), "用户手动离线--->");
        result(nullptr, ErrorPtr{});
        return;
    }
    auto packet = newPacket("user", "set", 2);
    if (!packet) {
        return;
    }
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("user");
    pugi::xml_node account = root.append_child("account");
    // Status and remark share one attribute: status 1 with the remark "busy" becomes "1;busy", and
    // without a remark just "1", with no trailing semicolon.
    PacketXml::addAttribute(account, "status",
                            param.statusRemark.empty()
                                ? std::to_string(param.status)
                                : std::to_string(param.status) + ";" + param.statusRemark);
    packet->addTextContent(PacketXml::compactXMLString(root));
    sendAck(packet, std::move(result));
}

void ZUIMSUserModule::userSetWithParam(const ZuIMSUserSetRequest& param, AckResult result) {
    // Uses the same command and method as userSetStatusWithParam but a different version number,
    // so the two calls cannot simply share one packet builder call.
    auto packet = newPacket("user", "set", 0x00060002);
    if (!packet) {
        return;
    }
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("user");
    pugi::xml_node account = root.append_child("account");
    // Names and values go out as the caller gave them, one attribute per pair, so each name must
    // be a valid XML attribute name. With no pairs, an account element without attributes is still
    // sent.
    for (const auto& [name, value] : param.params) {
        PacketXml::addAttribute(account, name.c_str(), value);
    }
    packet->addTextContent(PacketXml::compactXMLString(root));
    sendAck(packet, std::move(result));
}

void ZUIMSUserModule::userQueryWithFields(
    const std::vector<std::string>& fields,
    Completion<std::shared_ptr<ZuIMSUserQueryResult>> result) {
    // The client is locked before the packet is built and held to the end of the method, so the
    // one that numbered the packet cannot vanish before sending.
    auto client = client_.lock();
    auto packet = newPacket("user", "query", 3);
    if (!client || !packet) {
        return;
    }
    pugi::xml_document document;
    pugi::xml_node query = document.append_child("query");
    PacketXml::addAttribute(query, "fields",
                            fields.empty() ? kDefaultQueryFields : userJoined(fields));
    packet->addTextContent(PacketXml::compactXMLString(query));
    logPacket(*packet);
    client->sendPacket(packet,
                       replyHandlerWithParseError(std::move(result), [](const ZUIMSPacket& reply) {
                           return queryResult(reply);
                       }));
}

// Fetches the pages one after another and blocks the calling thread between them. It must not run
// on the thread that delivers replies, or the wait would hold up the very reply it needs. Starting
// from an empty cursor it asks for "1"; if that page names "57" as next, it asks for "57", and it
// ends at a page that announces no successor.
void ZUIMSUserModule::userQueryStatusDataWithLastQtid(
    const std::string& lastQtid, const std::string& deviceMd5,
    Completion<std::shared_ptr<ZuIMSUserQueryStatusDataResponse>> result) {
    // Lives on the heap, owned by both this method and the reply callback. The callback still has
    // to release the mutex after waking the method, which may return and drop its share by then; a
    // mutex on the stack could be destroyed too early.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        // Remembers that the reply has come. A reply may arrive before the wait begins, and a
        // condition variable can wake without cause; the flag covers both.
        bool signalled = false;
        std::optional<std::string> qtid;
        ErrorPtr error;
    };
    auto shared = std::make_shared<Shared>();
    auto response = std::make_shared<ZuIMSUserQueryStatusDataResponse>();
    shared->qtid = isNilText(lastQtid) ? std::string("1") : lastQtid;
    const std::string deviceId = Environment::getMacAddress().value_or("");
    std::set<std::string> asked;
    // Caps the number of requests, so the loop ends even if the server hands out a fresh cursor
    // each time, which the check for repeated cursors would not notice.
    for (int page = 0; page < kMaxStatusPages; ++page) {
        std::string qtid;
        {
            std::lock_guard lock(shared->mutex);
            if (isNilText(shared->qtid)) {
                break;
            }
            qtid = *shared->qtid;
            // Must be cleared before the packet is sent. Cleared afterwards, it could erase the
            // signal of a quick reply, and the wait would not end.
            shared->signalled = false;
        }
        // A server that names a cursor it already gave would keep the loop going for ever.
        if (!asked.insert(qtid).second) {
            LogHelper::logWithLevel(1, "query_status_data: cursor repeated, stopping");
            break;
        }
        auto client = client_.lock();
        auto packet = newPacket("query", "query_status_data", 1);
        // Leaves the loop and not the method, so what earlier pages brought is still delivered at
        // the end.
        if (!client || !packet) {
            break;
        }
        pugi::xml_document document;
        pugi::xml_node query = document.append_child("query");
        PacketXml::addAttribute(query, "qtid", qtid);
        PacketXml::addAttribute(query, "device_id", deviceId);
        PacketXml::addAttribute(query, "device_md5", deviceMd5);
        packet->addTextContent(PacketXml::compactXMLString(query));
        packet->type = 1;
        logPacket(*packet);
        // The wait below has no time limit of its own. It depends on this completion being called
        // in the end, be it only with the timeout error given as its last argument.
        client->sendPacket(
            packet, Completion<ZUIMSPacketPtr>(
                        [shared, response](ZUIMSPacketPtr reply, ErrorPtr error) {
                            std::lock_guard lock(shared->mutex);
                            // Cleared before the reply is judged, so the loop stops unless this
                            // page supplies a new cursor. A failed request or an unreadable body
                            // thereby ends the paging.
                            shared->qtid.reset();
                            if (error || !reply) {
                                // A missing reply with no error attached is reported as a timeout,
                                // so that a failure does not reach the caller looking like
                                // success.
                                shared->error = error ? error : requestTimeoutError();
                            } else {
                                response->ackCode = reply->getResponseCode();
                                pugi::xml_document page;
                                const pugi::xml_node root =
                                    PacketXml::parseBody(page, reply->getTextContent());
                                shared->error = nullptr;
                                if (root) {
                                    response->getValueFromXMLElement(root);
                                    if (response->hasNext) {
                                        // May still be unset although the page promised more; the
                                        // check at the top of the loop then ends the paging.
                                        shared->qtid = response->nextQtid;
                                    }
                                } else {
                                    response->error = replyBodyError(
                                        "userQueryStatusDataWithLastQtid", "parse xml failed.");
                                    // A body that is there but does not parse is the page's
                                    // error too.
                                    shared->error = bodyParseError(*reply, response);
                                }
                            }
                            shared->signalled = true;
                            shared->done.notify_all();
                        },
                        requestTimeoutError()));
        // Gives up the strong reference before blocking, so that this wait does not keep the
        // client alive when its owner wants to let go of it.
        client.reset();
        std::unique_lock lock(shared->mutex);
        shared->done.wait(lock, [&] { return shared->signalled; });
    }
    ErrorPtr error;
    {
        std::lock_guard lock(shared->mutex);
        // Copied under the lock so that the completion runs without it; foreign code called with
        // the mutex held could deadlock.
        error = shared->error;
    }
    if (result) {
        // The response is passed even when there is an error, holding whatever the pages before
        // the failure brought, so the caller should look at both arguments.
        result(response, error);
    }
}

// Sends just a platform number. The handler named `kickout` further down serves the opposite
// direction, the incoming notice with the same method name.
void ZUIMSUserModule::userKickoutWithParam(const ZuIMSUserKickoutRequest& param, AckResult result) {
    auto packet = newPacket("user", "kickout", 1);
    if (!packet) {
        return;
    }
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("kickout");
    pugi::xml_node user = root.append_child("user");
    PacketXml::addAttribute(user, "platform", int64_t{param.platform});
    packet->addTextContent(PacketXml::compactXMLString(root));
    sendAck(packet, std::move(result));
}

void ZUIMSUserModule::userSetDataWithParam(const ZuIMSUserSetDataRequest& param, AckResult result) {
    auto packet = newPacket("user", "set_data", 2);
    if (!packet) {
        return;
    }
    packet->addLonglongHeader("subid", param.subID);
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("data");
    pugi::xml_node field = root.append_child("field");
    // Writes this single setting, as "1" or "0", under the name that getDataResult looks for when
    // reading it back. The two spellings have to stay equal.
    PacketXml::addAttribute(field, "name", "multi.online.switcher");
    PacketXml::addAttribute(field, "value", param.multiOnlineSwitcher ? "1" : "0");
    packet->addTextContent(PacketXml::compactXMLString(root));
    sendAck(packet, std::move(result));
}

void ZUIMSUserModule::userGetDataWithParam(
    const ZuIMSUserGetDataRequest& param,
    Completion<std::shared_ptr<ZuIMSUserGetDataResponse>> result) {
    auto client = client_.lock();
    auto packet = newPacket("user", "get_data", 2);
    if (!client || !packet) {
        return;
    }
    packet->addLonglongHeader("subid", param.subID);
    pugi::xml_document document;
    pugi::xml_node data = document.append_child("data");
    // A caller may ask for names beyond the default three, and they are sent, but getDataResult
    // has no branch for them, so their values do not reach the result.
    PacketXml::addAttribute(data, "field",
                            param.fileds.empty() ? kDefaultDataFields : userJoined(param.fileds));
    packet->addTextContent(PacketXml::compactXMLString(data));
    logPacket(*packet);
    client->sendPacket(packet,
                       replyHandlerWithParseError(std::move(result), [](const ZUIMSPacket& reply) {
                           return getDataResult(reply);
                       }));
}

void ZUIMSUserModule::userSetStickWithParam(const ZuIMSUserSetStickRequest& param,
                                            AckResult result) {
    auto packet = newPacket("user", "set_vip", 1);
    if (!packet) {
        return;
    }
    packet->addIntHeader("vip_type", 1);
    pugi::xml_document document;
    pugi::xml_node info = document.append_child("vip_info");
    PacketXml::addAttribute(info, "chat_id", param.chatId);
    // Goes through int32_t because a brace conversion straight from an enum class to an integer
    // would not compile.
    PacketXml::addAttribute(info, "chat_type", int64_t{static_cast<int32_t>(param.chatType)});
    PacketXml::addAttribute(info, "is_set", int64_t{param.isSet ? 1 : 0});
    // Zero stands for no time given, and the attribute is then left out. The notice reader matches
    // this by reading a missing `set_time` as 0.
    if (param.setTime != 0) {
        PacketXml::addAttribute(info, "set_time", param.setTime);
    }
    packet->addTextContent(PacketXml::compactXMLString(info));
    sendAck(packet, std::move(result));
}

// ---- Notices -----------------------------------------------------------------------------

const ZUIMSMoudle::NoticeTable& ZUIMSUserModule::notices() const {
    // Built on the first call and kept for the life of the program, which makes the returned
    // reference lasting; C++ guarantees that concurrent first calls build it once. A new notice
    // handler needs its entry here under the server's method name.
    static const NoticeTable table = {
        {"set_vip_notify", noticeEntry<ZUIMSUserModule, &ZUIMSUserModule::set_vip_notify>},
        {"kickout", noticeEntry<ZUIMSUserModule, &ZUIMSUserModule::kickout>},
        {"notify", noticeEntry<ZUIMSUserModule, &ZUIMSUserModule::notify>},
    };
    return table;
}

void ZUIMSUserModule::set_vip_notify(const ZUIMSPacketPtr& packet) {
    // Created early but dispatched only at the end: an empty or unreadable body is logged and
    // produces no event at all.
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet->wsCmd, packet->getStringHeader("method", ""));
    const auto text = packet->getTextContent();
    if (!text || text->empty()) {
        LogHelper::logWithLevel(1, "set_vip_notify textContent empty");
        return;
    }
    pugi::xml_document document;
    const pugi::xml_node root = PacketXml::parseBody(document, text);
    if (!root) {
        LogHelper::logWithLevel(1, "set_vip_notify parse xml fail");
        return;
    }
    // A body with another root element still leads to an event, just without data, so a listener
    // has to check that data is there before casting it.
    if (std::string(root.name()) == "vip_info") {
        ZuIMSSetStickNotifyResponse stick;
        stick.chatId = PacketXml::attributeLonglongValue(root, "chat_id", 0);
        // The conversion does not check the number against the known chat types. A value this
        // client does not know passes through, so code switching on it needs a default case.
        stick.chatType = EChatType(PacketXml::attributeIntValue(root, "chat_type", 0));
        stick.isSet = PacketXml::attributeBoolValue(root, "is_set", false);
        stick.setTime = PacketXml::attributeLonglongValue(root, "set_time", 0);
        event->setData(stick);
    }
    // With the client gone there is nobody to hand the event to, and the notice is dropped
    // silently.
    if (auto client = client_.lock()) {
        client->dispatchServerEvent(event);
    }
}

// Takes what it needs from the packet headers and ignores the body, so unlike set_vip_notify it
// has no parse step that could stop the event.
void ZUIMSUserModule::kickout(const ZUIMSPacketPtr& packet) {
    auto event =
        std::make_shared<ZUIMSEventImpl>(packet->wsCmd, packet->getStringHeader("method", ""));
    ZuIMSUserKickoutResponse kick;
    kick.ackCode = packet->getResponseCode();
    // Missing headers read as 0 or false, so a listener cannot tell an absent reason or platform
    // from one sent as 0.
    kick.reason = packet->getIntHeader("reason", 0);
    kick.fromPlatform = packet->getIntHeader("from_plat", 0);
    kick.clearAcc = packet->getBoolHeader("clear_acc", false);
    event->setData(kick);
    if (auto client = client_.lock()) {
        client->dispatchServerEvent(event);
    }
}

}  // namespace quenda
