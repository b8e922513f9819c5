#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/messageobjects/BaseZuBMMessageContentWebUIObject.h"
#include "app/messageobjects/MessageContentResourceLoader.h"
#include "app/pagekit/PagePictures.h"

namespace quenda::app {

class IMessageContentServices;

// Shared pieces of the content objects.
namespace ContentElements {
// The text of a string key of the application's tables.
std::string text(const char* key);
// The content services of the object's chat (null when it has none).
std::shared_ptr<IMessageContentServices> services(const std::shared_ptr<ChatPageContext>& context);
// The picture of a loader: an "a" around an "img" of class "image nofl" showing
// "./img_loading.png" while loading and "./img_failed.png" after a failure; once loaded the
// local file (as pictureSource gives it for the owner), class "image nofl nozoom", the link
// naming the page's openImage. Every image calls updateScrollbar when it has loaded.
std::unique_ptr<ui::PageElement> createImageFromLoader(const MessageContentResourceLoader* loader,
                                                       const IWebUIObject& owner);
// A stored picture file as the owner's page shows it: the page's own address of the file when
// the owner's host serves the page's stored pictures, else imageSource (PagePictures.h).
std::string pictureSource(const IWebUIObject& owner, const std::string& path);
// The page's "onload" handler that keeps the chat scrolled.
std::string scrollHandler();
// Keeps the content objects' files (and with them their registrations by class name) in
// every program that makes content objects.
void linkContentObjects();
void linkHdVoiceObject();
void linkCardObjects();
void linkNameCardObject();
void linkVideoObject();
}  // namespace ContentElements

// A built-in emoticon: its picture from the page's "emotion" folder (the double-resolution
// file), or its name in square brackets when the emoticon table has no picture for it.
class ZuBMMessageContentFaceWebUIObject : public BaseZuBMMessageContentWebUIObject {
  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

// A picture (and a custom face): "img_<file id>", a span holding the loader's picture. The
// load starts when the content is set; each end of it asks for a redraw. The page's openImage
// comes back as "openImage" and shows the loaded file in the image viewer.
class ZuBMMessageContentPictureWebUIObject : public BaseZuBMMessageContentWebUIObject {
  public:
    std::optional<std::string> objId() const override;
    void setContent(std::shared_ptr<ZuBMMessageContent> content) override;
    std::optional<nlohmann::json> callUINative(const std::string& eventName,
                                               const nlohmann::json& param) override;
    const MessageContentResourceLoaderPtr& imageLoader() const { return imageLoader_; }

  protected:
    std::unique_ptr<ui::PageElement> createElement() override;

  private:
    MessageContentResourceLoaderPtr imageLoader_;
};

class ZuBMMessageContentCFaceWebUIObject : public ZuBMMessageContentPictureWebUIObject {};

// An old-style voice clip: a line and a link that hands the clip's address to openUrl.
class ZuBMMessageContentVoiceWebUIObject : public BaseZuBMMessageContentWebUIObject {
  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

// A reply or quotation: "<word> <name>：", a line break and the quoted text.
class ZuBMMessageContentReplyWebUIObject : public BaseZuBMMessageContentWebUIObject {
  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

// A link: to openEvent with the link id for a service account's event link, else to openUrl.
class ZuBMMessageContentHrefWebUIObject : public BaseZuBMMessageContentWebUIObject {
  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

// A mention: "atme" for the signed-in user, else "atother handCursor" opening the member menu.
class ZuBMMessageContentGroupAtWebUIObject : public BaseZuBMMessageContentWebUIObject {
  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

}  // namespace quenda::app
