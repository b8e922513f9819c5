#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/messageobjects/BaseMessageWebUIObject.h"
#include "runtime/base/Date.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

// One chat message as a bubble line: time label, portrait (left for others, right for the
// user's own), name line in groups, the bubble that subclasses fill, error marks, and the grey
// line of a recalled message. Owns the portrait's menu with reply, "@TA" and recall.
class BubbleMessageWebUIObject : public BaseMessageWebUIObject {
  public:
    BubbleMessageWebUIObject(std::shared_ptr<MessageUIObj> message,
                             std::shared_ptr<ChatPageContext> context);

    // Page events: onPortraitClick.
    bool handleEvent(std::string_view name) override;
    const BubbleMessageWebUIObject* bubble() const override { return this; }

    // The label's time; none: no time label (the host clears it for a bubble close to the
    // one before).
    const std::optional<Date>& sendTime() const { return sendTime_; }
    void setSendTime(std::optional<Date> time) { sendTime_ = time; }
    // When the line was sent (what its label shows when it has one), kept when the label is
    // cleared: the host decides the label again when lines come above it.
    const std::optional<Date>& lineTime() const { return lineTime_; }
    // Puts the label of sendTime() into the line's shown element, or takes it out: the rest of
    // the element stays as it was drawn.
    void relabel(ui::PageElement& element) const;
    int64_t direction() const { return direction_; }
    const std::optional<std::string>& portraitImagePath() const { return portraitImagePath_; }
    const std::optional<std::string>& displayName() const { return displayName_; }
    bool displayError() const { return displayError_; }
    // The failed mark sends the message again (a message of the user's the store never kept).
    bool sendsAgain() const { return sendsAgain_; }
    bool isNewsMessge() const { return isNewsMessge_; }
    bool isCustomDiv() const { return isCustomDiv_; }
    bool isCancel() const { return isCancel_; }
    void setIsCancel(bool value) { isCancel_ = value; }
    const std::shared_ptr<MessageUIObj>& record() const { return message_; }
    const std::shared_ptr<ChatPageContext>& context() const { return context_; }
    // The portrait's menu, made the first time it is asked for (most bubbles never open one).
    const std::shared_ptr<MemberMenu>& menuController();

    // The character the menu is about: the user for an upload, else the cached sender.
    std::shared_ptr<ZuBMBaseCharacter> getClickedItem();

    // Menu actions.
    void onPortraitClick();
    void onReplyClick();
    void onAtClick();
    void onRecallClick();

    // The reply's text: the description with line feeds and tabs as spaces, cut to 100
    // UTF-16 units without splitting a surrogate pair.
    static std::string replyText(const std::string& description);

  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
    std::unique_ptr<ui::PageElement> generateContentNode() override;
    virtual void preGenerateContentNode() {}
    virtual std::unique_ptr<ui::PageElement> processBubbleNode(std::unique_ptr<ui::PageElement> bubble);
    std::unique_ptr<ui::PageElement> processPortraitNode(std::unique_ptr<ui::PageElement> portrait);
    std::unique_ptr<ui::PageElement> generateCancelNode();
    // The time label of sendTime() (null without one).
    std::unique_ptr<ui::PageElement> timeLabel() const;
    // Sets the time label; the menu is made when first wanted.
    void setupMenu();
    // The sender of the record's message (null for other records).
    std::shared_ptr<ZuBMBaseCharacter> sender() const;

    int64_t direction_ = 0;
    std::optional<std::string> portraitImagePath_;
    std::optional<std::string> displayName_;
    bool displayError_ = false;
    bool sendsAgain_ = false;
    std::optional<Date> sendTime_;
    std::optional<Date> lineTime_;
    bool isNewsMessge_ = false;
    bool isCustomDiv_ = false;
    std::atomic<bool> isCancel_ = false;
    std::shared_ptr<MessageUIObj> message_;
    std::shared_ptr<ChatPageContext> context_;
    std::shared_ptr<MemberMenu> menu_;
};

// The page's source of a picture at a local path: a file URL for an absolute path, the path
// as it is otherwise (the page's own pictures, "./…").
std::string pageImageSource(const std::string& path);

// The page's source of a portrait at a local path. The page, loaded from the application's
// resources, may not read local files: a readable picture file (up to 4 MiB) goes in by the
// host's address of a stored picture when the host serves them and the file is of a kind it
// serves, as a data address of its bytes otherwise; anything else as pageImageSource gives it.
std::string pagePortraitSource(const std::string& path,
                               const std::shared_ptr<IWebUIObjectDelegate>& host = nullptr);

}  // namespace quenda::app
