#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

class QRect;
class QWidget;

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMMessage;
class ZuBMMessageContent;
}  // namespace quenda

namespace quenda::app {

// What the content objects of a chat page (pictures, faces, voice clips, cards) ask of the
// session: the files behind contents, the emoticon table, the statistics line, the voice cache
// and its speech to text, and the few window actions they start. The chat page's host makes one
// per chat over the chat manager and the core; tests give their own.
class IMessageContentServices {
  public:
    // The one answer of a load: (path, null), or (nothing, error).
    using LoadFinish = Completion<std::optional<std::string>>;
    using VoiceWords = std::function<void(const std::string& code, const std::string& words)>;

    virtual ~IMessageContentServices() = default;

    // The local file of a message content: its path at once when it is stored already, else
    // nothing. `finish` is answered exactly once on the GUI thread, also when the path came at
    // once (then with the same path): (path, null), or (nothing, error). GUI thread.
    virtual std::optional<std::string> loadResource(
        const std::shared_ptr<ZuBMMessageContent>& content,
        const std::shared_ptr<ZuBMMessage>& message, LoadFinish finish) = 0;
    // One statistics line for the core's statistics manager; any thread.
    virtual void sendStatisticData(const std::string& line) = 0;
    // The picture file name (with its extension) of a built-in emoticon, or nothing.
    virtual std::optional<std::string> faceIcon(const std::string& nodeId,
                                                const std::string& name) = 0;
    // The folder of the application's page resources as the page names it (".").
    virtual std::string resourceFolder() = 0;
    // Shows the local picture in the image viewer.
    virtual void openImage(const std::string& path) = 0;
    // Plays a downloaded video in the chat window's preview panel, growing from `frame` (screen
    // coordinates); `baseMsgId` names the message.
    virtual void playVideo(const std::string& path, const QRect& frame, uint64_t baseMsgId) = 0;
    // The window the objects' save dialogs and alerts hang from (the main chat window), or null.
    virtual QWidget* sheetWindow() = 0;

    // The voice cache: whether a received clip is still unread (true when the cache does not
    // know it), and marking it.
    virtual bool isVoiceUnread(const std::string& fileId) = 0;
    virtual void setVoiceUnread(const std::string& fileId, bool unread) = 0;
    // Speech to text of a clip: `result` may run more than once, on any thread, with the
    // server's code ("200" done, "210" still converting, "404" expired, other: failed) and
    // the words so far.
    virtual void voiceWords(const std::string& fileId, const std::string& fid,
                            int32_t overtimeSeconds, VoiceWords result) = 0;
    // The base id of the chat's newest message (0: none) and the chat list's redraw of it.
    virtual uint64_t lastMessageBaseId() = 0;
    virtual void updateLastMessage() = 0;

    // The host of the to-do web pages ("https://<host>/todo?tdid=..."); empty: not set.
    virtual std::string todoHost() = 0;

    // --- name cards ------------------------------------------------------------------------
    // A colleague as the staff directory shows one.
    struct StaffCard {
        int64_t uid = 0;
        int64_t corpId = 0;
        std::optional<std::string> name;
        std::optional<std::string> department;
    };
    using Character = std::shared_ptr<ZuBMBaseCharacter>;
    // The person (1), group (2) or service account (7) of a card from the caches, or null.
    virtual Character cardCharacter(int64_t id, int64_t cardType) = 0;
    // The service account asked of its manager; `done` is answered once on the GUI thread: the
    // account, or null with the error (also when there is nobody signed in to ask).
    virtual void fetchServiceAccount(int64_t id, Completion<Character> done) = 0;
    // The colleague from the directory's cache, or nothing; and asked of the directory (`done`
    // answered once on the GUI thread, nothing with the error when none came).
    virtual std::optional<StaffCard> staffForDisplay(int64_t uid) = 0;
    virtual void fetchStaff(int64_t uid, Completion<std::optional<StaffCard>> done) = 0;
    // The signed-in user's corporation id (0 when none).
    virtual int64_t myCorpId() = 0;
    // Tells `changed` (on the GUI thread) the id of each person whose portrait changed and of
    // each service account that changed, while the answer is kept.
    virtual std::shared_ptr<void> observeCardChanges(std::function<void(int64_t id)> changed) = 0;
    // Opens the information window of a card's character (own, person, group on its first tab,
    // service account).
    virtual void openCardWindow(int64_t cardType, const Character& character, bool own) = 0;
};

}  // namespace quenda::app
