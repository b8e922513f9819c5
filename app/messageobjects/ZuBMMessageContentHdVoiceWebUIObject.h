#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/messageobjects/BaseZuBMMessageContentWebUIObject.h"
#include "app/messageobjects/MessageContentResourceLoader.h"

namespace quenda::app {

// A high-definition voice clip: "hdaudio_<file id>", a bar as wide as the clip is long, its
// duration, an unread dot on a received clip not played yet, a box for its words and a hidden
// warning line; a loading animation while the clip loads and a retry line once it failed.
// The page plays the WAV form and calls back "setVoiceRead", "retryAudioText" and "audioMenu";
// the menu's one item converts the speech to text.
class ZuBMMessageContentHdVoiceWebUIObject : public BaseZuBMMessageContentWebUIObject {
  public:
    static constexpr int32_t kWordsOvertimeSeconds = 60;

    std::optional<std::string> objId() const override;
    void setContent(std::shared_ptr<ZuBMMessageContent> content) override;
    // Page events: onRetry.
    bool handleEvent(std::string_view name) override;
    std::optional<nlohmann::json> callUINative(const std::string& eventName,
                                               const nlohmann::json& param) override;

    bool isMe() const;
    bool isUnread() const;
    void onRetry();
    void convertOpreationWithfileId(const std::string& fileId, const std::string& fid);
    // The menu of a clip (tag 0: convert to text), as the host shows it.
    std::shared_ptr<class MemberMenu> audioMenu(const std::string& fileId, const std::string& fid);
    const MessageContentResourceLoaderPtr& resourceLoader() const { return resourceLoader_; }

    // The bar's width for a clip of that many milliseconds.
    static int32_t barWidth(int64_t durationMs);

  protected:
    std::unique_ptr<ui::PageElement> createElement() override;

  private:
    void executeJavascript(const std::string& script);
    std::string fileId() const;
    std::string fid() const;

    MessageContentResourceLoaderPtr resourceLoader_;
    // The menu shown last (the host holds it weakly).
    std::shared_ptr<class MemberMenu> menu_;
};

}  // namespace quenda::app
