#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quenda {
class MediaManager;
}

namespace quenda::app {

// The voice clips of the signed-in user's messages: whether a clip was listened to, and its
// recognised words. Any thread.
class IVoiceService {
  public:
    virtual ~IVoiceService() = default;
    // Unread until the clip was played; a clip the cache does not know counts as unread.
    virtual bool isVoiceUnread(const std::string& fileId) = 0;
    virtual void setVoiceUnread(const std::string& fileId, bool unread) = 0;
    // The recognised words of a clip (the stored ones, else asked of the voice server, waiting
    // at most `overtimeSeconds`): `done` gets the answer's code and words, both empty when the
    // answer had none. `done` runs on the thread the answer came on.
    using VoiceWords = std::function<void(std::string code, std::string words)>;
    virtual void voiceWords(const std::string& fileId, const std::string& fid,
                            int32_t overtimeSeconds, VoiceWords done) = 0;
};

// The voice clips through the core's media manager.
class CoreVoiceService : public IVoiceService {
  public:
    explicit CoreVoiceService(std::shared_ptr<MediaManager> media);
    bool isVoiceUnread(const std::string& fileId) override;
    void setVoiceUnread(const std::string& fileId, bool unread) override;
    void voiceWords(const std::string& fileId, const std::string& fid, int32_t overtimeSeconds,
                    VoiceWords done) override;

  private:
    std::shared_ptr<MediaManager> media_;
};

}  // namespace quenda::app
