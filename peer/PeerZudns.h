#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenda::peer {

// The server address list service ("/zudns/") of the test peer. It reads the form body
// "p=<base64>" ("%2B" for "+"), decrypts it (AES-128-ECB, zero-filled), checks the request's
// signature (MD5 of name, device, "1" and cli_time) and answers the reply text it is given,
// encrypted the same way; a bad signature is answered with code 400. Its own AES and MD5 (over
// OpenSSL), so a fault shared with the client's helpers cannot hide.
class PeerZudns {
  public:
    struct Reply {
        int httpStatus = 200;
        // The plain JSON reply, encrypted before it is sent.
        std::string json = R"({"code":201})";
        // Sent as it stands instead (a corrupt answer).
        std::optional<std::string> rawBody;
    };

    explicit PeerZudns(std::string aesKey = "Vb7#kQm2Rw9!nPz4") : aesKey_(std::move(aesKey)) {}

    void setReply(Reply reply);
    // The decrypted request texts received, in order (empty text: not decryptable).
    std::vector<std::string> requests() const;
    size_t requestCount() const;

    // One exchange: (HTTP status, body).
    std::pair<int, std::string> handle(const std::string& formBody);

    static std::string encrypt(const std::string& plain, const std::string& key);
    static std::optional<std::string> decrypt(const std::string& base64, const std::string& key);
    static std::string md5Hex(const std::string& text);

  private:
    const std::string aesKey_;
    mutable std::mutex mutex_;
    Reply reply_;
    std::vector<std::string> requests_;
};

}  // namespace quenda::peer
