/*
 * Turns a message record into a centred line of text for the chat page. Two factories copy the
 * text and level out of the record once, and generateContentNode later builds the line from those
 * copies, so changing the record or calling setMessage does not change what is shown. A record
 * without usable text still gives an object, but one with no content node.
 */
#include "app/messageobjects/SysMessageWebUIObject.h"

#include "app/messageobjects/MessageWebUIHelper.h"
#include "app/pagekit/MessageUIObj.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {

std::shared_ptr<SysMessageWebUIObject> SysMessageWebUIObject::withMessage(
    std::shared_ptr<MessageUIObj> record) {
    auto line = std::make_shared<SysMessageWebUIObject>();
    // Only the first content is looked at. If any of these checks fails the text stays unset and
    // the level stays 0.
    if (record && record->type() == MessageUIObj::CoreMessage && record->message() &&
        !record->message()->contents().empty()) {
        if (auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(
                record->message()->contents().front())) {
            line->text_ = sys->text.empty() ? sys->comment : sys->text;
            line->msgLevel_ = sys->msgLevel;
        }
    }
    // Moved last, because the lines above still read the record.
    line->message_ = std::move(record);
    return line;
}

std::shared_ptr<SysMessageWebUIObject> SysMessageWebUIObject::withInfo(
    std::shared_ptr<MessageUIObj> record) {
    auto line = std::make_shared<SysMessageWebUIObject>();
    if (record && record->information() && !record->information()->info.empty()) {
        line->text_ = record->information()->info;
        line->msgLevel_ = 0;
    }
    line->message_ = std::move(record);
    return line;
}

std::optional<std::string> SysMessageWebUIObject::objId() const {
    if (!message_)
        return std::nullopt;
    // The base id is printed as a signed number, so one with its top bit set comes out negative;
    // code that looks the element up must format it the same way.
    return "sysMsg_" + std::to_string(static_cast<long long>(message_->s_basemsgid()));
}

std::unique_ptr<ui::PageElement> SysMessageWebUIObject::generateContentNode() {
    // Null here means that there is no line to draw, not that something failed.
    if (!text_ || text_->empty())
        return nullptr;
    auto item = MessageWebUIHelper::createDiv(std::nullopt,
                                              std::vector<std::string>{"item", "content_middle"},
                                              std::nullopt);
    auto local = MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"msg-bubble-local"}, std::nullopt);
    // The mark is its own empty element and goes in before the text.
    if (msgLevel_ != 0) {
        local->appendChild(MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"msg-error-local"}, std::nullopt));
    }
    local->appendChild(MessageWebUIHelper::createDiv(std::nullopt, std::nullopt, text_));
    item->appendChild(std::move(local));
    return item;
}

}  // namespace quenda::app
