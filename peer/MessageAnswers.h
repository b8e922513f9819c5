#pragma once

// The message family of the wire peer as a small server: it routes a person message from one
// signed-in user to every connection of the other, keeps it for a user who is not connected
// and serves it through the offline query, keeps read positions and recalls, and answers the
// history queries. Its state lives in an SQLite file, so a restarted peer loses nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peer/PeerMessageSearch.h"

namespace quenda::peer {

class WirePeer;
struct PeerRequest;

struct MessageServerSettings {
    // False: message requests are read and never answered (nothing is stored or routed).
    bool answerMessages = true;
    // Messages per page of the offline query; every page but the last is answered with 210.
    size_t offlinePageSize = 200;
    // How long after sending a message its sender may still recall it: two minutes, as the
    // client's own limit says.
    int64_t recallLimitSeconds = 120;
    // True: the offline query answers as a careless server would, with its page, "more pages
    // follow" (210) and the last id of what it read (the very id it was asked from once nothing
    // is left) with a time one past the one asked from, forgetting nothing: from the page past
    // the last text on, its mark keeps its id and moves its time, for ever.
    bool repeatOfflineMark = false;
    // True: the offline query answers every request with an empty page, "more pages follow"
    // (210), and a mark one past the one it was asked from in both id and time, for ever.
    bool creepOfflineMark = false;
};

// A message as the server keeps it.
struct StoredPeerMessage {
    int64_t s_msgid2 = 0;
    int64_t s_basemsgid = 0;
    int32_t type = 0;  // wire chat type
    int64_t from = 0;
    int64_t to = 0;
    int64_t time = 0;  // milliseconds since 1970, as the sender stamped it
    int64_t basemsgid = 0;
    int64_t msgid = 0;
    int64_t subid = 0;
    int64_t nextsubid = 0;
    bool cancelled = false;
    int64_t received = 0;  // when the server took it, milliseconds since 1970 (its own clock)
    std::string body;
};

// Opens (creating when missing) the server's state file; false when it cannot be opened.
// Without a call the state is kept in memory for the peer's lifetime.
bool openMessageStore(WirePeer& peer, const std::string& path);
void setMessageServerSettings(WirePeer& peer, const MessageServerSettings& settings);
// The next message request taken is stored and routed at once, but its answer is handed to
// `hold` as a function that sends it (on the peer's thread, whenever it is called); only that
// one answer is held. For tests of answers that come late.
void holdNextMessageAnswer(WirePeer& peer, std::function<void(std::function<void()> send)> hold);
// Tells the server which ids are service accounts: a user's message in a service account's chat
// (type 7) goes only to one of them. Without it every such message is refused.
void setPeerServiceAccounts(WirePeer& peer, std::function<bool(int64_t)> isServiceAccount);
// Every message the server holds, in the order it took them.
std::vector<StoredPeerMessage> storedPeerMessages(WirePeer& peer);
// Moves the time the server took the message (by its s_msgid2) `seconds` into the past, as if
// it had been sent that long ago; false when the server holds no such message.
bool setPeerMessageBack(WirePeer& peer, int64_t s_msgid2, int64_t seconds);
// Stores a message from `from` to `to` as if `from` had sent it and pushes it to the open
// connections of `to` (or keeps it offline); answers its server ids. For benchmarks and tools.
// A group (type 2) or discussion-group (6) message goes to the members but `from`.
StoredPeerMessage injectPeerMessage(WirePeer& peer, int64_t from, int64_t to,
                                    const std::string& body, int32_t type = 1);
// The live notice of a stored message as the peer pushes it (for tests that place it somewhere
// of their own, such as right behind a login answer).
std::string peerNotifyPacket(WirePeer& peer, const StoredPeerMessage& message);
// Makes the connection of `request` a way to `uid` (the login answer calls it).
void rememberPeerConnection(WirePeer& peer, int64_t uid, const PeerRequest& request);
// The web passport token a sign-in handed to `uid` (the login answer calls it).
void rememberPeerPassport(WirePeer& peer, const std::string& krsid, int64_t uid);
// The user a passport token names: none when it is unknown or was handed to more than one user.
std::optional<int64_t> peerUserOfPassport(WirePeer& peer, const std::string& krsid);
// What the message search reads: the messages the server holds that the passport's user sent
// or received, recalled ones left out, each with its readable text and the chat as that user
// sees it. The peer must outlive the search service it is attached to.
PeerMessageSearch::Store peerMessageSearchStore(WirePeer& peer);
// The newest message `uid` reported read in a chat (its s_msgid2; 0 when none).
int64_t peerReadPosition(WirePeer& peer, int64_t uid, int32_t type, int64_t chatId);
// How many messages wait for `uid` to fetch them offline (neither fetched nor acknowledged).
int64_t peerPendingCount(WirePeer& peer, int64_t uid);
// How many requests of that method the message server was asked.
int peerRequestCount(WirePeer& peer, const std::string& method);
// Whether `uid` has an open connection the server knows.
bool peerUserOnline(WirePeer& peer, int64_t uid);
// Sends the text packet to every open connection the user signed in on but `except`; whether
// there was one.
bool sendToPeerUser(WirePeer& peer, int64_t uid, const std::string& text,
                    const void* except = nullptr);
// On the peer's thread: whether the user has an open connection it signed in on.
bool peerUserConnected(WirePeer& peer, int64_t uid);

}  // namespace quenda::peer
