#pragma once

// The rest of a populated account for trying the client by hand and for the left panel's tests:
// recent chats waiting at the server (messages from friends and in a group, some of the person
// chats pinned) and followed service accounts.
#include <cstdint>
#include <vector>

namespace quenda::peer {

class PeerPublicAccounts;
class WirePeer;
struct SeedResult;

struct SeededChats {
    std::vector<int64_t> persons;  // friends who wrote, oldest first
    std::vector<int64_t> pinned;   // the person chats pinned, in pin order
    std::vector<int64_t> groups;   // groups with a message from a member waiting, after the rest
};

// Messages to `owner` from the first `chats` seeded friends, then one from the first friend in
// each of the first `groupChats` seeded groups (kept offline until the members sign in), and
// the pin notices of the first `pinned` person chats, handed to the owner's connection when it
// next speaks.
SeededChats seedConversations(WirePeer& peer, int64_t owner, const SeedResult& seeded,
                              int chats = 6, int pinned = 2, int groupChats = 1);

// Followed service accounts with ids 9001, 9002, ...; their ids.
std::vector<int64_t> seedServiceAccounts(PeerPublicAccounts& accounts, int count = 2);

}  // namespace quenda::peer
