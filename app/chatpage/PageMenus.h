#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kernel/EmoticonKeeping.h"

class QMenu;
class QWebEngineContextMenuRequest;
class QWebEnginePage;
class QWidget;

namespace quenda::app {

class INavigator;
class WebViewEx;

// The right-click menus of the chat page and the history pages, and what their items do:
// quoting, copying, copying and saving a picture, keeping a picture as a custom emoticon.
namespace PageMenus {

enum class Action { Quote, Copy, SaveAs, AddEmotion, CopyImage };

struct Item {
    QString titleKey;
    Action action;
    // The selected text (quote) or the picture's source address (picture items).
    QString represented;
};

// The chat page's items for a right-click: "global_Quote" first when the page has a selection;
// on a picture "global_SaveAs", "global_AddEmotion", "global_CopyImage"; on text or a link
// "global_Copy"; on the background only the quote.
std::vector<Item> chatPageItems(const QWebEngineContextMenuRequest& request,
                                const QString& pageSelection);
// The history pages' items: none on the background; on a picture "global_SaveAs" and
// "global_CopyImage"; nothing (the engine's own menu) elsewhere.
std::optional<std::vector<Item>> historyPageItems(const QWebEngineContextMenuRequest& request);

// The quote's text: line breaks and tabs as blanks, at most 100 characters.
QString quoteText(const QString& selection);
// Posts "ReplyNotification" with a quotation of the text (and its picture); false when no
// picture could be made (nothing posted then).
bool postQuote(const QString& selection);

// The picture of a "data:image/...;base64," address: its bytes and extension; none for
// anything else.
std::optional<QByteArray> dataUrlPicture(const QString& source, QString* extension = nullptr);
// The local file of any picture source the pages show: a local file, or the bytes of a data
// URL stored in the picture cache; none otherwise.
std::optional<QString> picturePath(const QString& source);
// The name a save proposes (a data URL's picture: "picture" with its extension): the source's last component; without an extension cut to 25
// characters and given ".png".
QString suggestedSaveName(const QString& source);
// Copies the picture to the destination: written beside it and moved over it only once whole,
// so a failed copy leaves an existing file as it was; the source itself is never replaced. The
// error text, or nothing on success.
std::optional<QString> copyPictureTo(const QString& sourcePath, const QString& destination);
// Asks for a destination in a window-modal dialog over `window` and copies the picture there;
// a failure shows "v2ChatMessageViewController_SaveFail" with the reason in a sheet.
void saveImage(QWidget* window, const QString& source);
// Puts the picture on the clipboard; false when it could not be read.
bool copyImage(const QString& source);

// Keeping a picture as a custom emoticon (app/kernel/EmoticonKeeping.h).
using EmoticonKeeping::checkEmotion;
using EmoticonKeeping::EmotionCheck;
using EmoticonKeeping::emotionTip;
using EmoticonKeeping::EmotionSink;
using EmoticonKeeping::kMaxCustomEmotions;
using EmoticonKeeping::kMaxGifBytes;
using EmoticonKeeping::kMaxPictureBytes;
using EmoticonKeeping::localPicturePath;
using EmoticonKeeping::navigatorEmotionSink;
// Checks the picture of any source the pages show (picturePath), converts a picture that is no
// GIF to a PNG copy off the GUI thread, and hands the file to the sink on the GUI thread.
// `guard` ends the work when it goes.
void addToEmotions(const QString& source, EmotionSink sink, QWidget* guard);

// Builds a menu of the items with their actions (null for no item); `view` is the page and
// `navigator` keeps a picture added to the emoticons. `quoted` runs after each quote.
QMenu* buildMenu(const std::vector<Item>& items, QWidget* view,
                 std::shared_ptr<INavigator> navigator, std::function<void()> copy = {},
                 std::function<void()> quoted = {});

// The link of a shared-link message the chat page shows, by its base id (none: not cached, or
// no shared link).
using ShareLink = std::function<std::optional<std::string>(uint64_t baseMsgId)>;
// Copies the chat page's selection to the clipboard as rich text and text, each wholly
// selected shared-link title followed by ": " and its link; nothing without a selection.
// `done` (optional) runs once the clipboard was written or nothing was copied.
void copySelection(QWebEnginePage* page, ShareLink shareLink, std::function<void(bool copied)> done = {});

}  // namespace PageMenus

// The history pages' menu and confirmations on their web view.
void installHistoryPageMenu(WebViewEx& view, std::shared_ptr<INavigator> navigator);

class ZuWebView;
class V2ChatMessageViewController;
// What the chat page's menu and copying need of the page's controller.
struct ChatPageMenuHooks {
    PageMenus::ShareLink shareLink;
    // The quote's statistics record.
    std::function<void()> quoted;
    // Keeps a picture added to the emoticons (none: the item does nothing).
    std::shared_ptr<INavigator> navigator;
};
ChatPageMenuHooks chatPageMenuHooks(V2ChatMessageViewController& controller);
// The chat page's menu on its web view, and its copy (the menu's item and the copy keys).
void installChatPageMenu(ZuWebView& view, ChatPageMenuHooks hooks = {});

}  // namespace quenda::app
