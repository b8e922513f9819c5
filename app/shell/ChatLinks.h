#pragma once

#include <QString>
#include <memory>
#include <string>

namespace quenda {
class ResourceHost;
}

namespace quenda::app {

class ChatManager;

// Links of the application's own scheme that open a chat: "korva://message?id=<account>" opens
// the chat with that person (looked up in the cache, else found on the server),
// "korva://message?appid=<id>" follows that app's service account, once the user agrees, and
// opens its chat. The scheme is matched in any case, the host exactly. A link that came while
// nobody was signed in waits in the defaults and opens once the recent chats have loaded after
// the sign-in.
class ChatLinks : public std::enable_shared_from_this<ChatLinks> {
  public:
    static constexpr const char* kPendingLinkKey = "ZuWebUrlRequest";

    explicit ChatLinks(std::weak_ptr<ChatManager> chats);
    ~ChatLinks();

    // The host part of a link of the scheme (the text after "korva://" up to "/" or "?"), or
    // empty when the text holds no such link.
    static QString linkHost(const QString& link);
    void decodeWebUrlReqeustMessage(const std::string& link);
    // Binds the conversation manager's load of the recent chats (after the core is loaded).
    void bindRecentConversationLoad();
    // Opens the link that waited for the sign-in, once.
    void onRecentConversationDidLoad();

  private:
    void openPerson(const std::string& account);
    void followApp(const std::string& appId);

    std::weak_ptr<ChatManager> chats_;
    std::shared_ptr<ResourceHost> host_;
};

}  // namespace quenda::app
