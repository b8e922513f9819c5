// The login family: the account check ("security" "verify"), the login, and the server's
// kick-out notice. The logout is only recorded.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "core/engine/BaseResponse.h"
#include "peer/LoginAnswers.h"
#include "peer/MessageAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

// How many login answers went out since the script was set: picks the scripted code.
struct LoginAnswerCount {
    // Grows by one for each login that is not ignored, and goes back to zero when a new script is
    // set.
    size_t answered = 0;
};

// The account attribute of the login body's user element ("" when there is none).
std::string accountOf(const std::string& body) {
    // A plain text search, not XML parsing: account="ann" gives ann, entities stay undecoded, and
    // a value without its closing quote counts as no account.
    const std::string key = "account=\"";
    const size_t at = body.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + key.size();
    const size_t end = body.find('"', start);
    return end == std::string::npos ? "" : body.substr(start, end - start);
}

// A created account's id: from the name, so that a restarted peer gives the same account the
// same id; the next free one when another account holds it.
std::string createdImid(const std::map<std::string, std::string>& accounts,
                        const std::string& account) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const unsigned char c : account) {
        // The 32-bit product is meant to wrap. Reading the name as unsigned bytes keeps the hash
        // the same whether or not char is signed.
        hash = (hash ^ c) * 16777619u;
    }
    constexpr int64_t kFirst = 20000;
    constexpr int64_t kRange = 70000;
    for (int64_t step = 0; step < kRange; ++step) {
        // Ids run from 20000 to 89999, and the sum is 64-bit, so adding the step cannot wrap. A
        // hash of 139999 gives 89999; if that is taken, the next step gives 140000 % 70000 = 0, so
        // 20000.
        const std::string id = std::to_string(kFirst + (hash + step) % kRange);
        const bool taken = std::any_of(accounts.begin(), accounts.end(),
                                       [&id](const auto& entry) { return entry.second == id; });
        if (!taken)
            return id;
    }
    // Reached only when all 70000 ids are held; the login answer turns the empty id into a 401.
    return {};
}

// The empty check comes first because front() and back() need a character. Spaces inside a name
// are accepted, only those at its ends are not.
bool creatable(const std::string& account) {
    return !account.empty() && !std::isspace(static_cast<unsigned char>(account.front())) &&
           !std::isspace(static_cast<unsigned char>(account.back()));
}

// Hands out a copy, so one answer is built from a single state of the script. Accounts created
// later do not show up in that copy.
PeerLoginScript scriptOf(WirePeer& peer) {
    return peer.withFamily<PeerLoginScript>([](const PeerLoginScript& script) { return script; });
}

void answerVerify(WirePeer& peer, const PeerRequest& request) {
    const PeerLoginScript script = scriptOf(peer);
    if (script.ignoreVerify) {
        return;
    }
    std::string body = "<verify" + xmlAttribute("v_url", "http://127.0.0.1/vcode") +
                       xmlAttribute("v_time", "60") + xmlAttribute("v_period", "300");
    // The token is handed out only when no verification code is needed; otherwise the attribute is
    // left out altogether.
    if (!script.needVerifyCode) {
        body += xmlAttribute("v_code", "issued-token");
    }
    body += " />";
    request.reply(textPacket(
        "security 2.0 A " + request.sequence,
        {{"code", std::to_string(script.verifyCode)}, {"method", "verify"}, {"lid_type", "0"}},
        body));
}

// Settles the code in steps, each overriding the one before: the scripted code, then the
// verification code check, then the account check. Only a final 200 signs the connection in, but
// the answer body is built either way and carries the id and krsid even for a refusal.
void answerLogin(WirePeer& peer, const PeerRequest& request) {
    const PeerLoginScript script = scriptOf(peer);
    if (script.ignoreLogin) {
        return;
    }
    // Counted after the ignore check, so an ignored login uses up no scripted code.
    const size_t answered =
        peer.withFamily<LoginAnswerCount>([](LoginAnswerCount& count) { return count.answered++; });
    int32_t code = 200;
    if (!script.loginCodes.empty()) {
        // The last code repeats: with 500 and 200 scripted, the first login gets 500 and every
        // later one 200.
        code = script.loginCodes[std::min(answered, script.loginCodes.size() - 1)];
    }
    // A mismatch replaces even a scripted refusal, and the login has still used up its place in
    // the list.
    if (!script.expectedVerifyCode.empty() &&
        request.header.getHeadValue("v_code") != script.expectedVerifyCode) {
        code = script.wrongCodeAnswer;
    }
    std::string imid = script.imid;
    const std::string account = accountOf(std::string(request.bytes.begin(), request.bytes.end()));
    if (auto it = script.accounts.find(account); it != script.accounts.end()) {
        imid = it->second;
    } else if (script.unknownAccounts == PeerLoginScript::UnknownAccount::Create &&
               creatable(account)) {
        // Works on the held script, not the copy, and looks the name up again, since another login
        // may have created the account after the copy was taken. The account is made even when the
        // code already refuses this login.
        imid = peer.withFamily<PeerLoginScript>([&account](PeerLoginScript& held) {
            if (auto at = held.accounts.find(account); at != held.accounts.end())
                return at->second;
            std::string made = createdImid(held.accounts, account);
            held.accounts.emplace(account, made);
            return made;
        });
        if (imid.empty())
            code = 401;
    } else if (script.unknownAccounts != PeerLoginScript::UnknownAccount::SignInAsDefault) {
        code = 401;  // never somebody else
    }
    std::string krsid = script.krsid;
    if (code == 200 && request.signIn) {
        const int64_t uid = std::strtoll(imid.c_str(), nullptr, 10);
        request.signIn(uid);
        rememberPeerConnection(peer, uid, request);
        if (!account.empty()) {
            // A name already recorded for this id stays, so a second account with the same id does
            // not rename it.
            peer.withFamily<SocialState>([&](SocialState& s) {
                s.accountNames.try_emplace(uid, account);
                return 0;
            });
        }
        // The suffix must be added before the passport is remembered and the body is built, so
        // that both carry the same value.
        if (script.krsidPerSignIn) {
            krsid += "-" + newSessionId();
        }
        rememberPeerPassport(peer, krsid, uid);
    }
    std::string body;
    // A scripted body replaces the whole element, but the sign-in above has taken place all the
    // same.
    if (script.loginBody) {
        body = *script.loginBody;
    } else {
        body = "<login" + xmlAttribute("imid", imid) +
               xmlAttribute("server_time", script.serverTime.empty()
                                                   ? std::to_string(std::time(nullptr))
                                                   : script.serverTime) + xmlAttribute("firstuse", "1") +
               xmlAttribute("visible_ip", "0") + xmlAttribute("korvaer", "0") +
               xmlAttribute("korvaer_info", "0") + xmlAttribute("krsid", krsid) +
               xmlAttribute("ptoken", script.ptoken) + xmlAttribute("stoken", script.stoken) +
               xmlAttribute("sessionid", newSessionId());
        if (code == 404) {
            body += xmlAttribute("fail_hint", script.failHint) +
                    xmlAttribute("hint_url", script.hintUrl);
        }
        body += " />";
    }
    std::vector<std::string> texts = {
        textPacket("login 4.9 A " + request.sequence,
                   {{"code", std::to_string(code)}, {"method", "login"}}, body)};
    // The scripted packets follow the login answer in the same call, so the answer stays first.
    texts.insert(texts.end(), script.withLoginAnswer.begin(), script.withLoginAnswer.end());
    request.replyTogether(texts);
}

}  // namespace

std::string peerAccountMail(const std::string& account) {
    return account + "@quenda.test";
}

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The first account of the script that `match` accepts.
template <class Match>
std::optional<PeerAccount> findAccount(WirePeer& peer, Match match) {
    return peer.withFamily<PeerLoginScript>(
        [&](const PeerLoginScript& script) -> std::optional<PeerAccount> {
            // Goes through the accounts in name order, so when ann and bob share an id, a lookup
            // by id finds ann.
            for (const auto& [name, id] : script.accounts) {
                PeerAccount account{name, std::strtoll(id.c_str(), nullptr, 10)};
                // An id that is not a number parses as 0, and such an account is passed over.
                if (account.imid > 0 && match(account))
                    return account;
            }
            return std::nullopt;
        });
}

}  // namespace

std::optional<PeerAccount> peerAccountById(WirePeer& peer, int64_t imid) {
    return findAccount(peer, [imid](const PeerAccount& a) { return a.imid == imid; });
}

std::optional<PeerAccount> peerAccountByName(WirePeer& peer, const std::string& name) {
    return findAccount(peer, [&name](const PeerAccount& a) { return a.name == name; });
}

std::optional<PeerAccount> peerAccountByMail(WirePeer& peer, const std::string& mail) {
    const std::string wanted = lowered(mail);
    return findAccount(
        peer, [&wanted](const PeerAccount& a) { return lowered(peerAccountMail(a.name)) == wanted; });
}

std::map<std::string, std::string> peerAccountRecord(const PeerAccount& account) {
    return {{"korvaid", account.name},
            {"nickname", account.name},
            {"email", peerAccountMail(account.name)}};
}

// Gives code outside this file a way to the verify answer, which is itself local to it.
void answerLoginVerify(WirePeer& peer, const PeerRequest& request) {
    answerVerify(peer, request);
}

void registerLoginAnswers(PeerAnswerMap& map) {
    addPeerAnswer(map, "security", "verify", answerVerify);
    addPeerAnswer(map, "login", "login", answerLogin);
}

// Replaces the accounts too, so those created by earlier logins are gone unless the new script
// lists them. Resetting the count makes the next login take the first scripted code.
void WirePeer::setLoginScript(PeerLoginScript script) {
    withFamily<PeerLoginScript>([&](PeerLoginScript& held) { held = std::move(script); });
    withFamily<LoginAnswerCount>([](LoginAnswerCount& count) { count.answered = 0; });
}

// A push rather than a reply, so it takes its number from the peer's own push sequence instead of
// a request's.
bool WirePeer::kickOut(const std::string& reason, const std::string& fromPlat,
                       const std::string& clearAcc) {
    return sendText(
        textPacket("login 1.0 N " + std::to_string(nextPushSequence()), {{"method", "kickout"},
                                                                         {"reason", reason},
                                                                         {"from_plat", fromPlat},
                                                                         {"clear_acc", clearAcc}}));
}

}  // namespace quenda::peer
