/*
 * Stands in for the chat side in tests: calls coming in through the link interface are recorded,
 * and the test reads them back through accessors that return copies. One mutex guards all the
 * state, so calls and reads may come from different threads. The chat passed to each call is
 * ignored, so records for different chats mix in one list.
 */
#pragma once

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/cloudfiles/CloudFileChat.h"
#include "model/message/ZuBMMessage.h"

namespace quenda::test {

// The chat side of transfers where no chat window exists: remembers the tip lines and the
// redraws of the chat list's line, and answers sends with a set outcome (at once, or never).
class RecordingChatLink : public app::ICloudFileChatLink {
  public:
    std::shared_ptr<ZuBMMessage> lastMessage(const app::CloudFileChatPtr&) override {
        std::lock_guard lock(mutex_);
        return last_;
    }
    void updateLastMessage(const app::CloudFileChatPtr&) override {
        std::lock_guard lock(mutex_);
        ++updates_;
    }
    void addOnetimeMessage(const std::string& text, int32_t level,
                           const app::CloudFileChatPtr&) override {
        std::lock_guard lock(mutex_);
        tips_.emplace_back(text, level);
    }
    void sendMessages(const std::vector<std::shared_ptr<ZuBMMessageContent>>& contents,
                      const app::CloudFileChatPtr&, Completion<void> callback) override {
        ErrorPtr error;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the outcome is looked at, so sent() also lists contents whose send
            // fails or is never answered.
            sent_.insert(sent_.end(), contents.begin(), contents.end());
            if (!answerSends_) {
                unanswered_.push_back(std::move(callback));  // never answered while the link lives
                return;
            }
            error = sendError_;
        }
        // Runs after the lock is released: the mutex is not recursive, so a callback that calls
        // back into this link would otherwise deadlock.
        callback(error);
    }

    void setLastMessage(std::shared_ptr<ZuBMMessage> message) {
        std::lock_guard lock(mutex_);
        last_ = std::move(message);
    }
    // Affects later sends only; callbacks already held in unanswered_ stay unanswered.
    void setSendOutcome(ErrorPtr error, bool answer = true) {
        std::lock_guard lock(mutex_);
        sendError_ = std::move(error);
        answerSends_ = answer;
    }
    std::vector<std::pair<std::string, int32_t>> tips() {
        std::lock_guard lock(mutex_);
        return tips_;
    }
    std::vector<std::shared_ptr<ZuBMMessageContent>> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    size_t lastMessageUpdates() {
        std::lock_guard lock(mutex_);
        return updates_;
    }
    // Resets the records only: the last message, the send outcome and the held callbacks stay.
    void clear() {
        std::lock_guard lock(mutex_);
        tips_.clear();
        sent_.clear();
        updates_ = 0;
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<ZuBMMessage> last_;
    std::vector<std::pair<std::string, int32_t>> tips_;
    std::vector<std::shared_ptr<ZuBMMessageContent>> sent_;
    size_t updates_ = 0;
    ErrorPtr sendError_;
    bool answerSends_ = true;
    std::vector<Completion<void>> unanswered_;
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the return; a failed open goes unreported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace quenda::test
