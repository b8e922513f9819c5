#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/entity/IEntityServices.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class ZuBMTopic;

// A change set for renaming a topic. Setting a different name records it; saveWithResult hands
// the recorded changes to the contact model's rename of the signed-in user. The change set is
// never cleared: an editable topic serves one rename.
class ZuBMEditableTopic {
  public:
    ZuBMEditableTopic(std::shared_ptr<ZuBMTopic> topic,
                      std::weak_ptr<IEntityServices> bizFacadeImp);

    const std::optional<std::string>& topicName() const { return topicName_; }
    // Records "topicName" unless the name is the current one (no name records a cleared one).
    void setTopicName(std::optional<std::string> name);
    // A copy of the recorded changes: key to value, an empty std::any for a cleared value.
    Dictionary changes() const;
    // With a change: the contact model renames the topic and the callback gets its answer; with
    // none the callback gets nothing at once and nothing is sent.
    void saveWithResult(IEntityServices::DoneCallback result);
    // Sends nothing and changes nothing: renaming goes through saveWithResult (or the topic
    // manager's updateTopicName).
    void save();
    const std::shared_ptr<ZuBMTopic>& topic() const { return topic_; }

  private:
    std::shared_ptr<ZuBMTopic> topic_;
    std::weak_ptr<IEntityServices> bizFacadeImp_;
    mutable std::mutex mutex_;
    Dictionary changes_;
    std::optional<std::string> topicName_;
};

}  // namespace quenda
