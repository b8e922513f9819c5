/*
 * Answers questions about voice clips through the media manager and turns its JSON reply for
 * recognised words into two plain strings. Without a manager a clip counts as unread, marking it
 * does nothing, and the words come back empty before the call returns.
 */
#include "app/services/VoiceService.h"

#include <nlohmann/json.hpp>

#include "model/media/MediaManager.h"

namespace quenda::app {

CoreVoiceService::CoreVoiceService(std::shared_ptr<MediaManager> media)
    : media_(std::move(media)) {}

bool CoreVoiceService::isVoiceUnread(const std::string& fileId) {
    return !media_ || media_->isVoiceUnread(fileId);
}

void CoreVoiceService::setVoiceUnread(const std::string& fileId, bool unread) {
    if (media_)
        media_->setVoiceUnread(fileId, unread);
}

void CoreVoiceService::voiceWords(const std::string& fileId, const std::string& fid,
                                  int32_t overtimeSeconds, VoiceWords done) {
    if (!media_) {
        done("", "");
        return;
    }
    media_->getVoiceWordsWithfileId(
        fileId, fid, overtimeSeconds, [done](std::optional<nlohmann::json> answer, ErrorPtr) {
            std::string code;
            std::string words;
            if (answer && answer->is_object()) {
                // The type is checked because get<std::string>() throws on another one: {"code":
                // 7, "words": "hi"} gives an empty code and "hi".
                if (auto it = answer->find("code"); it != answer->end() && it->is_string())
                    code = it->get<std::string>();
                if (auto it = answer->find("words"); it != answer->end() && it->is_string())
                    words = it->get<std::string>();
            }
            done(code, words);
        });
}

}  // namespace quenda::app
