#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenda::peer {

// How the resource server misbehaves on purpose.
enum class ResourceServerFault {
    None,
    Stall,        // stops reading after the authentication
    WrongType,    // answers the authentication with an unknown service type
    ShortAnswer,  // answers a download with half a record and closes
    HugeLength,   // answers a download announcing 0x7fffffff segment bytes
    Drop,         // closes the connection when a download request arrives
};

// The resource (voice) server of the binary resource protocol: authenticates with a token,
// collects upload segments and answers queries, serves stored files in 1536-byte segments.
// Listens on 127.0.0.1 with its own threads; every control call is thread-safe.
class PeerResourceServer {
  public:
    PeerResourceServer();
    ~PeerResourceServer();
    PeerResourceServer(const PeerResourceServer&) = delete;
    PeerResourceServer& operator=(const PeerResourceServer&) = delete;

    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const;

    void setToken(uint32_t token);
    void setSession(uint64_t session);
    // Refuses the next `count` authentications.
    void rejectAuthentications(int count);
    void setFault(ResourceServerFault fault);
    // Ignores segment `segN` of the next upload that sends it.
    void dropUploadSegmentOnce(int segN);
    // Download answers: segments in reverse order, and the last one sent twice.
    void setShuffleDownloads(bool shuffle);
    // Download answers carry bytes that differ from the stored file's.
    void setCorruptDownloads(bool corrupt);
    // Download requests for this MD5 (upper case) go unanswered.
    void ignoreDownloadsOf(const std::string& md5);
    // Keeps the files in `folder` too (one each, named by its MD5 and its number) and takes in
    // those kept there before, so that a restarted server still has them; new numbers follow
    // the kept ones.
    void keepIn(const std::string& folder);
    // Stores a file; answers its MD5 as 32 upper-case hexadecimal digits.
    std::string putFile(std::vector<uint8_t> bytes, uint64_t fid);
    // The bytes of a file completed by an upload, by its upper-case MD5.
    std::vector<uint8_t> file(const std::string& md5) const;
    // Waits (up to 10 s) until `count` connections have been accepted since the start.
    bool waitForAccepted(int count) const;
    // Writes raw bytes to the newest connection.
    bool sendRaw(const std::vector<uint8_t>& bytes);
    // Closes every open connection.
    void dropConnections();

    int authentications() const;
    // Service types received, in order, and the segment numbers of uploads received.
    std::vector<uint16_t> receivedTypes() const;
    std::vector<int> receivedSegments() const;
    // The range lists (flat) of the download requests received.
    std::vector<std::vector<uint16_t>> downloadRanges() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quenda::peer
