// quenda-chat: a headless client of one user, for end-to-end tests and scripts/run. It signs in
// to a wire peer on 127.0.0.1, takes in its offline messages and then follows commands read
// from standard input, one a line, writing what happens to standard output, one event a line:
//
//   send <uid> <text>           -> status <client id> <status> ... then sent <s_basemsgid>
//                                  <s_msgid2> <text> or failed <code> <text> (a text the store
//                                  could not keep is not sent: unstored <client id> <reason>
//                                  comes before its failed line), or in-flight <client id>
//                                  <text> for a text that went out and had no answer when the
//                                  client quit (no failure: its row stays in flight and the
//                                  next sign-in sends it again)
//   group <gid> <uid> <text>    -> as send, to the group; a uid other than 0 is mentioned first
//   topic <tid> <text>          -> as send, to the discussion group
//   open <uid>                  -> opened <uid> (the chat's window delegate prints "new <text>")
//   read <uid>                  -> read <error code, 0 on success>
//   unread <uid> [chat type]    -> unread <uid> <count> (chat types as list writes them; 2, a
//                                  person, when left out)
//   last <uid> [chat type]      -> last <uid> <recalled|shown|none> <unread> (the chat's row:
//                                  its last line recalled or not, and its unread count)
//   list                        -> list <chat type>:<id>:<unread> ... (the recent list in order)
//   rows <uid> [chat type]      -> row <s_basemsgid> <s_msgid2> <status> <recalled> <text> ...
//                                  then end
//   recall <uid> <sbase> <id2>  -> recalled <error code, 0 on success>
//   person <uid>                -> person <uid> <nickname> (asked of the server now)
//   befriend <uid> <note>       -> asked <uid> <answer code> (a friend request)
//   agree <uid>                 -> agreed <uid> <answer code> (agrees to the uid's request)
//   nickname <text>             -> nickname <answer code> (saves the user's own nickname)
//   newgroup <name> <uid>...    -> newgroup <gid> <create code> <add code> (creates a group
//                                  with those members; the name is one word)
//   addmember <gid> <uid>...    -> addmember <gid> <answer code> (adds them to the group)
//   leavegroup <gid>            -> leavegroup <gid> <answer code> (leaves the group)
//   request <family> <version> <method> [<name>=<value>]... [-- <body>]
//                               -> answer <family> <method> <code> <body> (a request written
//                                  as given: the version as the modules pass it, 1 or 0x10003,
//                                  headers and body; the answer's body on one line)
//   refuse-writes               -> refusing (with --refusable-store: every write to the
//                                  user's store fails as on a full disk from now on)
//   allow-writes                -> allowing (ends refuse-writes)
//   quit                        -> bye, and the process ends
//
// and on its own: signed-in <uid>, ready, received <from> <s_basemsgid> <text> (followed by
// content <from> <class> <fileID> <type> for each picture, custom emoticon or file of the
// message, content <from> ZuBMMessageContentFace <nodeID> <name> for each built-in emoticon and
// content <from> ZuBMMessageContentGroupAt <imid> <type> for each mention),
// readack <chat id> <s_msgid2>, recall <chat id> <s_basemsgid>, friendrequest <from> <note>,
// notice <family> <method> ... for each group and discussion-group notice (a join request adds
// <gid> <applicant> <req_seq_id>, a join answer <gid> <applicant> <manager> <auto> <agree>),
// reconnected after the connection came back and what came meanwhile was fetched,
// store-refused <code> <reason> once when the store takes no writes (a full disk), and
// store-writes when it takes them again.
//
// Usage: quenda-chat --port P --key BASE64 --account NAME [--home DIR] [--refusable-store]
// --refusable-store is a test aid: the store's file layer is wrapped before the store opens so
// that refuse-writes can make it refuse writes as a full disk does (SQLITE_FULL).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/message/ZuBMChatContext.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/messaging/ZuBMMsgSendManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/ChatClientPeople.h"
#include "peer/LocalClient.h"
#include "tests/support/StoreWriteRefusal.h"

namespace {

using namespace quenda;

std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// One line of text: line breaks would split the event.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string textOf(const ZuBMMessagePtr& message) {
    std::string text;
    for (const auto& content : message->contents()) {
        if (content) {
            text += content->searchText();
        }
    }
    return oneLine(text);
}

class Printer : public IMessageListener, public ZuBMChatContextDelegate {
  public:
    void onMessageReceived(const ZuBMMessagePtr& message, const std::string& source) override {
        if (source == ZuBMMessageService::kSourceSend) {
            return;
        }
        const int64_t from = message->addresser() ? message->addresser()->uid() : 0;
        say("received " + std::to_string(from) + " " + std::to_string(message->s_basemsgid()) +
            " " + textOf(message));
        for (const auto& content : message->contents()) {
            if (auto file = std::dynamic_pointer_cast<ZuBMMessageContentFile>(content)) {
                say("content " + std::to_string(from) + " " + content->className() + " " +
                    file->fileID + " " + file->type);
            } else if (auto face = std::dynamic_pointer_cast<ZuBMMessageContentFace>(content)) {
                say("content " + std::to_string(from) + " " + content->className() + " " +
                    face->nodeID + " " + face->name);
            } else if (auto at = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(content)) {
                say("content " + std::to_string(from) + " " + content->className() + " " +
                    std::to_string(at->imid) + " " + std::to_string(at->type));
            }
        }
    }
    void onReadAck(ChatKey chat, uint64_t, uint64_t sMsgid2) override {
        say("readack " + std::to_string(chat.id()) + " " + std::to_string(sMsgid2));
    }
    void onRecall(ChatKey chat, uint64_t sBasemsgid, uint64_t) override {
        say("recall " + std::to_string(chat.id()) + " " + std::to_string(sBasemsgid));
    }
    void onStoreWritesRefused(const ErrorPtr& reason) override {
        say("store-refused " + std::to_string(reason ? reason->code : 0) + " " +
            oneLine(reason ? reason->description : std::string()));
    }
    void onStoreWritesBack() override { say("store-writes"); }
    bool onNewMessageReceived(const ZuBMMessagePtr& message, int64_t, const std::string&) override {
        say("new " + textOf(message));
        return true;
    }
    void onMessageChangedWithMessage(const ZuBMMessagePtr& message,
                                     const MessageChange& change) override {
        say("status " + std::to_string(message->c_basemsgid()) + " " +
            std::to_string(change.status));
    }
    void onMessageSyncFinish(bool, const std::shared_ptr<ZuBMChatContext>&, const ZuBMMessagePtr&,
                             const MessagePage&, int64_t, Completion<MessagePage> result) override {
        if (result) {
            result(MessagePage{}, nullptr);
        }
    }
};

std::shared_ptr<ZuBMBaseCharacter> person(int64_t uid) {
    auto character = std::make_shared<ZuBMBaseCharacter>();
    character->setUid(uid);
    character->setType(ZuBMCharacterType::Person);
    return character;
}

int64_t codeOf(const ErrorPtr& error) {
    return error ? (error->code == 0 ? -1 : error->code) : 0;
}

std::string argument(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name) {
            return argv[i + 1];
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string port = argument(argc, argv, "--port");
    const std::string key = argument(argc, argv, "--key");
    const std::string account = argument(argc, argv, "--account");
    // A relative home is taken from the working folder (the data folders must be absolute).
    std::string home = argument(argc, argv, "--home");
    if (!home.empty()) {
        std::error_code failed;
        const auto absolute = std::filesystem::absolute(home, failed);
        if (failed) {
            std::fprintf(stderr, "quenda-chat: no such home folder: %s\n", home.c_str());
            return 2;
        }
        home = absolute.lexically_normal().string();
    }
    if (port.empty() || key.empty() || account.empty()) {
        std::fprintf(stderr,
                     "usage: quenda-chat --port P --key BASE64 --account NAME [--home DIR] "
                     "[--refusable-store]\n");
        return 2;
    }
    // The wrapper goes in before any store connection opens: those opened earlier bypass it.
    const bool refusable =
        std::find(argv + 1, argv + argc, std::string("--refusable-store")) != argv + argc;
    if (refusable && !test::StoreWriteRefusal::install()) {
        std::fprintf(stderr, "quenda-chat: the store's file layer cannot be wrapped\n");
        return 2;
    }
    if (!home.empty()) {
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    }

    auto client = ZUIMSClient::create();
    client->setConfig(peer::localClientConfig(
        static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10)), key));
    if (const int64_t code = peer::signInAndWait(*client, account); code != 200) {
        say("signin-failed " + std::to_string(code));
        return 1;
    }
    const int64_t uid = client->getCurrentUserID();
    say("signed-in " + std::to_string(uid));

    auto session = std::make_unique<HeadlessMessagingSession>(client, uid);
    const auto& service = session->service;
    const auto& conversations = session->conversations;
    const auto& porch = session->porch;
    auto printer = std::make_shared<Printer>();
    service->addMessageListener(printer);
    const auto watcher = peer::friendRequestWatcher(service, say);
    client->setObserver(watcher);

    // The code of this device for the user, kept in the user's store as the application keeps it.
    const std::string deviceCode = ZuBMConfigManager(porch).deviceCode(uid);
    auto ready = [service, client, deviceCode](bool first) {
        // Ready as the application's session says it after every sign-in, with the same request:
        // online, so that the server tells the user's friends.
        client->userModule().userLoginReadyWithParam(
            clientLoginReady(1, deviceCode),
            ZUIMSUserModule::AckResult([](std::shared_ptr<ZUIMSResponseObject>, ErrorPtr) {}));
        service->prepareLoginReady(Completion<void>([first](ErrorPtr error) {
            if (error) {
                say("ready-failed " + std::to_string(codeOf(error)));
            } else {
                say(first ? "ready" : "reconnected");
            }
        }));
    };
    // A connection the engine re-establishes by itself: what came meanwhile is fetched again.
    client->setUserStateChangeBlock([ready](const ZuIMSUserStateChange& change) {
        if (change.state == 1) {
            ready(false);
        }
    });
    ready(true);

    std::map<int64_t, std::shared_ptr<ZuBMChatContext>> chats;
    auto chatWith = [&](int64_t peer, ZuBMCharacterType type = ZuBMCharacterType::Person) {
        auto& chat = chats[peer];
        if (!chat) {
            auto who = person(peer);
            who->setType(type);
            chat = service->getChatContextByCharacter(who);
            chat->setDelegate(printer);
            chat->start(false, Completion<void>([](ErrorPtr) {}));
        }
        return chat;
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        int64_t peer = 0;
        in >> command >> peer;
        // The chat type that follows the id of unread and rows.
        auto chatType = [&in] {
            int32_t type = 0;
            return in >> type ? static_cast<ZUBMChatType>(type) : ZUBMChatType::Person;
        };
        if (command == "send" || command == "group" || command == "topic") {
            int64_t mentioned = 0;
            if (command == "group")
                in >> mentioned;
            std::string text;
            std::getline(in >> std::ws, text);
            std::vector<ZuBMMessageContentPtr> contents;
            if (mentioned != 0) {
                auto at = std::make_shared<ZuBMMessageContentGroupAt>();
                at->imid = mentioned;
                at->type = 2;
                at->username = std::to_string(mentioned);
                contents.push_back(at);
            }
            auto content = std::make_shared<ZuBMMessageContentText>();
            content->text = text;
            contents.push_back(content);
            const auto type = command == "group"   ? ZuBMCharacterType::Group
                              : command == "topic" ? ZuBMCharacterType::Topic
                                                   : ZuBMCharacterType::Person;
            chatWith(peer, type)->sendMessage(contents, [](ZuBMMessagePtr part, MessageId, ErrorPtr e) {
                const std::string text = part ? textOf(part) : std::string();
                if (e && e->code == ZuBMMessageService::kNotStoredCode && part) {
                    // Not stored, so not sent: the text's id and why.
                    say("unstored " + std::to_string(part->c_basemsgid()) + " " +
                        oneLine(e->description));
                }
                if (ZuBMMsgSendManager::isUndecided(e)) {
                    say("in-flight " + std::to_string(part ? part->c_basemsgid() : 0) + " " +
                        text);
                } else if (e) {
                    say("failed " + std::to_string(codeOf(e)) + " " + text);
                } else {
                    say("sent " + std::to_string(part->s_basemsgid()) + " " +
                        std::to_string(part->s_msgid2()) + " " + text);
                }
            });
        } else if (command == "open") {
            chatWith(peer);
            say("opened " + std::to_string(peer));
        } else if (command == "read") {
            conversations->syncReadAckCharacter(person(peer), Completion<void>([](ErrorPtr e) {
                                                    say("read " + std::to_string(codeOf(e)));
                                                }));
        } else if (command == "unread") {
            auto c = conversations->conversationOf(ChatKey{chatType(), peer});
            say("unread " + std::to_string(peer) + " " + std::to_string(c ? c->unReadCount() : 0));
        } else if (command == "last") {
            // The chat's row: whether its last line is recalled, and its unread count.
            auto c = conversations->conversationOf(ChatKey{chatType(), peer});
            auto last = c ? std::dynamic_pointer_cast<ZuBMMessage>(c->lastMessage()) : nullptr;
            say("last " + std::to_string(peer) + " " +
                (last ? (last->isCancel() ? "recalled" : "shown") : "none") + " " +
                std::to_string(c ? c->unReadCount() : 0));
        } else if (command == "list") {
            std::string out = "list";
            for (const auto& c : conversations->getRecentConversation(50)) {
                out += " " + std::to_string(static_cast<int32_t>(c->chatType())) + ":" +
                       std::to_string(c->characterId()) + ":" + std::to_string(c->unReadCount());
            }
            say(out);
        } else if (command == "rows") {
            auto rows = MessageDAO(*porch).getLocalMessageList(chatType(), peer, 0, 100000, true);
            if (rows.ok() && *rows) {
                for (const auto& r : **rows) {
                    say("row " + std::to_string(r.s_basemsgid) + " " + std::to_string(r.s_msgid2) +
                        " " + std::to_string(r.status) + " " + std::to_string(r.reserveInt64) +
                        " " + oneLine(r.msgText.value_or("")));
                }
            }
            say("end");
        } else if (command == "recall") {
            uint64_t sbase = 0, id2 = 0;
            in >> sbase >> id2;
            service->recallMessage(
                ChatKey{ZUBMChatType::Person, peer}, MessageId(sbase), ServerMessageId(id2),
                Completion<void>([](ErrorPtr e) { say("recalled " + std::to_string(codeOf(e))); }));
        } else if (command == "person") {
            peer::queryPerson(*client, peer, say);
        } else if (command == "befriend") {
            std::string note;
            std::getline(in >> std::ws, note);
            peer::askAsFriend(*client, peer, note, say);
        } else if (command == "newgroup") {
            // "newgroup <name> <uid>...": the name is one word (read again: it is no id).
            std::istringstream args(line.substr(command.size()));
            std::string name;
            std::vector<int64_t> members;
            args >> name;
            for (int64_t member = 0; args >> member;)
                members.push_back(member);
            peer::createGroup(*client, name, members, say);
        } else if (command == "addmember") {
            std::vector<int64_t> members;
            for (int64_t member = 0; in >> member;)
                members.push_back(member);
            peer::addGroupMembers(*client, peer, members, say);
        } else if (command == "leavegroup") {
            peer::leaveGroup(*client, peer, say);
        } else if (command == "request") {
            // The words after the command (the id read above is none here).
            std::istringstream words(line.substr(command.size()));
            std::string family;
            std::string version;
            std::string method;
            words >> family >> version >> method;
            std::vector<std::pair<std::string, std::string>> headers;
            std::string body;
            for (std::string word; words >> word;) {
                if (word == "--") {
                    std::getline(words >> std::ws, body);
                    break;
                }
                const size_t equals = word.find('=');
                if (equals != std::string::npos)
                    headers.emplace_back(word.substr(0, equals), word.substr(equals + 1));
            }
            peer::sendRequest(*client, family,
                              static_cast<uint32_t>(std::strtoul(version.c_str(), nullptr, 0)),
                              method, headers, body, say);
        } else if (command == "nickname") {
            // The rest of the line (no id comes first).
            peer::saveNickname(*client, line.substr(line.find(' ') + 1), say);
        } else if (command == "agree") {
            peer::agreeAsFriend(*client, peer, say);
        } else if (command == "refuse-writes" && refusable) {
            test::StoreWriteRefusal::refuse(porch->databasePool()->DBPath());
            say("refusing");
        } else if (command == "allow-writes" && refusable) {
            test::StoreWriteRefusal::allow();
            say("allowing");
        } else if (command == "quit") {
            break;
        }
    }
    // Signing out ends the process.
    client->setUserStateChangeBlock(nullptr);
    chats.clear();
    session.reset();
    client->shutdown();
    say("bye");
    return 0;
}
