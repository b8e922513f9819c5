#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quenda::peer {

// How the image server misbehaves on purpose.
enum class ImageServerFault {
    None,
    Drop,          // closes the connection as soon as the authentication arrives
    Stall,         // reads the authentication and never answers
    WrongType,     // answers the authentication with another service type
    ShortAnswer,   // answers a download with half a record and closes
    HugeLength,    // answers a download announcing 0x7fffffff image bytes
    RejectAuth,    // authentication result 1
    RejectQuery,   // query result 1
    RejectUpload,  // upload result 1
    OtherMd5,      // stores an upload under another MD5 than its bytes have
};

// The image server of the binary image protocol: one transfer per connection (authenticate, then
// query + upload, or download), images kept in memory by their MD5. Listens on 127.0.0.1 with
// its own threads; every control call is thread-safe.
class PeerImageServer {
  public:
    PeerImageServer();
    ~PeerImageServer();
    PeerImageServer(const PeerImageServer&) = delete;
    PeerImageServer& operator=(const PeerImageServer&) = delete;

    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const;

    void setToken(uint32_t token);
    void setFault(ImageServerFault fault);
    // Keeps the images in `folder` too (one file each, named by its MD5) and takes in those
    // kept there before, so that a restarted server still has them.
    void keepIn(const std::string& folder);
    // Stores an image; answers its MD5 in lower-case hexadecimal.
    std::string putImage(std::vector<uint8_t> bytes);
    bool hasImage(const std::string& md5) const;
    // Service types of the requests received, in order.
    std::vector<uint16_t> receivedTypes() const;
    // The last download request record (72 bytes).
    std::vector<uint8_t> lastDownloadRequest() const;
    int connections() const;
    // While held, queries and download requests are read (downloads counted) but not answered.
    void holdAnswers(bool hold);
    // Download requests received so far.
    int downloadRequests() const;
    // One download request: the MD5 asked for (lower-case hexadecimal) and when it was read,
    // before it was answered.
    struct Download {
        std::string md5;
        std::chrono::steady_clock::time_point at;
    };
    // The download requests received so far, in order.
    std::vector<Download> downloads() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quenda::peer
