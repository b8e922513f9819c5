#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/messageobjects/BaseMessageWebUIObject.h"

namespace quenda::app {

// A centred information line: a system message of the chat, or a one-time line that lives only
// in the page. No portrait, name, time label or menu; a line of a non-zero level carries an
// error mark before its text.
class SysMessageWebUIObject : public BaseMessageWebUIObject, public IHaveMessageObj {
  public:
    // A core message the chat manager classes as a system message: its first content's text
    // (or comment when there is no text) and level.
    static std::shared_ptr<SysMessageWebUIObject> withMessage(std::shared_ptr<MessageUIObj> record);
    // A one-time line: its text, always at level 0.
    static std::shared_ptr<SysMessageWebUIObject> withInfo(std::shared_ptr<MessageUIObj> record);

    // "sysMsg_<base id>"; none without a record.
    std::optional<std::string> objId() const override;
    const std::shared_ptr<MessageUIObj>& message() const override { return message_; }
    void setMessage(std::shared_ptr<MessageUIObj> message) override {
        message_ = std::move(message);
    }
    const std::optional<std::string>& text() const { return text_; }
    int64_t msgLevel() const { return msgLevel_; }

  protected:
    std::unique_ptr<ui::PageElement> generateContentNode() override;

  private:
    std::optional<std::string> text_;
    int64_t msgLevel_ = 0;
    std::shared_ptr<MessageUIObj> message_;
};

}  // namespace quenda::app
