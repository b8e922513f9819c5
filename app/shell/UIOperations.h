#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quenda {
struct Error;
class ZUIMSSecurityResult;
class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMPublicAccount;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

class AppWindows;
class ArrowPopover;
class DicussionMemberContext;
class ISignInSheets;
class SignInSheets;

// What the application asks of the user and tells the user over its windows: the error sheets,
// alerts, toasts and emoticon tips; the operations that ask first (leaving or disbanding a
// group, unfollowing a service account, the code challenges); the discussion-group window with
// its people; mail to a group's staff; the code and user-name sheets. The windows it opens and
// where they go come from the application's windows. Owned by the UI manager; main thread unless
// a method says otherwise.
class UIOperations : public std::enable_shared_from_this<UIOperations> {
  public:
    explicit UIOperations(std::shared_ptr<AppWindows> windows);
    ~UIOperations();
    UIOperations(const UIOperations&) = delete;
    UIOperations& operator=(const UIOperations&) = delete;

    // ---- Telling the user something (texts already localised, shown as plain text)
    // An OK-only error sheet on the main chat window, or on `window` with the answer to `handler`.
    void showErrorTipSheetModalForChatWindow(const QString& text);
    void showErrorTipSheetModalForWindow(const QString& text, QWidget* window,
                                         std::function<void(int)> handler = {});
    // An application-modal alert with a title and a text over the main chat window (any thread).
    void showCommonForAlertSomeTips(const QString& title, const QString& text);
    // A text toast centred over the main window that closes itself after 1.5 s (any thread); a
    // new toast closes the shown one at once and keeps its own full time.
    void ShowMainWindowToast(const QString& text);
    static constexpr int kToastMs = 1500;
    // The custom-emoticon tips: the failure tip (272 x 30, top left 280 right of and 358 above
    // the bottom left of the view's frame) and the "saved" tip (34 x 14, its bottom left at the
    // view's bottom left less reWidth and reHeight). Each show closes the tip 1 s later.
    void addFailTipPopover(const QString& text);
    void showFailTipAddEmotion(QWidget* view);
    void addTipPopover();
    void showTipAddEmotion(QWidget* view, float reHeight, float reWidth);
    std::shared_ptr<ArrowPopover> mainWindowTipToast;
    std::shared_ptr<ArrowPopover> tipPopover;
    std::shared_ptr<ArrowPopover> tipFailPopover;
    // Adds the picture to the user's custom emoticons and shows it in the emoticon picker's
    // page (an earlier entry of the same picture leaves the page first). The new entry, or none
    // when nothing was added: the "saved" tip is for an entry only.
    std::optional<nlohmann::json> handleAddEmotionFile(const std::string& path);

    // ---- Operations that ask first
    // The confirmation alert over the main chat window: "Note", OK and Cancel; the answer's code.
    int confirmOperation(const QString& informative);
    // Leaving a discussion group; disbanding a group (a failure shows the text for its server
    // code); unfollowing a service account (a failure shows its sheet).
    void onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic);
    // Renames the discussion group; its current name sends nothing.
    void updateTopicName(const QString& name, const std::shared_ptr<ZuBMTopic>& topic);
    void disbandGroup(const std::shared_ptr<ZuBMGroup>& group);
    void deletePubNo(const std::shared_ptr<ZuBMPublicAccount>& account);
    // The sheet for a failed group operation: 451, 500, or any other code.
    void processCommonExceptionCode(int64_t code);

    // ---- The discussion-group window with its people
    // Creating one with the people given (the user fixed, a chat's peer chosen), adding people
    // to one (its current members fixed, fetched first; without them the window does not open),
    // or either with the entries given. One window at a time; a new one replaces the open one.
    void CreateDiscussGroup(std::vector<std::shared_ptr<DicussionMemberContext>> entries);
    void createDiscussGroupWithPeer(const std::shared_ptr<ZuBMBaseCharacter>& peer);
    void addTopicMember(const std::shared_ptr<ZuBMTopic>& topic);
    void showTopicAddMemberView(const std::shared_ptr<ZuBMTopic>& topic,
                                std::vector<std::shared_ptr<DicussionMemberContext>> entries);
    // The rename sheet on `parent` with the discussion group's name; OK renames it.
    void modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent);

    // ---- Leaving a group, a service account's messages, deleting a friend
    // Asks, then leaves the group behind the server's code challenge: a challenge that comes
    // with its code leaves at once, otherwise the code sheet asks; a wrong code (410) asks again
    // with a fresh challenge, marked invalid.
    void showQuitGroupAlert(const std::shared_ptr<ZuBMGroup>& group);
    void quitGroup(const std::shared_ptr<ZuBMGroup>& group, bool isError);
    void doQuitGroup(const std::shared_ptr<ZuBMGroup>& group,
                     const std::shared_ptr<ZUIMSSecurityResult>& security);
    // Switches the account's messages between received (1) and blocked (3); offline, `result`
    // gets error 210 at once. `result` runs on the thread the core answers on.
    void setPubScheme(
        const std::shared_ptr<ZuBMPublicAccount>& account,
        std::function<void(std::optional<int64_t>, std::shared_ptr<const Error>)> result);
    // The code sheet the server asked for before a friend is deleted (any thread); `callback`
    // gets the typed code, which is also stored in `security`.
    void onDeleteFriendVerificationRequired(const std::shared_ptr<ZUIMSSecurityResult>& security,
                                            std::function<void(const QString&)> callback);

    // ---- The code and user-name sheets
    // The picture-code sheet on `host` for the challenge key: one at a time, a new one closes
    // the shown one without calling its `done`; `done` gets the code the user confirmed.
    void showVerifyCodeWindow(const QString& title, const QString& key, QWidget* host, bool invalid,
                              std::function<void(const QString&)> done);
    // The user-name sheet (one for the whole run, so it remembers the last account it had).
    void showFillUserNameWindow(const QString& account, int64_t code, QWidget* host,
                                std::function<void(const QString&)> done);
    // Both sheets as the sign-in window, the chat window and the profile windows ask for them.
    std::shared_ptr<ISignInSheets> sheets() const;
    // The picture-code sheet on show, or null.
    QWidget* verifyCodeController() const;

    // ---- Mail to a group's staff
    bool isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>& group) const;
    bool isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>& topic) const;
    void sendMailsForGroup(int64_t groupId);
    void sendMailsForTopic(int64_t topicId);
    // Puts the staff's addresses on the clipboard and, for 1 to 100 of them, opens the mail
    // client; answers the number of addresses, or -1 when nobody is staff.
    static constexpr int kMaxMailRecipients = 100;
    int32_t writeStaffMailToPasteboardAndClient(const std::vector<nlohmann::json>& records,
                                                int64_t id, bool isGroup);

  private:
    // Runs `work` on the main thread while the operations live.
    void onMain(std::function<void(UIOperations&)> work);
    QWidget* mainChatWindow() const;

    std::shared_ptr<AppWindows> windows_;
    std::shared_ptr<SignInSheets> sheets_;
};

}  // namespace quenda::app
