/*
 * Gives the message contents the behaviour that is too long for the header: reply labels, the
 * search text of news items, and the system content with its JSON form. The system content holds
 * its parameters through a pointer to a JSON type the header only forward-declares, so its
 * constructors, assignment and destructor are defined here, where the type is complete. Each
 * constructor allocates that object, which lets the other methods dereference it unchecked.
 * Storage is a round trip: toJSON writes the fields and fromJSON looks them up under the same key
 * names.
 */
#include "model/message/ZuBMMessageContent.h"

#include <nlohmann/json.hpp>

#include "runtime/base/JsonReader.h"

namespace quenda {

std::string ZuBMMessageContentReply::label() const {
    if (type == 2) {
        return "引用：";
    }
    // With nodeID "123" the label is "回复123:".
    if (type == 1) {
        return "回复" + nodeID + ":";
    }
    return "回复";
}

// Titles are joined without a separator, so "Bus" and "Late" give "BusLate"; no items give an
// empty text.
std::string ZuBMMessageContentNewsMsg::searchText() const {
    std::string out;
    for (const auto& item : items) {
        out += item.title;
    }
    return out;
}

std::string ZuBMMessageContentNewsMsgToDo::searchText() const {
    std::string out;
    for (const auto& item : items) {
        out += item.title;
    }
    return out;
}

ZuBMMessageContentSys::ZuBMMessageContentSys()
    : param_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}

// The fields are copied one by one, and clone() relies on this constructor. A new field must be
// added here and in operator=, or copies lose it.
ZuBMMessageContentSys::ZuBMMessageContentSys(const ZuBMMessageContentSys& other)
    : sysType(other.sysType),
      ack(other.ack),
      comment(other.comment),
      text(other.text),
      msgLevel(other.msgLevel),
      param_(std::make_unique<nlohmann::json>(*other.param_)) {}

// Assigns into the existing JSON object instead of replacing the pointer, so references handed out
// by param() stay valid.
ZuBMMessageContentSys& ZuBMMessageContentSys::operator=(const ZuBMMessageContentSys& other) {
    if (this != &other) {
        sysType = other.sysType;
        ack = other.ack;
        comment = other.comment;
        text = other.text;
        msgLevel = other.msgLevel;
        *param_ = *other.param_;
    }
    return *this;
}

ZuBMMessageContentSys::~ZuBMMessageContentSys() = default;

// Leaves text empty and msgLevel 0; callers that need them set them afterwards.
std::shared_ptr<ZuBMMessageContentSys> ZuBMMessageContentSys::make(int32_t sysType, int32_t ack,
                                                                   std::string comment,
                                                                   const nlohmann::json& param) {
    auto content = std::make_shared<ZuBMMessageContentSys>();
    content->sysType = sysType;
    content->ack = ack;
    content->comment = std::move(comment);
    content->setParam(param);
    return content;
}

// Keeps the rule that param_ is an object: an array, null or number turns into an empty object.
void ZuBMMessageContentSys::setParam(const nlohmann::json& param) {
    *param_ = param.is_object() ? param : nlohmann::json::object();
}

std::string ZuBMMessageContentSys::toJSON() const {
    nlohmann::json out = {{"sysType", sysType}, {"ack", ack},           {"comment", comment},
                          {"text", text},       {"msgLevel", msgLevel}, {"param", *param_}};
    // Texts that are not UTF-8 must not stop the message from being stored.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<ZuBMMessageContentSys> ZuBMMessageContentSys::fromJSON(std::string_view json) {
    const nlohmann::json in = JsonReader::read(json);
    if (!in.is_object()) {
        return nullptr;
    }
    auto content = std::make_shared<ZuBMMessageContentSys>();
    // A missing key or another JSON type gives 0, so "ack": "1" reads as 0 instead of throwing.
    auto i32 = [&](const char* key) -> int32_t {
        auto it = in.find(key);
        return it != in.end() && it->is_number_integer() ? it->get<int32_t>() : 0;
    };
    auto str = [&](const char* key) {
        auto it = in.find(key);
        return it != in.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    content->sysType = i32("sysType");
    content->ack = i32("ack");
    content->msgLevel = i32("msgLevel");
    content->comment = str("comment");
    content->text = str("text");
    if (auto it = in.find("param"); it != in.end()) {
        content->setParam(*it);
    }
    return content;
}

}  // namespace quenda
