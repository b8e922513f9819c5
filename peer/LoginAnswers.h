#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peer/KeptMap.h"

namespace quenda::peer {

// How the peer answers the engine's own login traffic (text packets on channel 0): the
// account check ("security" "verify"), the login and the logout, and user queries.
struct PeerLoginScript {
    // The code of the verify answer; 441 means the account is in conflict.
    int32_t verifyCode = 200;
    // The verify answer carries no verification token: the client must ask the user for a
    // code and log in again with it.
    bool needVerifyCode = false;
    // When not empty, a login whose v_code header differs is answered with `wrongCodeAnswer`.
    std::string expectedVerifyCode;
    int32_t wrongCodeAnswer = 410;
    // The codes of successive login answers; the last one repeats. Empty: 200.
    std::vector<int32_t> loginCodes;
    std::string imid = "10001";
    // Accounts with ids of their own (account name -> imid).
    KeptMap<std::string, std::string> accounts;
    // The server time the login answer gives (seconds since 1970); empty: the peer's own clock.
    std::string serverTime;
    // What becomes of an account that `accounts` does not name: it signs in as `imid` (a test
    // with one user), it is refused as an unknown account (401), or it is created with an id
    // of its own, the same for the same name in every run of the peer. A name that is empty or
    // has spaces around it is never created.
    enum class UnknownAccount { SignInAsDefault, Refuse, Create };
    UnknownAccount unknownAccounts = UnknownAccount::SignInAsDefault;
    std::string krsid = "krsid-token";
    // Each successful sign-in gets a web passport of its own: `krsid`, a dash and a random part.
    // The peer's HTTP services tell users apart by it (a token handed to two users names nobody).
    bool krsidPerSignIn = false;
    std::string ptoken = "ptoken-value";
    std::string stoken = "stoken-value";
    std::string failHint;  // sent with 404
    std::string hintUrl;   // sent with 404
    // When set, the body of every login answer (to send malformed answers).
    std::optional<std::string> loginBody;
    // The key of the answer to a user query ("user" "query" R); empty sends no key.
    std::string userQueryKey = "k3y-0f-user-query";
    // Text packets sent right behind the login answer, in the same write (one TCP read).
    std::vector<std::string> withLoginAnswer;
    // Stay silent on these (the client's attempt then times out or waits).
    bool ignoreVerify = false;
    bool ignoreLogin = false;
};

struct PeerRequest;
class WirePeer;

// The accounts the sign-in knows (named in the script or created at a sign-in) as the rest of
// the peer sees them: a person record of their own, found by account name and by mail address.
struct PeerAccount {
    std::string name;
    int64_t imid = 0;
};
// The mail address the peer gives an account: the account name at "quenda.test".
std::string peerAccountMail(const std::string& account);
// The account of that id, of that name, or of that mail address (compared without regard to
// case), when the sign-in knows one.
std::optional<PeerAccount> peerAccountById(WirePeer& peer, int64_t imid);
std::optional<PeerAccount> peerAccountByName(WirePeer& peer, const std::string& name);
std::optional<PeerAccount> peerAccountByMail(WirePeer& peer, const std::string& mail);
// The attributes a record of the account has unless the peer was told others: its account
// name ("korvaid"), its nickname (the account name) and its mail address. (The person query
// adds the presence.)
std::map<std::string, std::string> peerAccountRecord(const PeerAccount& account);

// The account check's answer ("security" "verify"), for a family that answers other types.
void answerLoginVerify(WirePeer& peer, const PeerRequest& request);

}  // namespace quenda::peer
