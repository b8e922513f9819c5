/*
 * Builds ready-made message contents for tests. Small factories make a single text, face, picture
 * or mention, and two larger functions join these with hand-filled objects of the other kinds into
 * whole bodies. Each call allocates new objects, so a test may change what it gets without
 * touching another's. Members not set here keep the defaults of their type, and the name paired
 * with a body can label a failed comparison.
 */
#pragma once

// One sample body per content kind, with texts that need escaping, for the round-trip tests,
// the fuzz seeds and the benchmark.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/message/ZuBMMessageContent.h"

namespace quenda::test {

inline std::shared_ptr<ZuBMMessageContentText> text(std::string t) {
    auto c = std::make_shared<ZuBMMessageContentText>();
    c->text = std::move(t);
    return c;
}

inline std::shared_ptr<ZuBMMessageContentFace> face(std::string name, std::string id) {
    auto c = std::make_shared<ZuBMMessageContentFace>();
    c->name = std::move(name);
    c->nodeID = std::move(id);
    return c;
}

inline std::shared_ptr<ZuBMMessageContentPicture> picture(std::string md5, std::string type,
                                                          std::string name) {
    auto c = std::make_shared<ZuBMMessageContentPicture>();
    c->fileID = std::move(md5);
    c->type = std::move(type);
    c->name = std::move(name);
    return c;
}

// Fills a mention as the reader returns one of somebody other than the signed-in user, so that a
// written and re-read mention compares equal.
inline std::shared_ptr<ZuBMMessageContentGroupAt> mention(std::string name, int64_t imid) {
    auto c = std::make_shared<ZuBMMessageContentGroupAt>();
    // The name goes to two members, so the copy has to come before the move; the other way round
    // the copy would take a moved-from string.
    c->username = name;
    c->displayname = std::move(name);
    c->imid = imid;
    // Reading gives 1 when imid is the signed-in user's, so bodies compared with these samples
    // must be read with another user id, such as 0.
    c->type = 2;
    return c;
}

// The typical mixed body of the benchmark: text, emoticon, picture.
inline std::vector<ZuBMMessageContentPtr> mixedBody() {
    return {text("Lunch at noon? See the menu & the map <below>"), face("微笑", "14"),
            picture("0123456789abcdef0123456789abcdef", "jpg", "menu.jpg"),
            text("\"Bring\" a friend\nif you like")};
}

// One body per content kind (named), each also with text around it.
inline std::vector<std::pair<std::string, std::vector<ZuBMMessageContentPtr>>> bodiesOfEveryKind() {
    std::vector<std::pair<std::string, std::vector<ZuBMMessageContentPtr>>> out;
    // XML readers may turn a raw tab or line break inside an attribute into a space, so this text
    // survives only if writer and reader take care of \r\n and \t as well as the markup
    // characters.
    out.push_back({"text", {text("a < b && c > \"d\" 'e'\r\nsecond line\ttab")}});
    out.push_back({"empty text", {text("")}});
    out.push_back({"face", {face("微笑", "14")}});
    {
        auto c = std::make_shared<ZuBMMessageContentCFace>();
        c->name = "cat&dog";
        c->fileID = "aa55";
        c->type = "gif";
        out.push_back({"custom face", {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentHref>();
        // The address holds & and a double quote, neither of which can stand raw in a
        // double-quoted attribute.
        c->ref = "http://example.invalid/?a=1&b=\"2\"";
        c->text = "the <link>";
        c->linkID = "L-7";
        out.push_back({"link", {text("see "), c}});
    }
    out.push_back({"picture", {picture("md5x", "png", "a&b.png")}});
    {
        auto c = std::make_shared<ZuBMMessageContentVoice>();
        c->fid = "fid-1";
        c->type = "amr";
        c->fileID = "v-md5";
        c->duration = 3500;
        out.push_back({"voice", {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentHdVoice>();
        c->fid = "fid-2";
        c->type = "hdv";
        c->fileID = "hd-md5";
        c->duration = 61000;
        c->name = "clip \"one\"";
        out.push_back({"hd voice", {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentVideo>();
        c->fid = "obj-9";
        c->name = "holiday";
        c->type = ".mp4";
        // Larger than 4294967295, so a size cut to 32 bits on the way would show.
        c->size = 5000000000LL;
        c->duration = 95;
        c->fileID = "video-md5";
        c->thumbMd5 = "thumb-md5";
        c->thumbSize = {320, 240};
        out.push_back({"video", {c}});
    }
    // The value is worked into the fileID and the name to keep the bodies apart: 5 gives "cf-5"
    // and "cloud file 5".
    for (int32_t transType : {3, 5, 7, 9}) {
        auto c = std::make_shared<ZuBMMessageContentCloud>();
        c->fileID = "cf-" + std::to_string(transType);
        c->name = "report <final>";
        c->type = ".pdf";
        c->size = 123456;
        c->transType = transType;
        c->cPath = "/docs/report.pdf";
        c->customDec = "please read & sign";
        // One of the four bodies has thumbnail data, so both its presence and its absence are
        // compared.
        if (transType == 5) {
            c->thumbData = "iVBORw0KGgo=";
        }
        out.push_back({"cloud file " + std::to_string(transType), {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentNewsMsg>();
        c->items.push_back(
            {"Title <1>", "1700000000000", "desc & more", "http://p/1.png", "http://o/1", 0});
        // Empty texts in the middle and a different last value show whether the second item keeps
        // its members in place.
        c->items.push_back({"Title 2", "1700000000001", "", "", "http://o/2", 1});
        out.push_back({"news", {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentNewsMsgScheduledBus>();
        c->items.push_back({"Bus 7", "1700000000000", "leaves 8:05", "", "", 3});
        out.push_back({"news scheduled bus", {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentNewsMsgToDo>();
        ZuBMMessageContentItemToDo item;
        item.tdid = 77;
        item.type = 2;
        item.editor = 10;
        item.creator = 11;
        item.editorName = "Ed";
        item.creatorName = "Cy \"C\"";
        // One half is exact in binary, so the fraction can be compared for equality after passing
        // through text.
        item.editTime = 1700000000.5;
        item.createTime = 1690000000;
        item.deadline = 0;
        item.title = "Ship it";
        item.content = "remarks <here>";
        item.memberCount = 3;
        item.coworker = {10, 11, 12};
        c->items.push_back(item);
        out.push_back({"news to-do", {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentShareMsg>();
        c->title = "Shared & cool";
        c->description = "a \"quote\"";
        c->picUrl = "http://p/x.png";
        c->originUrl = "http://o/x?a=1&b=2";
        out.push_back({"share", {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentReply>();
        c->type = 1;
        c->nodeID = "Alice <A>";
        c->content = "what you said & more";
        out.push_back({"reply", {c, text("agreed")}});
    }
    // The id lies above 2147483647, so reading it as a signed 32-bit number would spoil it.
    out.push_back({"mention", {mention("Bob & Co", 4000000000LL), text(" hello")}});
    {
        auto c = std::make_shared<ZuBMMessageContentToDo>();
        // This is 2 to the 53rd plus 1, the first whole number a double cannot hold; through a
        // double it would come back as 9007199254740992.
        c->tdid = "9007199254740993";
        c->creatorUID = 123;
        c->creatorName = "Carol";
        c->infoCreateTime = 1700000000;
        c->infoDeadline = 0;
        c->infoTitle = "Plan <Q1>";
        c->infoContent = "details & notes";
        // The last recipient is the largest unsigned 32-bit value.
        c->recipicents = {"1", "2", "4294967295"};
        out.push_back({"to-do", {c}});
    }
    {
        auto c = std::make_shared<ZuBMMessageContentNameCardMsg>();
        c->cardtype = 2;
        c->id = 8800;
        c->title = "Group \"X\"";
        c->digest = "we <3 tests";
        c->head_Md5 = "head-md5";
        c->head_Url = "http://h/8800.png";
        out.push_back({"name card", {c}});
    }
    out.push_back({"mixed", mixedBody()});
    return out;
}

}  // namespace quenda::test
