/*
 * Builds its line by testing a content against one known class after another and appending the
 * fields of each that matches. The overload for a list does the same for every element and keeps
 * the order. Both are inline and share no state, so several tests can include them.
 */
#pragma once

// Every field of a content as one line of text, so that two contents compare field by field
// in a test (and a failure shows which field differs).

#include <sstream>
#include <string>
#include <vector>

#include "model/message/ZuBMMessageContent.h"

namespace quenda::test {

// The checks are independent and not an else chain, so an object that matches several of the
// classes gets the fields of each. A class not listed here yields only its name and type number,
// and two such objects with different fields would compare equal. A new content class or field
// therefore needs its entry here.
inline std::string fieldsOf(const ZuBMMessageContent& content) {
    std::ostringstream o;
    o << content.className() << " type=" << content.contentType();
    if (const auto* c = dynamic_cast<const ZuBMMessageContentText*>(&content)) {
        o << " text=" << c->text;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentFace*>(&content)) {
        o << " name=" << c->name << " nodeID=" << c->nodeID;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentHref*>(&content)) {
        o << " text=" << c->text << " ref=" << c->ref << " linkID=" << c->linkID;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentReply*>(&content)) {
        o << " t=" << c->type << " content=" << c->content << " nodeID=" << c->nodeID;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentGroupAt*>(&content)) {
        o << " username=" << c->username << " displayname=" << c->displayname << " imid=" << c->imid
          << " t=" << c->type;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentFile*>(&content)) {
        // Labelled ftype because the line already starts with a type, the content's number, which
        // is a different value.
        o << " fileID=" << c->fileID << " ftype=" << c->type;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentCFace*>(&content)) {
        o << " name=" << c->name;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentPicture*>(&content)) {
        o << " name=" << c->name;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentVoice*>(&content)) {
        o << " fid=" << c->fid << " duration=" << c->duration << " downUrl=" << c->downUrl;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentHdVoice*>(&content)) {
        o << " name=" << c->name;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentCloud*>(&content)) {
        o << " path=" << c->path << " thumb=" << c->thumbData << " name=" << c->name
          << " size=" << c->size << " trans=" << c->transType << " dec=" << c->customDec
          << " cPath=" << c->cPath << " url=" << c->dowloadUrl << " md5=" << c->md5
          << " status=" << c->status;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentVideo*>(&content)) {
        // The thumbnail size is a pair, printed as width first and height second, so swapped
        // values show up.
        o << " fid=" << c->fid << " name=" << c->name << " thumbMd5=" << c->thumbMd5
          << " w=" << c->thumbSize.first << " h=" << c->thumbSize.second << " size=" << c->size
          << " duration=" << c->duration;
    }
    // Each item gets its own brackets, so the number and order of items count in a comparison. A
    // list without items adds nothing to the line.
    if (const auto* c = dynamic_cast<const ZuBMMessageContentNewsMsg*>(&content)) {
        for (const auto& i : c->items) {
            o << " [" << i.title << "|" << i.time << "|" << i.desc << "|" << i.picUrl << "|"
              << i.originUrl << "|" << i.newsSubType << "]";
        }
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentNewsMsgToDo*>(&content)) {
        for (const auto& i : c->items) {
            o << " [" << i.tdid << "|" << i.type << "|" << i.editor << "|" << i.creator << "|"
              << i.editorName << "|" << i.creatorName << "|" << i.editTime << "|" << i.createTime
              << "|" << i.deadline << "|" << i.title << "|" << i.content << "|" << i.memberCount
              << "|";
            // A comma follows each id, so 7 and 8 print as "7,8,". The same ids in another order
            // give a different line.
            for (int64_t uid : i.coworker) {
                o << uid << ",";
            }
            o << "]";
        }
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentShareMsg*>(&content)) {
        o << " title=" << c->title << " desc=" << c->description << " pic=" << c->picUrl
          << " origin=" << c->originUrl;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentToDo*>(&content)) {
        o << " tdid=" << c->tdid << " creator=" << c->creatorUID << " name=" << c->creatorName
          << " created=" << c->infoCreateTime << " deadline=" << c->infoDeadline
          << " title=" << c->infoTitle << " content=" << c->infoContent << " to=";
        // Written like the ids above, with a comma after each entry, so order and repeated entries
        // matter.
        for (const auto& r : c->recipicents) {
            o << r << ",";
        }
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentNameCardMsg*>(&content)) {
        o << " cardtype=" << c->cardtype << " id=" << c->id << " title=" << c->title
          << " digest=" << c->digest << " md5=" << c->head_Md5 << " url=" << c->head_Url;
    }
    if (const auto* c = dynamic_cast<const ZuBMMessageContentSys*>(&content)) {
        // Uses the content's own JSON instead of single fields, so what toJSON leaves out does not
        // take part in the comparison.
        o << " json=" << c->toJSON();
    }
    return o.str();
}

// Gives one string per content in the same order, so comparing two lists also catches a missing,
// extra or swapped content. An empty list gives an empty result. The pointers are followed without
// a check and must not be null.
inline std::vector<std::string> fieldsOf(const std::vector<ZuBMMessageContentPtr>& contents) {
    std::vector<std::string> out;
    for (const auto& c : contents) {
        out.push_back(fieldsOf(*c));
    }
    return out;
}

}  // namespace quenda::test
