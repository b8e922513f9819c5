#include "model/message/ZuBMMessageBody.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace quenda {

ZuBMMessageBody::ZuBMMessageBody(std::vector<ZuBMMessageContentPtr> contents) {
    setContents(std::move(contents));
}

void ZuBMMessageBody::setContents(std::vector<ZuBMMessageContentPtr> contents) {
    contents_ = std::move(contents);
    std::erase(contents_, nullptr);
    bodyType_ = bodyTypeOf(contents_);
}

int32_t ZuBMMessageBody::bodyTypeOf(const std::vector<ZuBMMessageContentPtr>& contents) {
    bool mention = false, hdVoice = false, video = false, card = false, cloud = false,
         picture = false;
    for (const auto& content : contents) {
        if (!content) {
            continue;
        }
        switch (content->contentType()) {
            case ZuBMContentType::System:
            case ZuBMContentType::SystemOld:
                return ZuBMBodyType::System;
            case ZuBMContentType::GroupAt: mention = true; break;
            case ZuBMContentType::HdVoice: hdVoice = true; break;
            case ZuBMContentType::Video: video = true; break;
            case ZuBMContentType::NameCard: card = true; break;
            case ZuBMContentType::Cloud: cloud = true; break;
            case ZuBMContentType::Picture:
            case ZuBMContentType::CFace: picture = true; break;
            default: break;
        }
    }
    if (mention) return ZuBMBodyType::GroupAt;
    if (hdVoice) return ZuBMBodyType::HdVoice;
    if (video) return ZuBMBodyType::Video;
    if (card) return ZuBMBodyType::NameCard;
    if (cloud) return ZuBMBodyType::Cloud;
    if (picture) return ZuBMBodyType::Picture;
    return ZuBMBodyType::Normal;
}

namespace MessageBodyXml {
namespace {

// The marker a "text" element carries when it wraps a mention.
constexpr const char* kMentionMarker = "cf5";
// Contents without an element of their own travel as JSON in the "c" of a "text" element whose
// "cf6" marker names the kind; older readers show nothing for them.
constexpr const char* kKindMarker = "cf6";
constexpr const char* kNewsKind = "news";
constexpr const char* kNewsBusKind = "news_bus";
constexpr const char* kNewsToDoKind = "news_todo";

bool validXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the UTF-8 sequence at s (0 when malformed), with its code point.
size_t decodeUtf8(const unsigned char* s, size_t n, uint32_t& cp) {
    const unsigned char b = s[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t len;
    uint32_t min;
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (len > n) {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return cp < min ? 0 : len;
}

bool allValidAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80 || (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD)) {
            return false;
        }
    }
    return true;
}

// Appends an attribute only for a non-empty value.
void attr(pugi::xml_node node, const char* name, const std::string& value) {
    if (!value.empty()) {
        if (allValidAscii(value)) {
            node.append_attribute(name).set_value(value.c_str());
        } else {
            node.append_attribute(name).set_value(removeInvalidCharacters(value).c_str());
        }
    }
}
template <class N>
void number(pugi::xml_node node, const char* name, N value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
    *end = '\0';
    node.append_attribute(name).set_value(buf);
}

std::string text(pugi::xml_node node, const char* name) {
    return node.attribute(name).as_string();
}
// Numbers read leniently: leading digits, 0 when none.
template <class N>
N num(pugi::xml_node node, const char* name) {
    const char* v = node.attribute(name).as_string();
    N out{};
    std::from_chars(v, v + std::strlen(v), out);
    return out;
}

pugi::xml_node wrapper(pugi::xml_node msg, const std::string& c = {}) {
    pugi::xml_node t = msg.append_child("text");
    attr(t, "c", c);
    return t;
}

// A double (a time, a size) as an unsigned whole number of type N: 0 below 0 or NaN, the largest
// N above it.
template <class N>
N wholeNumber(double value) {
    if (!(value >= 0)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<N>::max())) {
        return std::numeric_limits<N>::max();
    }
    return static_cast<N>(value);
}

// The id of a 32-bit user field as written: unsigned 32-bit decimal.
uint32_t userField(int64_t uid) {
    return static_cast<uint32_t>(uid);
}

void writeNews(pugi::xml_node msg, const ZuBMMessageContentNewsMsg& news) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : news.items) {
        items.push_back({{"title", item.title},
                         {"time", item.time},
                         {"desc", item.desc},
                         {"picUrl", item.picUrl},
                         {"originUrl", item.originUrl},
                         {"newsSubType", item.newsSubType}});
    }
    pugi::xml_node t = wrapper(msg, items.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const bool bus = dynamic_cast<const ZuBMMessageContentNewsMsgScheduledBus*>(&news) != nullptr;
    t.append_attribute(kKindMarker).set_value(bus ? kNewsBusKind : kNewsKind);
}

void writeNewsToDo(pugi::xml_node msg, const ZuBMMessageContentNewsMsgToDo& news) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : news.items) {
        items.push_back({{"tdid", item.tdid},
                         {"type", item.type},
                         {"editor", item.editor},
                         {"creator", item.creator},
                         {"editorName", item.editorName},
                         {"creatorName", item.creatorName},
                         {"editTime", item.editTime},
                         {"createTime", item.createTime},
                         {"deadline", item.deadline},
                         {"title", item.title},
                         {"content", item.content},
                         {"memberCount", item.memberCount},
                         {"coworker", item.coworker}});
    }
    pugi::xml_node t = wrapper(msg, items.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    t.append_attribute(kKindMarker).set_value(kNewsToDoKind);
}

void writeContent(pugi::xml_node msg, const ZuBMMessageContent& content) {
    switch (content.contentType()) {
        case ZuBMContentType::Text: {
            const auto& c = static_cast<const ZuBMMessageContentText&>(content);
            pugi::xml_node t = msg.append_child("text");
            attr(t, "c", c.text);
            if (c.text.empty()) {
                t.append_attribute("c");
            }
            return;
        }
        case ZuBMContentType::Face: {
            const auto& c = static_cast<const ZuBMMessageContentFace&>(content);
            pugi::xml_node f = msg.append_child("face");
            attr(f, "n", c.name);
            attr(f, "id", c.nodeID);
            return;
        }
        case ZuBMContentType::CFace: {
            const auto& c = static_cast<const ZuBMMessageContentCFace&>(content);
            pugi::xml_node f = msg.append_child("cface");
            attr(f, "n", c.name);
            attr(f, "md5", c.fileID);
            attr(f, "t", c.type);
            number(f, "o", 0);
            return;
        }
        case ZuBMContentType::Picture: {
            const auto& c = static_cast<const ZuBMMessageContentPicture&>(content);
            pugi::xml_node i = msg.append_child("img");
            attr(i, "md5", c.fileID);
            attr(i, "t", c.type);
            attr(i, "n", c.name);
            return;
        }
        case ZuBMContentType::Reply: {
            const auto& c = static_cast<const ZuBMMessageContentReply&>(content);
            pugi::xml_node r = msg.append_child("reply");
            number(r, "t", static_cast<uint32_t>(c.type));
            attr(r, "c", c.content);
            attr(r, "n", c.nodeID);
            return;
        }
        case ZuBMContentType::Href: {
            const auto& c = static_cast<const ZuBMMessageContentHref&>(content);
            pugi::xml_node u = msg.append_child("url");
            attr(u, "ref", c.ref);
            attr(u, "c", c.text);
            attr(u, "linkid", c.linkID);
            return;
        }
        case ZuBMContentType::GroupAt: {
            const auto& c = static_cast<const ZuBMMessageContentGroupAt&>(content);
            pugi::xml_node t = wrapper(msg, c.username);
            t.append_attribute(kMentionMarker).set_value("1");
            number(t.append_child("at"), "imid", userField(c.imid));
            return;
        }
        case ZuBMContentType::Voice:
        case ZuBMContentType::HdVoice: {
            const auto& c = static_cast<const ZuBMMessageContentVoice&>(content);
            const bool hd = content.contentType() == ZuBMContentType::HdVoice;
            pugi::xml_node v = wrapper(msg).append_child(hd ? "hdvoice" : "voice");
            attr(v, "fid", c.fid);
            attr(v, "t", c.type);
            attr(v, "md5", c.fileID);
            number(v, "d", c.duration);
            if (hd) {
                attr(v, "n", static_cast<const ZuBMMessageContentHdVoice&>(content).name);
            }
            return;
        }
        case ZuBMContentType::Cloud: {
            const auto& c = static_cast<const ZuBMMessageContentCloud&>(content);
            // Shared files of groups and topics travel as shared files, the others as cloud
            // files; the mode says which storage.
            const bool shared = c.transType == 5 || c.transType == 7;
            pugi::xml_node f = wrapper(msg, c.customDec).append_child(shared ? "share_file"
                                                                             : "cloud_file");
            attr(f, "fid", c.fileID);
            attr(f, "name", c.name);
            attr(f, "type", c.type);
            attr(f, "c_path", c.cPath);
            number(f, "size", static_cast<uint64_t>(c.size));
            number(f, "mode", static_cast<uint32_t>(c.transType));
            if (shared && !c.thumbData.empty()) {
                attr(f.append_child("thumb"), "thumbdata", c.thumbData);
            }
            return;
        }
        case ZuBMContentType::Video: {
            const auto& c = static_cast<const ZuBMMessageContentVideo&>(content);
            pugi::xml_node v = wrapper(msg).append_child("video");
            attr(v, "fid", c.fid);
            attr(v, "name", c.name);
            attr(v, "type", c.type);
            number(v, "size", static_cast<uint64_t>(c.size));
            number(v, "d", static_cast<uint32_t>(c.duration));
            attr(v, "md5", c.fileID);
            pugi::xml_node thumb = v.append_child("thumb");
            attr(thumb, "md5", c.thumbMd5);
            number(thumb, "w", wholeNumber<uint32_t>(c.thumbSize.first));
            number(thumb, "h", wholeNumber<uint32_t>(c.thumbSize.second));
            return;
        }
        case ZuBMContentType::Share: {
            const auto& c = static_cast<const ZuBMMessageContentShareMsg&>(content);
            pugi::xml_node s = wrapper(msg).append_child("sharemsg");
            attr(s.append_child("title"), "c", c.title);
            attr(s.append_child("digest"), "c", c.description);
            attr(s.append_child("thumb"), "url", c.picUrl);
            attr(s.append_child("content"), "url", c.originUrl);
            return;
        }
        case ZuBMContentType::NameCard: {
            const auto& c = static_cast<const ZuBMMessageContentNameCardMsg&>(content);
            pugi::xml_node s = wrapper(msg).append_child("shareinfo");
            attr(s.append_child("title"), "c", c.title);
            attr(s.append_child("digest"), "c", c.digest);
            attr(s.append_child("thumb"), "url", c.head_Url);
            pugi::xml_node body = s.append_child("content");
            number(body, "ctype", c.cardtype);
            attr(body, "md5", c.head_Md5);
            number(body, "param", c.id);
            return;
        }
        case ZuBMContentType::ToDo: {
            const auto& c = static_cast<const ZuBMMessageContentToDo&>(content);
            pugi::xml_node t = wrapper(msg).append_child("todomsg");
            uint64_t tdid = 0;
            if (std::from_chars(c.tdid.data(), c.tdid.data() + c.tdid.size(), tdid).ec ==
                std::errc{}) {
                number(t, "tdid", tdid);
            }
            pugi::xml_node creator = t.append_child("creator");
            number(creator, "uid", userField(c.creatorUID));
            attr(creator, "name", c.creatorName);
            pugi::xml_node info = t.append_child("info");
            number(info, "create_time", wholeNumber<uint64_t>(c.infoCreateTime));
            attr(info, "title", c.infoTitle);
            attr(info, "content", c.infoContent);
            number(info, "deadline", wholeNumber<uint64_t>(c.infoDeadline));
            pugi::xml_node recipients = t.append_child("recipients");
            for (const std::string& uid : c.recipicents) {
                uint32_t value = 0;
                std::from_chars(uid.data(), uid.data() + uid.size(), value);
                number(recipients.append_child("recipient"), "uid", value);
            }
            return;
        }
        case ZuBMContentType::News:
            if (const auto* news = dynamic_cast<const ZuBMMessageContentNewsMsg*>(&content)) {
                writeNews(msg, *news);
            } else if (const auto* todo =
                           dynamic_cast<const ZuBMMessageContentNewsMsgToDo*>(&content)) {
                writeNewsToDo(msg, *todo);
            }
            return;
        default:
            // System contents travel as the JSON body of their message, never in XML.
            return;
    }
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

std::shared_ptr<ZuBMMessageContent> readNews(const std::string& kind, const std::string& c) {
    nlohmann::json items = nlohmann::json::parse(c, nullptr, false);
    if (!items.is_array()) {
        return nullptr;
    }
    auto str = [](const nlohmann::json& o, const char* key) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto i64 = [](const nlohmann::json& o, const char* key) -> int64_t {
        auto it = o.find(key);
        return it != o.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
    };
    auto dbl = [](const nlohmann::json& o, const char* key) -> double {
        auto it = o.find(key);
        return it != o.end() && it->is_number() ? it->get<double>() : 0;
    };
    if (kind == kNewsToDoKind) {
        auto news = std::make_shared<ZuBMMessageContentNewsMsgToDo>();
        for (const auto& o : items) {
            if (!o.is_object()) {
                continue;
            }
            ZuBMMessageContentItemToDo item;
            item.tdid = i64(o, "tdid");
            item.type = i64(o, "type");
            item.editor = i64(o, "editor");
            item.creator = i64(o, "creator");
            item.editorName = str(o, "editorName");
            item.creatorName = str(o, "creatorName");
            item.editTime = dbl(o, "editTime");
            item.createTime = dbl(o, "createTime");
            item.deadline = dbl(o, "deadline");
            item.title = str(o, "title");
            item.content = str(o, "content");
            item.memberCount = static_cast<int32_t>(i64(o, "memberCount"));
            if (auto it = o.find("coworker"); it != o.end() && it->is_array()) {
                for (const auto& uid : *it) {
                    if (uid.is_number_integer()) {
                        item.coworker.push_back(uid.get<int64_t>());
                    }
                }
            }
            news->items.push_back(std::move(item));
        }
        return news;
    }
    std::shared_ptr<ZuBMMessageContentNewsMsg> news =
        kind == kNewsBusKind ? std::make_shared<ZuBMMessageContentNewsMsgScheduledBus>()
                             : std::make_shared<ZuBMMessageContentNewsMsg>();
    for (const auto& o : items) {
        if (!o.is_object()) {
            continue;
        }
        ZuBMMessageContentItem item;
        item.title = str(o, "title");
        item.time = str(o, "time");
        item.desc = str(o, "desc");
        item.picUrl = str(o, "picUrl");
        item.originUrl = str(o, "originUrl");
        item.newsSubType = static_cast<int32_t>(i64(o, "newsSubType"));
        news->items.push_back(std::move(item));
    }
    return news;
}

std::shared_ptr<ZuBMMessageContent> readText(pugi::xml_node node, int64_t selfUid) {
    if (pugi::xml_node at = node.child("at")) {
        auto c = std::make_shared<ZuBMMessageContentGroupAt>();
        c->username = text(node, "c");
        c->displayname = c->username;
        c->imid = num<uint32_t>(at, "imid");
        c->type = c->imid == selfUid ? 1 : 2;
        return c;
    }
    for (const char* name : {"cloud_file", "share_file"}) {
        if (pugi::xml_node f = node.child(name)) {
            auto c = std::make_shared<ZuBMMessageContentCloud>();
            c->customDec = text(node, "c");
            c->fileID = text(f, "fid");
            c->name = text(f, "name");
            c->type = text(f, "type");
            c->cPath = text(f, "c_path");
            c->size = static_cast<int64_t>(num<uint64_t>(f, "size"));
            const bool shared = name[0] == 's';
            c->transType = f.attribute("mode") ? static_cast<int32_t>(num<uint32_t>(f, "mode"))
                                               : (shared ? 5 : 3);
            c->thumbData = text(f.child("thumb"), "thumbdata");
            return c;
        }
    }
    for (const char* name : {"voice", "hdvoice"}) {
        if (pugi::xml_node v = node.child(name)) {
            std::shared_ptr<ZuBMMessageContentVoice> c;
            if (name[0] == 'h') {
                auto hd = std::make_shared<ZuBMMessageContentHdVoice>();
                hd->name = text(v, "n");
                c = hd;
            } else {
                c = std::make_shared<ZuBMMessageContentVoice>();
            }
            c->fid = text(v, "fid");
            c->type = text(v, "t");
            c->fileID = text(v, "md5");
            c->duration = num<int64_t>(v, "d");
            return c;
        }
    }
    if (pugi::xml_node v = node.child("video")) {
        auto c = std::make_shared<ZuBMMessageContentVideo>();
        c->fid = text(v, "fid");
        c->name = text(v, "name");
        c->type = text(v, "type");
        c->size = static_cast<int64_t>(num<uint64_t>(v, "size"));
        c->duration = num<uint32_t>(v, "d");
        c->fileID = text(v, "md5");
        pugi::xml_node thumb = v.child("thumb");
        c->thumbMd5 = text(thumb, "md5");
        c->thumbSize = {num<uint32_t>(thumb, "w"), num<uint32_t>(thumb, "h")};
        return c;
    }
    if (pugi::xml_node s = node.child("sharemsg")) {
        auto c = std::make_shared<ZuBMMessageContentShareMsg>();
        c->title = text(s.child("title"), "c");
        c->description = text(s.child("digest"), "c");
        c->picUrl = text(s.child("thumb"), "url");
        c->originUrl = text(s.child("content"), "url");
        return c;
    }
    if (pugi::xml_node s = node.child("shareinfo")) {
        auto c = std::make_shared<ZuBMMessageContentNameCardMsg>();
        c->title = text(s.child("title"), "c");
        c->digest = text(s.child("digest"), "c");
        c->head_Url = text(s.child("thumb"), "url");
        pugi::xml_node body = s.child("content");
        c->cardtype = num<int64_t>(body, "ctype");
        c->head_Md5 = text(body, "md5");
        c->id = num<int64_t>(body, "param");
        return c;
    }
    if (pugi::xml_node t = node.child("todomsg")) {
        auto c = std::make_shared<ZuBMMessageContentToDo>();
        if (t.attribute("tdid")) {
            c->tdid = std::to_string(num<uint64_t>(t, "tdid"));
        }
        pugi::xml_node creator = t.child("creator");
        c->creatorUID = num<uint32_t>(creator, "uid");
        c->creatorName = text(creator, "name");
        pugi::xml_node info = t.child("info");
        c->infoCreateTime = static_cast<double>(num<uint64_t>(info, "create_time"));
        c->infoTitle = text(info, "title");
        c->infoContent = text(info, "content");
        c->infoDeadline = static_cast<double>(num<uint64_t>(info, "deadline"));
        for (pugi::xml_node recipients : t.children("recipients")) {
            for (pugi::xml_node r : recipients.children("recipient")) {
                c->recipicents.push_back(std::to_string(num<uint32_t>(r, "uid")));
            }
        }
        return c;
    }
    if (pugi::xml_attribute kind = node.attribute(kKindMarker)) {
        if (auto news = readNews(kind.as_string(), text(node, "c"))) {
            return news;
        }
    }
    auto c = std::make_shared<ZuBMMessageContentText>();
    c->text = text(node, "c");
    return c;
}

std::shared_ptr<ZuBMMessageContent> readElement(pugi::xml_node node, int64_t selfUid) {
    const char* name = node.name();
    if (std::strcmp(name, "text") == 0) {
        return readText(node, selfUid);
    }
    if (std::strcmp(name, "face") == 0) {
        auto c = std::make_shared<ZuBMMessageContentFace>();
        c->name = text(node, "n");
        c->nodeID = text(node, "id");
        return c;
    }
    if (std::strcmp(name, "img") == 0) {
        auto c = std::make_shared<ZuBMMessageContentPicture>();
        c->fileID = text(node, "md5");
        c->type = text(node, "t");
        c->name = text(node, "n");
        return c;
    }
    if (std::strcmp(name, "cface") == 0) {
        auto c = std::make_shared<ZuBMMessageContentCFace>();
        c->name = text(node, "n");
        c->fileID = text(node, "md5");
        c->type = text(node, "t");
        return c;
    }
    if (std::strcmp(name, "url") == 0) {
        auto c = std::make_shared<ZuBMMessageContentHref>();
        c->ref = text(node, "ref");
        c->text = text(node, "c");
        c->linkID = text(node, "linkid");
        return c;
    }
    if (std::strcmp(name, "reply") == 0) {
        auto c = std::make_shared<ZuBMMessageContentReply>();
        c->type = static_cast<int32_t>(num<uint32_t>(node, "t"));
        c->content = text(node, "c");
        c->nodeID = text(node, "n");
        return c;
    }
    return nullptr;  // "font" and names of no content
}

}  // namespace

std::string write(const std::vector<ZuBMMessageContentPtr>& contents) {
    pugi::xml_document doc;
    pugi::xml_node msg = doc.append_child("msg");
    for (const auto& content : contents) {
        if (content) {
            writeContent(msg, *content);
        }
    }
    StringWriter writer;
    writer.out.reserve(256);
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(writer.out);
}

Result<std::vector<ZuBMMessageContentPtr>> parse(std::string_view xml, int64_t selfUid) {
    pugi::xml_document doc;
    // Only entity decoding: white space in values (line breaks of a text) stays as it is.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_minimal | pugi::parse_escapes,
                        pugi::encoding_utf8);
    if (!parsed) {
        return makeError("MessageBodyXml", 1, parsed.description());
    }
    pugi::xml_node msg = doc.child("msg");
    if (!msg) {
        return makeError("MessageBodyXml", 2, "no msg element");
    }
    std::vector<ZuBMMessageContentPtr> contents;
    for (pugi::xml_node node = msg.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element) {
            continue;
        }
        if (auto content = readElement(node, selfUid)) {
            contents.push_back(std::move(content));
        }
    }
    return contents;
}

std::string removeInvalidCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t len = decodeUtf8(s + i, text.size() - i, cp);
        if (len == 0) {
            ++i;  // a byte that begins no UTF-8 sequence
            continue;
        }
        if (validXmlChar(cp)) {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace MessageBodyXml
}  // namespace quenda
