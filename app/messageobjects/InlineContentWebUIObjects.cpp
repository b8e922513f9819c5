/*
 * Turns single contents of a message, such as emoticons, pictures, voice, replies, links and
 * mentions, into page elements. The registrations make the classes available by name, and each
 * createElement here casts the content to the type it draws and returns null when it does not fit.
 * Names, icons and picture files come through the services in the chat context, with a fallback
 * where those are absent. The picture also loads in the background: setContent starts the loader,
 * createElement draws whatever state it is in, and the loader's callback asks the host for a
 * rebuild. Context and message must therefore be set before the content.
 */
#include "app/messageobjects/InlineContentWebUIObjects.h"

#include <QString>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/messageobjects/BubbleMessageWebUIObject.h"
#include "app/messageobjects/ChatPageContext.h"
#include "app/messageobjects/MessageContentServices.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "app/pagekit/PagePictures.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {

// The key is the class name exactly as written here, so renaming a class changes the name it is
// found by. Each registered class needs a default constructor, because the macro makes it with no
// arguments.
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentFaceWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentPictureWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentCFaceWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentVoiceWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentReplyWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentHrefWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentGroupAtWebUIObject);

namespace {

// Strips blanks only, not tabs or line breaks. For "  hi " first is 2 and last is 3, so two
// characters are kept: "hi". A text of blanks alone gives an empty string.
std::string trimSpaces(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

ZuBMMessagePtr coreMessage(const std::shared_ptr<MessageUIObj>& record) {
    return record ? record->message() : nullptr;
}

}  // namespace

// --- shared pieces ----------------------------------------------------------------------------

namespace ContentElements {

std::string text(const char* key) {
    return ui::localized(QString::fromLatin1(key)).toStdString();
}

std::shared_ptr<IMessageContentServices> services(const std::shared_ptr<ChatPageContext>& context) {
    return context ? context->contents : nullptr;
}

// Prefers the address the host serves the file under. Without a host, or when it gives no address,
// the source is made from the path itself.
std::string pictureSource(const IWebUIObject& owner, const std::string& path) {
    if (auto host = owner.delegate()) {
        if (auto address = host->storedPictureAddress(path))
            return *address;
    }
    return imageSource(path);
}

// A registration is a static object and takes effect only if its file is linked in. These calls
// refer to the files that define the functions, so the linker keeps them.
void linkContentObjects() {
    linkHdVoiceObject();
    linkCardObjects();
    linkNameCardObject();
    linkVideoObject();
}

std::string scrollHandler() {
    return PageScript::call("updateScrollbar", {});
}

// Builds the link and image for whatever state the loader is in: a loading picture, a failed
// picture, or the file itself. It never waits for the load; a later rebuild shows the next state.
std::unique_ptr<ui::PageElement> createImageFromLoader(const MessageContentResourceLoader* loader,
                                                       const IWebUIObject& owner) {
    auto link = std::make_unique<ui::PageElement>("a");
    auto image = MessageWebUIHelper::createImg(std::nullopt,
                                               std::vector<std::string>{"image", "nofl"},
                                               std::nullopt);
    // A null loader counts as failed, so the branches below that use the loader are reached only
    // with a real one. A loaded path must start with "/": "/tmp/a.png" is shown, while "a.png" or
    // an empty path gets the failed picture.
    const int32_t status = loader ? loader->loadingStatus() : MessageContentResourceLoader::kFailed;
    if (status == MessageContentResourceLoader::kLoading) {
        image->setAttribute("src", "./img_loading.png");
    } else if (status == MessageContentResourceLoader::kFailed) {
        image->setAttribute("src", "./img_failed.png");
    } else if (const std::string path = loader->resourcePath().value_or(std::string());
               path.empty() || path.front() != '/') {
        // Only a local file is ever shown.
        image->setAttribute("src", "./img_failed.png");
    } else {
        image->addClass("nozoom");
        image->setAttribute("src", pictureSource(owner, path));
        // The link gets its target only here, so the placeholder pictures do not open anything.
        MessageWebUIHelper::setHref("file://" + path, link.get(), "openImage");
    }
    // An image without a set size takes its height only once loaded, so the scroll bar is brought
    // up to date then. This holds for the placeholders too.
    image->setAttribute("onload", scrollHandler());
    link->appendChild(std::move(image));
    return link;
}

}  // namespace ContentElements

// --- emoticon ---------------------------------------------------------------------------------

std::unique_ptr<ui::PageElement> ZuBMMessageContentFaceWebUIObject::createElement() {
    auto face = std::dynamic_pointer_cast<ZuBMMessageContentFace>(content());
    if (!face)
        return nullptr;
    auto contents = ContentElements::services(context());
    // The services are asked by both id and name. An icon can have a value only when contents is
    // set, which is why contents is used unchecked further down.
    std::optional<std::string> icon =
        contents ? contents->faceIcon(face->nodeID, face->name) : std::nullopt;
    if (icon) {
        // The file name alone, whatever folder the table names.
        std::string name = *icon;
        if (const size_t slash = name.find_last_of('/'); slash != std::string::npos)
            name.erase(0, slash + 1);
        const size_t dot = name.find_last_of('.');
        if (name.empty() || dot == std::string::npos || dot == 0)
            icon.reset();
        else
            icon = contents->resourceFolder() + "/emotion/" + name.substr(0, dot) + "@2x." +
                   name.substr(dot + 1);
    }
    // Without an icon the emoticon shows as its name in brackets: " smile " becomes "[smile]".
    if (!icon)
        return MessageWebUIHelper::createSpan(std::nullopt, std::nullopt,
                                              "[" + trimSpaces(face->name) + "]");
    return MessageWebUIHelper::createImg(std::nullopt, std::vector<std::string>{"nofl"}, *icon);
}

// --- picture and custom face ------------------------------------------------------------------

std::optional<std::string> ZuBMMessageContentPictureWebUIObject::objId() const {
    auto file = std::dynamic_pointer_cast<ZuBMMessageContentFile>(content());
    if (!file)
        return std::nullopt;
    return "img_" + file->fileID;
}

// Starts loading at once with the context and message held at this moment; setting them later does
// not reach the load. The object must already be owned by a shared_ptr, or weak_from_this() is
// empty and the callback does nothing.
void ZuBMMessageContentPictureWebUIObject::setContent(std::shared_ptr<ZuBMMessageContent> content) {
    BaseZuBMMessageContentWebUIObject::setContent(content);
    // Stored before the load begins, so a rebuild asked for by the callback finds this loader.
    // Setting another content replaces it.
    imageLoader_ = std::make_shared<MessageContentResourceLoader>(ContentElements::services(context()));
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    imageLoader_->loadResourceForContent(
        content, coreMessage(message()),
        [weak](std::optional<std::string>, ErrorPtr) {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto host = self->delegate())
                host->onWebUIObjectNeedsUpdate(self);
        });
}

// Answers "openImage" alone, and only after a finished load with a path. While loading, after a
// failure, or for another event it gives nullopt, meaning no answer.
std::optional<nlohmann::json> ZuBMMessageContentPictureWebUIObject::callUINative(
    const std::string& eventName, const nlohmann::json&) {
    // Only the file this picture loaded is opened; the page names no path.
    if (eventName != "openImage" || !imageLoader_ ||
        imageLoader_->loadingStatus() != MessageContentResourceLoader::kLoaded ||
        !imageLoader_->resourcePath())
        return std::nullopt;
    if (auto contents = ContentElements::services(context()))
        contents->openImage(*imageLoader_->resourcePath());
    return nlohmann::json(true);
}

std::unique_ptr<ui::PageElement> ZuBMMessageContentPictureWebUIObject::createElement() {
    if (!std::dynamic_pointer_cast<ZuBMMessageContentFile>(content()))
        return nullptr;
    auto span = MessageWebUIHelper::createSpan(std::nullopt, std::nullopt, std::nullopt);
    span->appendChild(ContentElements::createImageFromLoader(imageLoader_.get(), *this));
    return span;
}

// --- old-style voice --------------------------------------------------------------------------

std::unique_ptr<ui::PageElement> ZuBMMessageContentVoiceWebUIObject::createElement() {
    auto voice = std::dynamic_pointer_cast<ZuBMMessageContentVoice>(content());
    // The cast also accepts subclasses, so the content type is checked as well; a voice of another
    // type is not drawn here.
    if (!voice || voice->contentType() != ZuBMContentType::Voice)
        return nullptr;
    auto message = coreMessage(this->message());
    const int64_t me = context() && context()->services ? context()->services->currentUserId() : 0;
    // Picks between the sent and received wording. A message without a sender, or no message at
    // all, counts as received.
    const bool mine = message && message->addresser() && message->addresser()->uid() == me;
    auto span = MessageWebUIHelper::createSpan(std::nullopt, std::nullopt, std::nullopt);
    MessageWebUIHelper::setText(ContentElements::text(mine ? "zuBMMessageContent_SendVoiceMsg"
                                                           : "zuBMMessageContent_RecvVoiceMsg"),
                                span.get());
    span->appendChild(MessageWebUIHelper::createLink(
        voice->downUrl, ContentElements::text("zuBMMessageContent_ClickToListen")));
    return span;
}

// --- reply ------------------------------------------------------------------------------------

std::unique_ptr<ui::PageElement> ZuBMMessageContentReplyWebUIObject::createElement() {
    auto reply = std::dynamic_pointer_cast<ZuBMMessageContentReply>(content());
    if (!reply)
        return nullptr;
    // Type 2 is a quotation; each other type is worded as a reply.
    const bool quotation = reply->type == 2;
    const std::string word = ContentElements::text(quotation ? "global_Quote" : "global_Reply");
    // The name comes from the sender's message, nothing vouches for it: a quotation names no
    // one (the app never writes a name there), and a reply shows the name in quotation marks,
    // as its sender wrote it.
    const std::string name =
        quotation || reply->nodeID.empty() ? std::string() : "\u201C" + reply->nodeID + "\u201D";
    // A reply with nodeID "Ann" and content "ok" reads: the word, a space, “Ann”, a full-width
    // colon, a carriage return, two spaces, then ok. A quotation has the same layout with the name
    // left empty.
    return MessageWebUIHelper::createSpan(std::nullopt, std::vector<std::string>{"reply"},
                                          word + " " + name + "\uFF1A\r  " + reply->content);
}

// --- link -------------------------------------------------------------------------------------

std::unique_ptr<ui::PageElement> ZuBMMessageContentHrefWebUIObject::createElement() {
    auto href = std::dynamic_pointer_cast<ZuBMMessageContentHref>(content());
    if (!href)
        return nullptr;
    // The link id is passed on only when the target contains "event:", wherever it stands. With
    // linkID "7", "event:open" gets the id, while a plain web address becomes an ordinary link.
    if (!href->linkID.empty() && href->ref.find("event:") != std::string::npos)
        return MessageWebUIHelper::createLink(href->ref, href->text, href->linkID);
    return MessageWebUIHelper::createLink(href->ref, href->text);
}

// --- mention ----------------------------------------------------------------------------------

std::unique_ptr<ui::PageElement> ZuBMMessageContentGroupAtWebUIObject::createElement() {
    auto mention = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(content());
    if (!mention)
        return nullptr;
    // The name carried in the message is the fallback, used as it stands. It is replaced only when
    // the person is cached with a display name that is not empty.
    std::string text = mention->username;
    auto services = context() ? context()->services : nullptr;
    auto cached = services ? services->cachedPerson(mention->imid) : nullptr;
    if (cached) {
        const auto display = cached->displayName();
        if (display && !display->empty()) {
            // The context cannot be null here, because the cached person was reached through it.
            // Without a target the group is 0.
            const int64_t group = context()->target ? context()->target->uid() : 0;
            auto person = asPerson(cached);
            // A person shows the name they have in this group, another kind of character its
            // display name. The "@" is added here: a cached "Robert" that is not a person gives
            // "@Robert".
            text = "@" + (person ? person->groupDisplayName(group) : *display);
        }
    }
    // Type 1 is drawn as a plain label with no click handler; the others get the hand cursor and
    // open a menu.
    if (mention->type == 1)
        return MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{"atme"}, text);
    auto node = MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"atother", "handCursor"}, text);
    // The mentioned id travels as text: a JavaScript number holds integers exactly only up to
    // 2^53, and imid may be 64 bits wide.
    node->setAttribute("onclick",
                       PageScript::handler("onClick", "executeNative",
                                           {"onPopMenuClick",
                                            std::to_string(static_cast<long long>(mention->imid))}));
    return node;
}

}  // namespace quenda::app
