/*
 * Prepares a client for a peer on the loopback address and signs it in. The encoded key text goes
 * into the JSON configuration, and the sign-in helper turns the client's asynchronous login into a
 * blocking call by waiting on a condition variable that the completion signals.
 */
#include "peer/LocalClient.h"

#include <condition_variable>
#include <mutex>

#include "core/engine/Base64Code.h"
#include "model/protocol/ZUIMSClient.h"

namespace quenda::peer {

std::string base64Der(const std::vector<uint8_t>& der) {
    engine::Base64Code coder;
    int32_t length = static_cast<int32_t>(der.size());
    const char* text = coder.Base64Encode(der.data(), length);
    std::string out = text != nullptr ? std::string(text, static_cast<size_t>(length)) : "";
    // The text ends up inside a JSON string, where a raw line break is not allowed.
    std::erase(out, '\n');
    return out;
}

// The key is inserted twice and unescaped, so it must hold no quotes or backslashes; base64 text
// has none.
std::string localClientConfig(uint16_t port, const std::string& rootKeyBase64) {
    return R"({"debug": {"fastlogin": 1, "enablepb": 1}, "host": {"host_name": ["127.0.0.1"],)"
           R"( "host_port": [)" +
           std::to_string(port) + R"(]}, "security": {"root_key0": ")" + rootKeyBase64 +
           R"(", "root_key6": ")" + rootKeyBase64 +
           R"("}, "retry_login": {"interval": [1, 1, 1, 1, 2]}, "client": {"imversion": "6.0",)"
           R"( "client_type": "pc", "pc_code": "pc-1", "platform": "linux"}})";
}

int64_t signInAndWait(ZUIMSClient& client, const std::string& account, std::chrono::seconds timeout,
                      std::string* krsid) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable changed;
        int64_t code = -1;
        std::string krsid;
        bool done = false;
    };
    // The completion holds its own reference, so an answer that comes after the timeout still
    // writes to live memory.
    auto answer = std::make_shared<Answer>();
    client.connectWithUsername(
        account, "secret", std::nullopt, 0, std::nullopt,
        Completion<ZuIMSLoginAnswer>([answer](ZuIMSLoginAnswer login, ErrorPtr e) {
            std::lock_guard lock(answer->mutex);
            answer->code = e ? e->code : 0;
            answer->krsid = login.info ? login.info->krsid : std::string();
            answer->done = true;
            answer->changed.notify_all();
        }));
    std::unique_lock lock(answer->mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious wakeups.
    answer->changed.wait_for(lock, timeout, [&] { return answer->done; });
    if (answer->done && krsid) {
        *krsid = answer->krsid;
    }
    return answer->done ? answer->code : -1;
}

}  // namespace quenda::peer
