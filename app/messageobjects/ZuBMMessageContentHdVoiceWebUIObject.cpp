/*
 * Shows a voice clip in the chat page and handles its loading, playing and conversion to words.
 * setContent starts a resource loader, whose callback asks the host to redraw; createElement then
 * picks the loading, failed or loaded form from the loader's status. The page calls back through
 * handleEvent for a retry and through callUINative for read marks, audio data, the menu and speech
 * text. Conversion results do not cause a redraw: they go to the page as scripts that name the
 * clip by its element id. Callbacks hold the object weakly, so a late answer to a closed page does
 * nothing.
 */
#include "app/messageobjects/ZuBMMessageContentHdVoiceWebUIObject.h"

#include <QString>
#include <nlohmann/json.hpp>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "app/messageobjects/BubbleMessageWebUIObject.h"
#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/messageobjects/MemberMenu.h"
#include "app/messageobjects/MessageContentServices.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {

QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentHdVoiceWebUIObject);

void ContentElements::linkHdVoiceObject() {}

namespace {

// objId() and the conversion scripts put this before the file id, and stripPrefix takes it off the
// ids the page sends back.
constexpr const char* kPrefix = "hdaudio_";

using Element = std::unique_ptr<ui::PageElement>;

// An empty class list is passed on as absent, and an empty style writes no attribute.
Element hdVoiceDiv(std::vector<std::string> classes = {}, const std::string& style = {}) {
    MessageWebUIHelper::Classes list;
    if (!classes.empty())
        list = std::move(classes);
    auto node = MessageWebUIHelper::createDiv(std::nullopt, list, std::nullopt);
    if (!style.empty())
        node->setAttribute("style", style);
    return node;
}

Element img(const std::string& src, const std::string& style = {}) {
    auto node = MessageWebUIHelper::createImg(std::nullopt, std::nullopt, src);
    if (!style.empty())
        node->setAttribute("style", style);
    return node;
}

// The value is passed twice so that one helper serves formats with one or two "%d"; printf ignores
// a surplus argument. A width of 234 in the two-field format gives "width:
// 234px;max-width:234px;". A format may hold no other conversions, and results are cut at 95
// characters.
std::string px(const char* format, int value) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, value, value);
    return buffer;
}

// Searching backwards from position 0 tests the start only. "hdaudio_12" becomes "12", and an id
// without the prefix comes back unchanged.
std::string stripPrefix(const std::string& id) {
    return id.rfind(kPrefix, 0) == 0 ? id.substr(std::char_traits<char>::length(kPrefix)) : id;
}

// The hidden warning line under a loaded clip.
Element hiddenWarning(const std::string& style) {
    // The hiding comes from the style, so each caller has to include "display: none;" in it.
    auto warn = hdVoiceDiv({"hdvoice_warn"}, style);
    warn->appendChild(img("voice_warning.png"));
    warn->appendChild(
        textNode("'" + ContentElements::text("errorInfo_errorDict_CloudFile_10007") + "'"));
    warn->appendChild(hdVoiceDiv());
    return warn;
}

Element duration(const char* className, int64_t seconds) {
    // The text goes in first and the marks after it, so 7 seconds reads as 7''.
    auto span = MessageWebUIHelper::createSpan(std::nullopt, std::vector<std::string>{className},
                                               std::to_string(seconds));
    auto marks = std::make_unique<ui::PageElement>("i");
    marks->setText("''");
    span->appendChild(std::move(marks));
    return span;
}

}  // namespace

// Grows with the clip from 166 px and reaches the 440 px cap at one minute. A clip of 15500 ms
// counts as 15 seconds: 15 * 274 / 60 is 68 in whole numbers, which gives 234 px.
int32_t ZuBMMessageContentHdVoiceWebUIObject::barWidth(int64_t durationMs) {
    const auto seconds = static_cast<int32_t>(static_cast<int32_t>(durationMs) / 1000);
    // Multiplying before dividing matters in integer arithmetic: 274 / 60 on its own would be 4
    // and lose more than half a pixel for each second.
    const int32_t width = seconds * 274 / 60 + 166;
    return width > 440 ? 440 : width;
}

// Content of another type has no id here, just as fileId() and fid() answer an empty string for
// it.
std::optional<std::string> ZuBMMessageContentHdVoiceWebUIObject::objId() const {
    auto voice = std::dynamic_pointer_cast<ZuBMMessageContentHdVoice>(content());
    if (!voice)
        return std::nullopt;
    return kPrefix + voice->fileID;
}

std::string ZuBMMessageContentHdVoiceWebUIObject::fileId() const {
    auto voice = std::dynamic_pointer_cast<ZuBMMessageContentHdVoice>(content());
    return voice ? voice->fileID : std::string();
}

std::string ZuBMMessageContentHdVoiceWebUIObject::fid() const {
    auto voice = std::dynamic_pointer_cast<ZuBMMessageContentHdVoice>(content());
    return voice ? voice->fid : std::string();
}

// Each content gets a new loader. Context and message are read here, so they must be set before
// this call, and the object must already be owned by a shared_ptr, since otherwise the weak
// pointer is empty and the callback never redraws.
void ZuBMMessageContentHdVoiceWebUIObject::setContent(std::shared_ptr<ZuBMMessageContent> content) {
    // The base stores the content before loading starts, so a redraw from the callback already
    // finds the new clip.
    BaseZuBMMessageContentWebUIObject::setContent(content);
    resourceLoader_ =
        std::make_shared<MessageContentResourceLoader>(ContentElements::services(context()));
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    // The callback ignores both of its arguments and redraws on success and failure alike;
    // createElement reads the outcome from the loader's status.
    resourceLoader_->loadResourceForContent(
        content, message() ? message()->message() : nullptr,
        [weak](std::optional<std::string>, ErrorPtr) {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto host = self->delegate())
                host->onWebUIObjectNeedsUpdate(self);
        });
}

bool ZuBMMessageContentHdVoiceWebUIObject::isMe() const {
    auto core = message() ? message()->message() : nullptr;
    // Without a context or services the user's id counts as 0.
    const int64_t me = context() && context()->services ? context()->services->currentUserId() : 0;
    return core && core->addresser() && core->addresser()->uid() == me;
}

bool ZuBMMessageContentHdVoiceWebUIObject::isUnread() const {
    auto contents = ContentElements::services(context());
    // Without services the clip counts as unread.
    return contents ? contents->isVoiceUnread(fileId()) : true;
}

bool ZuBMMessageContentHdVoiceWebUIObject::handleEvent(std::string_view name) {
    if (name == "onRetry") {
        onRetry();
        return true;
    }
    return false;
}

// Loads the same content again with the existing loader, so it does nothing until setContent has
// made one.
void ZuBMMessageContentHdVoiceWebUIObject::onRetry() {
    if (!resourceLoader_)
        return;
    auto self = shared_from_this();
    if (auto host = delegate()) {
        // The status has to change before the host is told, because createElement chooses its form
        // by it and would otherwise draw the failed form again.
        resourceLoader_->setLoadingStatus(MessageContentResourceLoader::kLoading);
        host->onWebUIObjectNeedsUpdate(self);
    }
    std::weak_ptr<IWebUIObject> weak = self;
    resourceLoader_->loadResourceForContent(
        content(), message() ? message()->message() : nullptr,
        [weak](std::optional<std::string>, ErrorPtr) {
            auto object = weak.lock();
            if (!object)
                return;
            if (auto host = object->delegate())
                host->onWebUIObjectNeedsUpdate(object);
        });
}

std::optional<nlohmann::json> ZuBMMessageContentHdVoiceWebUIObject::callUINative(
    const std::string& eventName, const nlohmann::json& param) {
    // Filled from inside the lambda by "audioData" alone; the other events answer nothing. A
    // return in the lambda leaves only the lambda, so this function still returns the empty
    // answer.
    std::optional<nlohmann::json> answer;
    ExecutionHelper::runGuarded([&] {
        auto contents = ContentElements::services(context());
        // Gives an empty string when the parameter is not an object or the key is missing or not a
        // string, so malformed page input raises no JSON type error.
        const auto field = [&](const char* key) {
            if (!param.is_object())
                return std::string();
            auto it = param.find(key);
            return it != param.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (eventName == "setVoiceRead") {
            // This event sends the id as a bare string, unlike the conversion and menu events,
            // which send an object.
            const std::string id = stripPrefix(param.is_string() ? param.get<std::string>() : "");
            if (!contents || id.empty())
                return;
            contents->setVoiceUnread(id, false);
            const auto record = message();
            // Only the chat's newest message needs its summary updated when the clip becomes read.
            if (record && contents->lastMessageBaseId() == record->s_basemsgid())
                contents->updateLastMessage();
        } else if (eventName == "audioData") {
            // The page plays the clip from its bytes: it may not read local files.
            if (resourceLoader_ && resourceLoader_->resourcePath()) {
                const std::string wav =
                    ui::MiscHelper::convertHDVoiceToWav(
                        QString::fromStdString(*resourceLoader_->resourcePath()))
                        .toStdString();
                // With no source the answer stays absent.
                if (auto source = ContentElements::audioSource(wav))
                    answer = *source;
            }
        } else if (eventName == "retryAudioText") {
            convertOpreationWithfileId(stripPrefix(field("objId")), field("fid"));
        } else if (eventName == "audioMenu") {
            // The member keeps the menu alive after this call returns.
            menu_ = audioMenu(stripPrefix(field("objId")), field("fid"));
            if (auto host = delegate())
                host->displayContextMenu(menu_, shared_from_this());
        }
    });
    return answer;
}

std::shared_ptr<MemberMenu> ZuBMMessageContentHdVoiceWebUIObject::audioMenu(
    const std::string& fileId, const std::string& fid) {
    auto menu = std::make_shared<MemberMenu>();
    // The menu is about the clip's sender (its items are decided only for someone).
    auto core = message() ? message()->message() : nullptr;
    std::shared_ptr<ZuBMBaseCharacter> about = core ? core->addresser() : nullptr;
    // Without a known sender the menu is about the chat's target instead.
    if (!about && context())
        about = context()->target;
    // The person is captured by value, so the menu keeps the one chosen here even if the message
    // changes while it is open.
    menu->setClickedItemSource([about] { return about; });
    menu->setMenuItemProcessBlock([](MemberMenu::Item& item, const MemberMenu::Character&) {
        // The item with tag 0 is the only one left visible, and it is retitled as the conversion
        // to text. The operation block below tests for the same tag, so the two must change
        // together.
        item.hidden = item.tag != 0;
        if (item.tag == 0)
            item.title = "v2ChatMessageViewController_ConvertToText";
    });
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    menu->setMenuItemOperationBlock(
        [weak, fileId, fid](const MemberMenu::Item& item, const MemberMenu::Character&) {
            auto self = std::dynamic_pointer_cast<ZuBMMessageContentHdVoiceWebUIObject>(weak.lock());
            // False tells the menu that the item was not handled here; this also happens when the
            // object is already gone.
            if (!self || item.tag != 0)
                return false;
            QUENDA_LOG(1, "convert audio:%s", fileId.c_str());
            self->convertOpreationWithfileId(fileId, fid);
            return true;
        });
    return menu;
}

// Puts the page into its loading state, then asks for the words and reports each answer by its
// code. Both the menu item and the page's "retryAudioText" event lead here, and both give the file
// id without its prefix.
void ZuBMMessageContentHdVoiceWebUIObject::convertOpreationWithfileId(const std::string& fileId,
                                                                      const std::string& fid) {
    // The page knows the clip by the prefixed id, while the service below takes the bare file id.
    const std::string id = kPrefix + fileId;
    executeJavascript(PageScript::call("setAudioTextLoading", {id, fid}));
    auto contents = ContentElements::services(context());
    if (!contents)
        return;
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    contents->voiceWords(
        fileId, fid, kWordsOvertimeSeconds,
        [weak, id, fid](const std::string& code, const std::string& words) {
            auto object = std::dynamic_pointer_cast<ZuBMMessageContentHdVoiceWebUIObject>(weak.lock());
            if (!object)
                return;
            ExecutionHelper::runGuarded([&] {
                // The heading carries a line break tag, so the page takes these strings as markup.
                // The words are entity-encoded for that reason: a less-than sign in them has to
                // show as a character and not open a tag.
                const auto shown = [&](const std::string& text) {
                    object->executeJavascript(PageScript::call(
                        "setAudioText",
                        {id, ContentElements::text("zuBMMessageContentHdVoiceWebUIObject_SpeechText") + "<br>",
                         StringHelper::stringByEncodingXMLEntities(text)}));
                };
                // "200" is the finished text and "404" an expired message. "210" means still
                // converting: words that came with it are shown like finished ones, and without
                // words the loading state is sent again. Any other code offers a retry.
                if (code == "200") {
                    QUENDA_LOG(1, "语音 ---- 完成---------");
                    shown(words);
                } else if (code == "404") {
                    QUENDA_LOG(1, "语音 ---- 消息过期，无法转换---------");
                    object->executeJavascript(
                        PageScript::call("setAudioText",
                                         {id, ContentElements::text("zuBMMessageContentHdVoiceWebUIObject_SpeechFailed"), ""}));
                } else if (code == "210" && !words.empty()) {
                    QUENDA_LOG(1, "语音 ---- 转换中--------- 有值");
                    shown(words);
                } else if (code == "210") {
                    QUENDA_LOG(1, "语音 ---- 转换中--------- 无值");
                    object->executeJavascript(PageScript::call("setAudioTextLoading", {id, fid}));
                } else {
                    QUENDA_LOG(1, "语音 ---- 重试---------");
                    object->executeJavascript(PageScript::call("setAudioTextRetry", {id, fid}));
                }
            });
        });
}

void ZuBMMessageContentHdVoiceWebUIObject::executeJavascript(const std::string& script) {
    // The host hops to the GUI thread itself and drops the call once it is gone.
    if (auto host = delegate())
        host->executeJavascript(script);
}

std::unique_ptr<ui::PageElement> ZuBMMessageContentHdVoiceWebUIObject::createElement() {
    auto voice = std::dynamic_pointer_cast<ZuBMMessageContentHdVoice>(content());
    if (!voice)
        return nullptr;
    const bool mine = isMe();
    // No loader counts as failed. The loading and failed branches both return, so the code after
    // them can use resourceLoader_ without a null check.
    const int32_t status =
        resourceLoader_ ? resourceLoader_->loadingStatus() : MessageContentResourceLoader::kFailed;
    const std::string id = objId().value_or(std::string());
    auto root = hdVoiceDiv();
    root->setAttribute("data-fid", voice->fid);

    if (status == MessageContentResourceLoader::kLoading) {
        // The loading and failed frames have a fixed width of 500 px; only a loaded clip is sized
        // by its duration.
        auto frame = hdVoiceDiv({}, px("width:%dpx;height: 60px;", 500));
        auto bar = hdVoiceDiv({"hdvoice", mine ? "right" : "left"});
        auto inner = hdVoiceDiv({}, mine ? "width:83px;height: 60px;" : "width:88px;height: 60px;");
        auto holder = mine ? hdVoiceDiv({"hdvoice_img_right"}, "float: right")
                           : hdVoiceDiv({"hdvoice_img_left"});
        holder->appendChild(img(mine ? "voice_loading_right.gif" : "voice_loading.gif"));
        inner->appendChild(std::move(holder));
        bar->appendChild(std::move(inner));
        frame->appendChild(std::move(bar));
        root->appendChild(std::move(frame));
        return root;
    }

    if (status == MessageContentResourceLoader::kFailed) {
        auto frame = hdVoiceDiv({}, px("width:%dpx;height: 60px;", 500));
        auto bar = hdVoiceDiv({"hdvoice", mine ? "right" : "left", "handCursor"});
        // The bar and the link below it send the same "onRetry" event with this object's id, which
        // handleEvent passes to onRetry().
        bar->setAttribute("onmousedown", PageScript::handler("onleftmousedown", "onWebUIObjectEvent",
                                                             {"onRetry", id}));
        auto inner = hdVoiceDiv({}, "width:124px;height: 60px;");
        auto holder = mine ? hdVoiceDiv({"hdvoice_img_right"}, "float: right;")
                           : hdVoiceDiv({"hdvoice_img_left"});
        holder->appendChild(img(mine ? "voice_fail_right.png" : "voice_fail.png"));
        inner->appendChild(std::move(holder));
        bar->appendChild(std::move(inner));
        frame->appendChild(std::move(bar));
        auto warn = mine ? hdVoiceDiv({"hdvoice_warn"}, "float:right;margin-right: 12px;")
                         : hdVoiceDiv({"hdvoice_warn"});
        warn->appendChild(img("voice_warning.png"));
        warn->appendChild(textNode(ContentElements::text("zuBMMessageContentHdVoiceWebUIObject_LoadFail")));
        auto link = std::make_unique<ui::PageElement>("a");
        link->setAttribute("style", "color: #3789f1; text-decoration: none;");
        link->addClass("handCursor");
        link->setAttribute("onclick", PageScript::call("onWebUIObjectEvent", {"onRetry", id}));
        link->setText(ContentElements::text("zuBMMessageContentHdVoiceWebUIObject_Retry"));
        warn->appendChild(std::move(link));
        warn->appendChild(hdVoiceDiv());
        frame->appendChild(std::move(warn));
        root->appendChild(std::move(frame));
        return root;
    }

    const int32_t width = barWidth(voice->duration);
    // Narrowed to 32 bits as in barWidth, so the number shown and the bar's width come from the
    // same seconds. Fractions are dropped: 7900 ms shows as 7 and 900 ms as 0.
    const int64_t seconds = static_cast<int32_t>(voice->duration) / 1000;
    std::string wav;
    if (const auto& path = resourceLoader_->resourcePath(); path && !path->empty()) {
        // The conversion runs on every build of a loaded clip, so redraws are not free.
        wav = ui::MiscHelper::convertHDVoiceToWav(QString::fromStdString(*path)).toStdString();
    }
    // A failed conversion or a path that is not absolute gives playAudio an empty source, but the
    // script is still attached with the clip's ids.
    const std::string play =
        PageScript::call("playAudio", {wav.empty() || wav.front() != '/' ? std::string() : pageImageSource(wav), id,
                                       voice->fid});
    // Leaves 280 px beside the bar. A clip of 5 seconds has a bar of 188 px in a frame of 468 px.
    auto frame = hdVoiceDiv({}, px("width:%dpx;", width + 280));
    if (mine) {
        auto bar = hdVoiceDiv({"hdvoice", "right"}, px("width: %dpx;max-width:%dpx;", width));
        // Returning false stops the browser's own context menu on the bar.
        bar->setAttribute("oncontextmenu", "return false;");
        auto button = hdVoiceDiv({"handCursor"}, "height: 60px; line-height: 60px;");
        button->setAttribute("onmousedown", play);
        auto holder = hdVoiceDiv({"hdvoice_img_right"}, "float: right");
        holder->appendChild(img("voice_init_right.png"));
        button->appendChild(std::move(holder));
        button->appendChild(duration("hdvoice_duration_right", seconds));
        bar->appendChild(std::move(button));
        bar->appendChild(hdVoiceDiv({"hdvoice_text", "hdvoice_right"}));
        frame->appendChild(std::move(bar));
        frame->appendChild(hiddenWarning("float:right;margin-right: 12px; display: none;"));
    } else {
        // Asked once, so that the animation class and the red dot agree within one build. The
        // user's own clips never reach this and show neither.
        const bool unread = isUnread();
        std::vector<std::string> classes{"hdvoice", "left"};
        if (unread)
            classes.push_back("animation");
        // A received clip's bar gets only a maximum width; the fixed width sits on the button
        // inside it. The user's own bar carries both itself.
        auto bar = hdVoiceDiv(classes, px("max-width:%dpx;", width));
        bar->setAttribute("oncontextmenu", "return false;");
        auto button =
            hdVoiceDiv({"handCursor"}, px("width:%dpx;height: 60px; line-height: 60px;", width));
        button->setAttribute("onmousedown", play);
        auto holder = hdVoiceDiv({"hdvoice_img_left"});
        holder->appendChild(img("voice_init.png", "margin-top: 10px"));
        button->appendChild(std::move(holder));
        button->appendChild(duration("hdvoice_duration", seconds));
        bar->appendChild(std::move(button));
        bar->appendChild(hdVoiceDiv({"hdvoice_text", "hdvoice_left"}));
        frame->appendChild(std::move(bar));
        if (unread) {
            auto dot = hdVoiceDiv({"hdvoice_unread"});
            dot->appendChild(img("voice_red.png"));
            frame->appendChild(std::move(dot));
        }
        frame->appendChild(hiddenWarning("display: none;"));
    }
    root->appendChild(std::move(frame));
    return root;
}

}  // namespace quenda::app
