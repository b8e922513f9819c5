// The chat page's view methods: links, files and pictures opened from the page, a service
// account's link events, and the member menu of a portrait with its mention.

#include <QFileInfo>
#include <QImageReader>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "app/chatpage/ChatPageKeyText.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/messageobjects/CloudFileBubbleFiles.h"
#include "app/messageobjects/MemberMenu.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/PercentEncoding.h"
#include "runtime/files/FileHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ParsedUrl.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {
namespace {

// The menu blocks in onPopMenuClick recognise the mention item by this tag, so it has to equal the
// tag the menu gives that item.
constexpr int kMentionTag = 7;

// Gives "" for a param that is not an object, a missing name or a value that is not a string, so
// callers need no checks of their own: {"url": 5} reads as "". Without the is_string test, get
// would throw on such a value.
std::string field(const nlohmann::json& param, const char* name) {
    if (!param.is_object())
        return {};
    auto it = param.find(name);
    return it != param.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A local path from what the page gives for a file: a file URL or the path itself.
std::string localPathOf(const std::string& url) {
    if (url.rfind("file:", 0) == 0)
        return QUrl(QString::fromStdString(url)).toLocalFile().toStdString();
    return url;
}

// The characters a legacy URL escape leaves as they are (besides letters and digits).
bool keptInLink(unsigned char c) {
    // Plain ASCII ranges keep the answer independent of the locale, and the bytes of a non-ASCII
    // UTF-8 character fall through to false.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case '/': case ':': case ';': case '=': case '?': case '@': case '_':
    // '%' is kept so that an escape already in the link stays "%20" and does not become "%2520".
    // '#' is kept because processLink looks for "#c=" after the escaping.
    case '~': case '#': case '%':
        return true;
    default:
        return false;
    }
}

}  // namespace

// Escapes the link, then, if it contains cutHost, drops everything from "#c=" on: "host/a#c=12"
// with cutHost "host" becomes "host/a". An empty cutHost turns the cutting off.
std::string V2ChatMessageViewController::processLink(const std::string& text,
                                                     const std::string& cutHost) {
    std::string result = PercentEncoding::encode(text, &keptInLink);
    if (result.empty())
        return text;
    if (!cutHost.empty() && result.find(cutHost) != std::string::npos) {
        // A link that begins with "#c=" is left whole, since cutting at position 0 would leave
        // nothing to open.
        const size_t cut = result.find("#c=");
        if (cut != std::string::npos && cut > 0)
            result.resize(cut);
    }
    return result;
}

bool V2ChatMessageViewController::openLink(const std::string& text) {
    return ui::MiscHelper::openLink(QString::fromStdString(text));
}

// The types "file" and "image" return early; any other type, an empty one included, is taken as a
// link, and that path alone reaches the statistics. Exceptions are left to openUrl and
// openBookmarkUrl, which catch them and show the tip.
void V2ChatMessageViewController::openLocal(const std::string& url, const std::string& type,
                                            const std::string& bookmark, bool statistic) {
    auto services = context_ ? context_->services : nullptr;
    if (type == "file") {
        // The bookmark has precedence; url is used when the bookmark yields no path.
        std::string path = CloudFileBubbleFiles::resolveBookmark(bookmark);
        if (path.empty())
            path = localPathOf(url);
        FileHelper::activeFileUrlOnFinder(path);
        return;
    }
    if (type == "image") {
        // Only a local file whose content is a picture is handed to the desktop's viewer.
        if (url.rfind("file:///", 0) != 0)
            return;
        const QString path = QString::fromStdString(url.substr(7));
        const QFileInfo info(path);
        if (info.isFile() && !QImageReader::imageFormat(path).isEmpty())
            ui::workspace().openFile(info.absoluteFilePath());
        return;
    }
    // The page hands a link over percent-escaped: decoded once here, then judged and opened.
    const std::optional<std::string> link = StringHelper::stringByDecodingURLFormat(url);
    const std::string prepared =
        link ? processLink(*link, services ? services->linkCutHost() : std::string()) : std::string();
    // The escaped form is tried first and the decoded text second. Short-circuiting matters here:
    // once the first attempt succeeds the second must not run, or the link would open twice. A url
    // that cannot be decoded goes straight to the tip.
    if ((!link || (!openLink(prepared) && !openLink(*link))) && services)
        services->showErrorTipSheet(localized("v2ChatMessageViewController_LinkCannotOpen"));
    // Reached whether or not the link opened. Testing services first also covers context_, because
    // services is non-null only when context_ was.
    if (statistic && services && context_->target &&
        context_->target->type() == ZuBMCharacterType::PublicAccount) {
        if (const auto corp = services->authedCorpId()) {
            // The account's name falls back from display name to user name to an empty text.
            const std::string name = context_->target->displayName().value_or(
                context_->target->userName().value_or(std::string()));
            services->sendStatisticData(
                "appcenter", "corpid=" + std::to_string(*corp) + " sta_key=/企业平台/" + name +
                                 "/应用/服务号进入 network=0");
        }
    }
}

// Opens without a bookmark and with statistics on. An exception ends here as a log entry and a
// tip, and the caller gets param back unchanged either way.
nlohmann::json V2ChatMessageViewController::openUrl(const nlohmann::json& param) {
    try {
        openLocal(field(param, "url"), field(param, "type"), std::string(), true);
    } catch (const std::exception& e) {
        QUENDA_LOG(1, "Failed to open url");
        QUENDA_LOG(2, "%s", e.what());
        if (context_ && context_->services)
            context_->services->showErrorTipSheet(localized("v2ChatMessageViewController_OpFail"));
    }
    return param;
}

// Differs from openUrl in passing the page's bookmark and sending no statistics.
nlohmann::json V2ChatMessageViewController::openBookmarkUrl(const nlohmann::json& param) {
    try {
        openLocal(field(param, "url"), field(param, "type"), field(param, "bookmark"), false);
    } catch (const std::exception& e) {
        QUENDA_LOG(1, "Failed to open url");
        QUENDA_LOG(2, "%s", e.what());
        if (context_ && context_->services)
            context_->services->showErrorTipSheet(localized("v2ChatMessageViewController_OpFail"));
    }
    return param;
}

// Sends the key with the uid of the chat's target; without services or a target it is merely
// logged. A missing eventKey is sent as an empty key.
nlohmann::json V2ChatMessageViewController::openEvent(const nlohmann::json& param) {
    const std::string key = field(param, "eventKey");
    QUENDA_LOG(1, "open event key: %s", linkForLog(key).c_str());
    if (context_ && context_->services && context_->target)
        context_->services->sendHrefEvent(key, context_->target->uid());
    return param;
}

// Resolves the uid that onPopMenuClick stored in atMsgImid_. The result is null when no uid is
// stored, or when the context or its services are absent.
std::shared_ptr<ZuBMBaseCharacter> V2ChatMessageViewController::getClickedItem() const {
    if (atMsgImid_.empty() || !context_ || !context_->services)
        return nullptr;
    try {
        // stoll throws on text that does not start with a number and on one too large for 64 bits;
        // both end as null, as does an exception from the lookup.
        return context_->services->cachedPerson(std::stoll(atMsgImid_));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The uid is stored before the menu is built, because the menu's source finds the member through
// getClickedItem, which reads it. The blocks hold a QPointer, so a menu that outlives this
// controller finds null and does nothing.
void V2ChatMessageViewController::onPopMenuClick(const std::string& uid) {
    atMsgImid_ = uid;
    auto menu = std::make_shared<MemberMenu>();
    QPointer<V2ChatMessageViewController> weak(this);
    menu->setClickedItemSource([weak]() -> MemberMenu::Character {
        return weak ? weak->getClickedItem() : nullptr;
    });
    // Can reveal the mention item but does not hide it: for the current user's own portrait the
    // item keeps the state it came with.
    menu->setMenuItemProcessBlock([weak](MemberMenu::Item& item, const MemberMenu::Character& who) {
        if (!weak || !who || !weak->context_ || !weak->context_->services)
            return;
        if (who->uid() != weak->context_->services->currentUserId() && item.tag == kMentionTag)
            item.hidden = false;
    });
    menu->useCharacterDefaults(context_);
    // Returns true for the mention item alone, after sendAtMsg has run; every other tag, or a
    // missing member, gives false.
    menu->setMenuItemOperationBlock([weak](const MemberMenu::Item& item,
                                           const MemberMenu::Character& who) {
        if (!weak || !who || item.tag != kMentionTag)
            return false;
        weak->sendAtMsg(who);
        return true;
    });
    memberMenu_ = menu;
    showMenu(menu);
}

// Builds the mention and announces it by notification; the function itself puts nothing into the
// chat. username carries the public display name and displayname the name used in this group, both
// with a leading "@".
void V2ChatMessageViewController::sendAtMsg(const std::shared_ptr<ZuBMBaseCharacter>& person) {
    if (!person)
        return;
    const int64_t me = context_ && context_->services ? context_->services->currentUserId() : 0;
    auto mention = std::make_shared<ZuBMMessageContentGroupAt>();
    mention->username = "@" + person->publicDisplayName().value_or(std::string());
    std::string groupName;
    // A person's name is looked up for the chat's target uid, or for 0 without a target; any other
    // character uses its display name.
    if (auto member = asPerson(person))
        groupName = member->groupDisplayName(context_ && context_->target ? context_->target->uid() : 0);
    else
        groupName = person->displayName().value_or(std::string());
    mention->displayname = "@" + groupName;
    mention->imid = person->uid();
    // Type 1 marks a mention of the current user, 2 one of somebody else: with me = 42, uid 42
    // gives 1 and uid 43 gives 2.
    mention->type = person->uid() == me ? 1 : 2;
    // The pointer is converted explicitly, so the entry is handed over as a shared_ptr to the base
    // ZuBMMessageContent and not to the derived type.
    NotificationCenter::defaultCenter().post(
        "atSendNotification", nullptr,
        Dictionary{{"message", std::shared_ptr<ZuBMMessageContent>(mention)}});
}

}  // namespace quenda::app
