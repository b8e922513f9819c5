#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/messageobjects/BaseZuBMMessageContentWebUIObject.h"
#include "app/messageobjects/MessageContentResourceLoader.h"

namespace quenda {
struct ZuBMMessageContentItem;
}

namespace quenda::app {

// Shared rules of the cards.
namespace CardText {
// A picture address worth loading: present, not empty, neither "null" nor "zu_default".
bool isPicUrlValid(const std::string& url);
// The text cut to `units` UTF-16 units without splitting a character, "..." added when cut.
std::string cut(const std::string& text, size_t units);
// The inline handler that opens the address through the page's openUrl (percent-escaped).
std::string openUrlHandler(const std::string& url);
// Milliseconds since 1970 (as text) in the user's time zone with a date pattern.
std::string dateOfMillis(const std::string& millis, const std::string& pattern);
// Seconds since 1970 in the user's time zone with a date pattern.
std::string dateOfSeconds(double seconds, const std::string& pattern);
}  // namespace CardText

// A news content: "share_<base id>", one item as a single card (title, date, picture,
// description, "read more"), more as a list card. Pictures come through the loader into the
// cache and the card shows the cached file; each end of a load redraws the card.
class ZuBMMessageContentNewsMsgWebUIObject : public BaseZuBMMessageContentWebUIObject {
  public:
    std::optional<std::string> objId() const override;
    void setContent(std::shared_ptr<ZuBMMessageContent> content) override;
    const std::shared_ptr<MessageContentResourceLoaderManager>& imageLoaderManager() const {
        return imageLoaderManager_;
    }
    // The pool key of an item's picture.
    static std::string pictureKey(const ZuBMMessageContentItem& item, int index);

  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
    void startPictureLoads();

  private:
    std::unique_ptr<ui::PageElement> picture(const ZuBMMessageContentItem& item, int index,
                                             int kind) const;
    std::unique_ptr<ui::PageElement> singleCard(const ZuBMMessageContentItem& item) const;
    std::unique_ptr<ui::PageElement> row(const ZuBMMessageContentItem& item, int index) const;

    std::shared_ptr<MessageContentResourceLoaderManager> imageLoaderManager_;
};

// The scheduled-bus notice: a bus picture, a heading, the second line of the title and the
// date with the description's lines. No picture of the item and no link.
class ZuBMMessageContentNewsMsgScheduledBusWebUIObject : public ZuBMMessageContentNewsMsgWebUIObject {
  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

// A to-do as a card: heading, title, from, remarks, deadline, participants and "view
// details", opening https://<to-do host>/todo?tdid=<id>; operations that end a to-do add a
// stamp. The news form reads its first item; the plain form a to-do sent in a chat.
class ZuBMMessageContentNewsMsgToDoWebUIObject : public BaseZuBMMessageContentWebUIObject {
  public:
    std::optional<std::string> objId() const override;

  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

class ZuBMMessageContentToDoWebUIObject : public BaseZuBMMessageContentWebUIObject {
  public:
    std::optional<std::string> objId() const override;

  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

// A shared link: title link, the picture as a cover background (scaled once to fit 480 by 360
// and stored as JPEG), the description cut to 80 units.
class ZuBMMessageContentShareMsgWebUIObject : public BaseZuBMMessageContentWebUIObject {
  public:
    std::optional<std::string> objId() const override;
    void setContent(std::shared_ptr<ZuBMMessageContent> content) override;
    void processBubbleNode(ui::PageElement& bubble) override;
    const MessageContentResourceLoaderPtr& imageLoader() const { return imageLoader_; }
    // Scales the picture file down to fit 480 by 360, stored as JPEG in its place; nothing for
    // a smaller picture or a file that is no picture. True when it wrote.
    static bool fitPicture(const std::string& path);

  protected:
    std::unique_ptr<ui::PageElement> createElement() override;

  private:
    MessageContentResourceLoaderPtr imageLoader_;
};

}  // namespace quenda::app
