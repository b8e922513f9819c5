#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenda::peer {

class PeerCertificate;

// The cloud-file services of the test peer on a listener of their own (TLS on 127.0.0.1):
//   /fileshare/<group|topic>/...   the file-share service of group and topic files: quota,
//                                  upload and download signs, multipart, pictures
//   /fileshare/user/...            the personal-file operations (uponeshot, upmulti, upnotify,
//                                  share, query, download)
//   /trask/<fid>                   the object storage: PUT (whole or ?partNumber=&uploadId=)
//                                  and GET, each with the sign issued for it as
//                                  "Authorization", a "Date" header, and for PUT "Content-Md5"
//                                  checked against the body; a part answers its ETag
//   /rest/2.0/velm/file, /quota    the personal cloud storage (rapidupload, upload, tmpfile
//                                  fragments, createsuperfile, quota)
//   /velmdl/download               its download, checking "uk" and "zutoken"
// Every request must carry the passport cookie "KRSID=<a known passport>": file-share answers
// code 10000 (group, topic) or 30001 (user) without it, the storage 403. Stored bytes live in
// files of a folder of the peer's own. Requests are recorded (without their bodies), and the
// next answers of a path can be scripted.
class PeerCloudFiles {
  public:
    struct Recorded {
        std::string method;
        std::string path;  // with its query
        std::multimap<std::string, std::string> headers;
        uint64_t bodySize = 0;
        std::string body;  // JSON and form bodies only (up to 64 KiB)
    };
    struct Answer {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
        bool hang = false;  // sends nothing until the client goes away
    };
    // Decodes a user URL code ("uk") to the user id; the peer is given the client's own.
    using UkDecoder = std::function<std::optional<uint32_t>(const std::string&)>;
    // The passport of a "zutoken" (the text before its comma), or nothing when it does not
    // decrypt.
    using TokenDecoder = std::function<std::optional<std::string>(const std::string&)>;

    explicit PeerCloudFiles(std::string storageFolder);
    ~PeerCloudFiles();
    PeerCloudFiles(const PeerCloudFiles&) = delete;
    PeerCloudFiles& operator=(const PeerCloudFiles&) = delete;

    bool start(std::shared_ptr<const PeerCertificate> certificate, int port = 0);
    void stop();
    int port() const;
    // "127.0.0.1:<port>"
    std::string hostAndPort() const;
    // "https://127.0.0.1:<port>"
    std::string baseUrl() const;

    // Keeps the index of the stored files (what each file is and who it was shared with) in
    // the storage folder too, and takes in the one kept there before: a restarted service
    // serves the files an earlier run stored. When that index is read whole, the folder's
    // stored files it does not list (pieces of uploads that never finished, fragments of
    // personal uploads) are removed. Call before start.
    void keepIndex();

    void setDecoders(UkDecoder uk, TokenDecoder token);
    // Passports the wire peer handed out are known too (beside those added here).
    using PassportCheck = std::function<bool(const std::string& krsid)>;
    void setPassportCheck(PassportCheck check);
    void addPassport(const std::string& krsid);
    void removePassport(const std::string& krsid);
    // Quota of a group (total and used bytes, beside what its files take).
    void setGroupQuota(int64_t gid, int64_t total, int64_t used);
    void setPersonalQuota(int64_t total, int64_t used);
    void setVelmQuota(int64_t total, int64_t used);
    // Object-storage bodies (PUT and GET) move at most this many bytes a second (0: no limit).
    void setThrottle(uint64_t bytesPerSecond);
    // The next `times` requests whose path (without query) starts with `prefix` get `answer`.
    void scriptNext(const std::string& prefix, Answer answer, int times = 1);

    // A further route of the web host (register before start): "GET" or "POST" and a path
    // pattern; requests are recorded and scripted answers come first, as on every path.
    using Route = std::function<Answer(const Recorded& request)>;
    void addRoute(const std::string& method, const std::string& pattern, Route route);
    bool knowsPassport(const std::string& krsid);

    std::vector<Recorded> requests() const;
    void clearRequests();
    // Body bytes received by the object storage's PUTs and the storage's uploads.
    uint64_t bodyBytesReceived() const;
    // The stored bytes of an object or a personal-cloud path; nothing when none.
    std::optional<std::string> objectFile(const std::string& fid) const;
    std::optional<std::string> velmFile(const std::string& path) const;
    // Files shared with a receiver, as "fid" -> file name.
    std::map<std::string, std::string> sharedWith(int64_t receiver) const;
    // A group's or topic's file list: fid -> file name.
    std::map<std::string, std::string> groupFiles(int64_t gid) const;
    // Puts bytes into the storage as if uploaded earlier (for "already stored" answers).
    // A group's or topic's file when `gid` is given.
    std::string putObject(const std::string& bytes, const std::string& name, int64_t gid = 0);
    void putVelmFile(const std::string& path, const std::string& bytes);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda::peer
