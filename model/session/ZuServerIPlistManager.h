#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

// Where the server address list is asked for, and the key of the exchange's AES layer. Both are
// deployment settings of the core configuration ("iplist.url", "iplist.aeskey"); the key keeps
// the service's long-standing default.
struct ServerIPlistSettings {
    static constexpr const char* kDefaultAesKey = "Vb7#kQm2Rw9!nPz4";
    static constexpr const char* kDefaultServiceURL = "https://dns.quenda.chat/zudns/";

    std::string serviceURL = kDefaultServiceURL;
    std::string aesKey = kDefaultAesKey;

    // The settings of a core configuration text (JSON); absent or malformed keys keep defaults.
    static ServerIPlistSettings fromCoreConfig(const std::string& configText);
};

// Asks the operator's service for the messaging servers' address list, keeps the last answer in
// memory and in a property-list cache file, and hands (list text, code) to its caller.
class ZuServerIPlistManager : public std::enable_shared_from_this<ZuServerIPlistManager> {
  public:
    // (JSON text of the list, code): 200 new list, 201 unchanged, 202 cleared, 400 refused,
    // 9001 no check due, 0 failure.
    using Callback = std::function<void(const std::string& jsonIPlist, int64_t code)>;
    using Clock = std::function<int64_t()>;  // seconds since 1970

    static constexpr int64_t kCacheWindowSeconds = 14400;
    static constexpr int64_t kNoNeedUpdateCode = 9001;

    // The cache file defaults to "ServerIPlist.plist" in the shared "App" folder.
    explicit ZuServerIPlistManager(ServerIPlistSettings settings = {},
                                   std::optional<std::string> cachePath = std::nullopt);
    ~ZuServerIPlistManager();

    // type 0: the cached list only; 1 and 3: ask the service; 4: ask when the last answer is
    // older than the window, else 9001 with the held list; 2 and above 4: nothing.
    void doCheckIPListUpdateEvent(uint32_t type, const std::string& username, Callback callback);
    // One request in the background; completes on the main queue.
    void getIPlistFromServer(const std::string& username, Callback callback);

    bool loadServerIPlistCache();
    bool writeServerIPlistCache();
    void doActionForReponsegetCode(int64_t code, const std::vector<uint8_t>& jsonData,
                                   int64_t cliTime, const Callback& callback);

    // The exchange's forms.
    static std::string md5CalcString(const std::string& text);
    // The plain JSON text of a request (string values JSON-escaped).
    static std::string makeRequestJson(const std::string& name, const std::string& device,
                                       const std::string& ver, int64_t updateTime, int64_t cliTime);
    // "p=" and the encrypted request with every "+" written as "%2B".
    static std::string makePostDate(const std::string& name, const std::string& device,
                                    const std::string& ver, int64_t updateTime, int64_t cliTime,
                                    const std::string& aesKey);
    // {"code": int, "update_time"?: int} of a decrypted reply, or nothing.
    struct ParsedReply {
        std::optional<int64_t> code;
        std::optional<int64_t> updateTime;
    };
    static std::optional<ParsedReply> getCodeByParseReponseForIPlist(
        const std::vector<uint8_t>& data);

    bool isHaveLoadServerIPlist() const;
    int64_t timeStampLastQuery() const;
    int64_t updateTimeRtFromServer() const;
    std::string jsonServerIPlist() const;
    const std::string& serverIPlistPath() const { return serverIPlistPath_; }
    const ServerIPlistSettings& settings() const { return settings_; }

    // Tests give a fixed clock.
    void setClock(Clock clock);

  private:
    int64_t now() const;
    void completeOnMain(Callback callback, std::string text, int64_t code);
    void handleReply(int64_t status, const std::optional<std::vector<uint8_t>>& body,
                     int64_t cliTime, const Callback& callback);

    const ServerIPlistSettings settings_;
    const std::string serverIPlistPath_;
    mutable std::mutex mutex_;  // guards the state below and the cache file
    bool isHaveLoadServerIPlist_ = false;
    int64_t timeStampLastQuery_ = 0;
    int64_t updateTimeRtFromServer_ = 0;
    std::string jsonServerIPlist_;
    Clock clock_;
};

}  // namespace quenda
