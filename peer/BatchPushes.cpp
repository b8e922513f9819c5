// Batched notifications: several envelopes pushed in one "user" "batch_notify" packet.
#include "core/engine/WireFrame.h"
#include "peer/PeerFamily.h"
#include "peer/WirePeer.h"

namespace quenda::peer {

// Each envelope is preceded by its size as four little-endian bytes: "ab" and "cde" give 4 + 2 + 4
// + 3 = 13 bytes.
bool WirePeer::pushBatchNotify(const std::vector<std::string>& envelopes,
                               const std::string& trailing, int64_t declaredLength) {
    std::string body;
    for (const std::string& envelope : envelopes) {
        uint8_t length[4];
        engine::putLE32(length, static_cast<uint32_t>(envelope.size()));
        body.append(reinterpret_cast<const char*>(length), 4);
        body += envelope;
    }
    // Appended without a length prefix, unlike the envelopes.
    body += trailing;
    // A negative declaredLength means the real body size, trailing bytes included; zero or more is
    // sent as given, even when it differs from the body.
    const int64_t declared =
        declaredLength >= 0 ? declaredLength : static_cast<int64_t>(body.size());
    return sendText("user 1.0 N " + std::to_string(nextPushSequence()) +
                    "\r\nmethod:batch_notify\r\ncontent-type:binary\r\ncontent-length:" +
                    std::to_string(declared) + "\r\n\r\n" + body);
}

}  // namespace quenda::peer
