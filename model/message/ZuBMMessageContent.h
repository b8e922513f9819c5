#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

// The typed contents of a message body, in body order. Each content is a plain value object
// made empty and filled through its fields; its content type says what kind it is and its
// class name is the stable name later code looks its page objects up by.
//
// The contents are small and always used together, so they share this header.

// The content-kind codes (`contentType`).
namespace ZuBMContentType {
inline constexpr int32_t SystemOld = 0;
inline constexpr int32_t Text = 1;
inline constexpr int32_t Face = 2;
inline constexpr int32_t CFace = 3;
inline constexpr int32_t Picture = 4;
inline constexpr int32_t Reply = 5;
inline constexpr int32_t Href = 6;
inline constexpr int32_t System = 8;
inline constexpr int32_t Voice = 10;
inline constexpr int32_t Cloud = 11;
inline constexpr int32_t HdVoice = 12;
inline constexpr int32_t News = 13;
inline constexpr int32_t Share = 14;
inline constexpr int32_t ToDo = 15;
inline constexpr int32_t GroupAt = 16;
inline constexpr int32_t Video = 17;
inline constexpr int32_t NameCard = 19;
}  // namespace ZuBMContentType

class ZuBMMessageContent {
  public:
    virtual ~ZuBMMessageContent() = default;
    virtual int32_t contentType() const = 0;
    virtual const char* className() const = 0;
    // The searchable plain text this content gives (empty when none).
    virtual std::string searchText() const { return {}; }
    // A copy of the same class with the same fields.
    virtual std::shared_ptr<ZuBMMessageContent> clone() const = 0;
};

using ZuBMMessageContentPtr = std::shared_ptr<ZuBMMessageContent>;

template <class Self, class Base = ZuBMMessageContent>
class ZuBMContentOf : public Base {
  public:
    std::shared_ptr<ZuBMMessageContent> clone() const override {
        return std::make_shared<Self>(static_cast<const Self&>(*this));
    }
};

class ZuBMMessageContentText : public ZuBMContentOf<ZuBMMessageContentText> {
  public:
    int32_t contentType() const override { return ZuBMContentType::Text; }
    const char* className() const override { return "ZuBMMessageContentText"; }
    std::string searchText() const override { return text; }
    std::string text;
};

// A built-in emoticon.
class ZuBMMessageContentFace : public ZuBMContentOf<ZuBMMessageContentFace> {
  public:
    int32_t contentType() const override { return ZuBMContentType::Face; }
    const char* className() const override { return "ZuBMMessageContentFace"; }
    std::string name;
    std::string nodeID;
};

// A link.
class ZuBMMessageContentHref : public ZuBMContentOf<ZuBMMessageContentHref> {
  public:
    int32_t contentType() const override { return ZuBMContentType::Href; }
    const char* className() const override { return "ZuBMMessageContentHref"; }
    std::string searchText() const override { return text; }
    std::string text;
    std::string ref;
    std::string linkID;
};

// A quote: type 1 reply (nodeID names the person replied to), 2 quotation.
class ZuBMMessageContentReply : public ZuBMContentOf<ZuBMMessageContentReply> {
  public:
    int32_t contentType() const override { return ZuBMContentType::Reply; }
    const char* className() const override { return "ZuBMMessageContentReply"; }
    // "引用：" for a quotation, "回复" and "<nodeID>:" for a reply, "回复" for any other type.
    std::string label() const;
    int32_t type = 0;
    std::string content;
    std::string nodeID;
};

// A mention: type 1 when it names the signed-in user, 2 someone else.
class ZuBMMessageContentGroupAt : public ZuBMContentOf<ZuBMMessageContentGroupAt> {
  public:
    int32_t contentType() const override { return ZuBMContentType::GroupAt; }
    const char* className() const override { return "ZuBMMessageContentGroupAt"; }
    std::string searchText() const override { return username; }
    std::string username;
    std::string displayname;
    int64_t imid = 0;
    int32_t type = 0;
};

// The base of the file-like contents: the file's id (an MD5 or a file id) and its type.
class ZuBMMessageContentFile : public ZuBMMessageContent {
  public:
    std::string fileID;
    std::string type;
};

// A custom emoticon.
class ZuBMMessageContentCFace
    : public ZuBMContentOf<ZuBMMessageContentCFace, ZuBMMessageContentFile> {
  public:
    int32_t contentType() const override { return ZuBMContentType::CFace; }
    const char* className() const override { return "ZuBMMessageContentCFace"; }
    std::string name;
};

class ZuBMMessageContentPicture
    : public ZuBMContentOf<ZuBMMessageContentPicture, ZuBMMessageContentFile> {
  public:
    int32_t contentType() const override { return ZuBMContentType::Picture; }
    const char* className() const override { return "ZuBMMessageContentPicture"; }
    std::string name;
};

// A voice clip: fileID is the clip's MD5, fid its id on the resource server.
class ZuBMMessageContentVoice : public ZuBMMessageContentFile {
  public:
    int32_t contentType() const override { return ZuBMContentType::Voice; }
    const char* className() const override { return "ZuBMMessageContentVoice"; }
    std::shared_ptr<ZuBMMessageContent> clone() const override {
        return std::make_shared<ZuBMMessageContentVoice>(*this);
    }
    std::string fid;
    int64_t duration = 0;  // milliseconds
    std::string downUrl;
};

class ZuBMMessageContentHdVoice : public ZuBMMessageContentVoice {
  public:
    int32_t contentType() const override { return ZuBMContentType::HdVoice; }
    const char* className() const override { return "ZuBMMessageContentHdVoice"; }
    std::shared_ptr<ZuBMMessageContent> clone() const override {
        return std::make_shared<ZuBMMessageContentHdVoice>(*this);
    }
    std::string name;
};

// A file in a cloud storage. transType: 3 personal cloud storage, 5 a group's shared file,
// 7 a topic's shared file, 9 a personal file in the object storage.
class ZuBMMessageContentCloud
    : public ZuBMContentOf<ZuBMMessageContentCloud, ZuBMMessageContentFile> {
  public:
    int32_t contentType() const override { return ZuBMContentType::Cloud; }
    const char* className() const override { return "ZuBMMessageContentCloud"; }
    std::string searchText() const override { return name + type; }
    std::string path;
    std::string thumbData;
    std::string name;
    int64_t size = 0;
    int32_t transType = 3;
    std::string customDec;
    std::string cPath;
    std::string dowloadUrl;
    std::string md5;
    int32_t status = 0;
};

class ZuBMMessageContentVideo
    : public ZuBMContentOf<ZuBMMessageContentVideo, ZuBMMessageContentFile> {
  public:
    int32_t contentType() const override { return ZuBMContentType::Video; }
    const char* className() const override { return "ZuBMMessageContentVideo"; }
    std::string fid;
    std::string name;
    std::string thumbMd5;
    std::pair<double, double> thumbSize{0, 0};  // width, height
    int64_t size = 0;
    int64_t duration = 0;  // seconds
};

// One item of a news content.
struct ZuBMMessageContentItem {
    std::string title;
    std::string time;  // milliseconds since 1970, as text
    std::string desc;
    std::string picUrl;
    std::string originUrl;
    int32_t newsSubType = 0;
    friend bool operator==(const ZuBMMessageContentItem&, const ZuBMMessageContentItem&) = default;
};

class ZuBMMessageContentNewsMsg : public ZuBMMessageContent {
  public:
    int32_t contentType() const override { return ZuBMContentType::News; }
    const char* className() const override { return "ZuBMMessageContentNewsMsg"; }
    std::string searchText() const override;
    std::shared_ptr<ZuBMMessageContent> clone() const override {
        return std::make_shared<ZuBMMessageContentNewsMsg>(*this);
    }
    std::vector<ZuBMMessageContentItem> items;
};

// The news of the scheduled-bus template (its items carry newsSubType 3).
class ZuBMMessageContentNewsMsgScheduledBus : public ZuBMMessageContentNewsMsg {
  public:
    const char* className() const override { return "ZuBMMessageContentNewsMsgScheduledBus"; }
    std::shared_ptr<ZuBMMessageContent> clone() const override {
        return std::make_shared<ZuBMMessageContentNewsMsgScheduledBus>(*this);
    }
};

// One item of a to-do news content. type: 1 created, 2 changed, 4 deleted, 5 filed,
// 6 expired, 7 reminder, 8 the reader removed, 9 done. Times in seconds since 1970.
struct ZuBMMessageContentItemToDo {
    int64_t tdid = 0;
    int64_t type = 0;
    int64_t editor = 0;
    int64_t creator = 0;
    std::string editorName;
    std::string creatorName;
    double editTime = 0;
    double createTime = 0;
    double deadline = 0;  // 0: none
    std::string title;
    std::string content;
    int32_t memberCount = 0;
    std::vector<int64_t> coworker;
    friend bool operator==(const ZuBMMessageContentItemToDo&,
                           const ZuBMMessageContentItemToDo&) = default;
};

class ZuBMMessageContentNewsMsgToDo : public ZuBMContentOf<ZuBMMessageContentNewsMsgToDo> {
  public:
    int32_t contentType() const override { return ZuBMContentType::News; }
    const char* className() const override { return "ZuBMMessageContentNewsMsgToDo"; }
    std::string searchText() const override;
    std::vector<ZuBMMessageContentItemToDo> items;
};

class ZuBMMessageContentShareMsg : public ZuBMContentOf<ZuBMMessageContentShareMsg> {
  public:
    int32_t contentType() const override { return ZuBMContentType::Share; }
    const char* className() const override { return "ZuBMMessageContentShareMsg"; }
    std::string searchText() const override { return title; }
    std::string title;
    std::string description;
    std::string picUrl;
    std::string originUrl;
};

// A to-do. Times in seconds since 1970; a deadline of 0 means none.
class ZuBMMessageContentToDo : public ZuBMContentOf<ZuBMMessageContentToDo> {
  public:
    int32_t contentType() const override { return ZuBMContentType::ToDo; }
    const char* className() const override { return "ZuBMMessageContentToDo"; }
    std::string searchText() const override { return infoTitle; }
    std::string tdid;
    int64_t creatorUID = 0;
    std::string creatorName;
    double infoCreateTime = 0;
    double infoDeadline = 0;
    std::string infoTitle;
    std::string infoContent;
    std::vector<std::string> recipicents;  // user ids in decimal
};

// A name card: cardtype 1 person, 2 group, 7 service account.
class ZuBMMessageContentNameCardMsg : public ZuBMContentOf<ZuBMMessageContentNameCardMsg> {
  public:
    int32_t contentType() const override { return ZuBMContentType::NameCard; }
    const char* className() const override { return "ZuBMMessageContentNameCardMsg"; }
    std::string searchText() const override { return title; }
    int64_t cardtype = 0;
    int64_t id = 0;
    std::string title;
    std::string digest;
    std::string head_Md5;
    std::string head_Url;
};

// A system content: the notices of groups, topics and friends, and the tips the client shows.
class ZuBMMessageContentSys : public ZuBMContentOf<ZuBMMessageContentSys> {
  public:
    ZuBMMessageContentSys();
    ZuBMMessageContentSys(const ZuBMMessageContentSys& other);
    ZuBMMessageContentSys& operator=(const ZuBMMessageContentSys& other);
    ~ZuBMMessageContentSys() override;

    int32_t contentType() const override { return ZuBMContentType::System; }
    const char* className() const override { return "ZuBMMessageContentSys"; }
    std::string searchText() const override { return comment.empty() ? text : comment; }

    static std::shared_ptr<ZuBMMessageContentSys> make(int32_t sysType, int32_t ack,
                                                       std::string comment,
                                                       const nlohmann::json& param);

    // The request's parameters (a JSON object; empty when none).
    const nlohmann::json& param() const { return *param_; }
    void setParam(const nlohmann::json& param);
    // The content as JSON text, and read back from it (nothing when the text is no object).
    std::string toJSON() const;
    static std::shared_ptr<ZuBMMessageContentSys> fromJSON(std::string_view json);

    int32_t sysType = 0;
    int32_t ack = 0;  // 0 none, 1 agreed, 2 refused
    std::string comment;
    std::string text;
    int32_t msgLevel = 0;

  private:
    std::unique_ptr<nlohmann::json> param_;
};

}  // namespace quenda
