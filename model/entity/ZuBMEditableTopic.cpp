/*
 * Gathers edits to a topic's name and sends them as one rename. The setter compares against the
 * name held here, which starts as the topic's own, and records a difference by key; saving turns
 * the recorded keys into a topic value record for the services, which are held weakly and may be
 * gone by then.
 */
#include "model/entity/ZuBMEditableTopic.h"

#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMTopicInfo.h"

namespace quenda {

namespace {
// Edit keys to the fields of the topic value record.
void applyChange(ZuBMTopicInfo& info, const std::string& key, const std::any& value) {
    if (key == "topicName") {
        // A cleared name is recorded as an empty std::any, so the cast gives null and the name
        // becomes nullopt.
        const auto* name = std::any_cast<std::string>(&value);
        info.topicName = name ? std::optional(*name) : std::nullopt;
    } else if (key == "uid") {
        if (const auto* id = std::any_cast<int64_t>(&value))
            info.topicId = *id;
    }
}
}  // namespace

ZuBMEditableTopic::ZuBMEditableTopic(std::shared_ptr<ZuBMTopic> topic,
                                     std::weak_ptr<IEntityServices> bizFacadeImp)
    : topic_(std::move(topic)),
      bizFacadeImp_(std::move(bizFacadeImp)),
      topicName_(topic_ ? topic_->topicName() : std::nullopt) {}

void ZuBMEditableTopic::setTopicName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    if (name == topicName_)
        return;
    topicName_ = name;
    // An empty value stands for a cleared name.
    changes_["topicName"] = name ? std::any(*name) : std::any();
}

Dictionary ZuBMEditableTopic::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void ZuBMEditableTopic::saveWithResult(IEntityServices::DoneCallback result) {
    ZuBMTopicInfo info;
    bool changed = false;
    {
        // The lock ends with this block, so the callback can use this object without deadlocking.
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : changes_)
            applyChange(info, key, value);
        changed = !changes_.empty();
    }
    // Set after the loop, so the topic's own uid wins over a recorded "uid".
    info.topicId = topic_ ? topic_->uid() : 0;
    if (!result)
        result = IEntityServices::DoneCallback([](ErrorPtr) {});
    if (!changed) {
        result(nullptr);
        return;
    }
    if (auto facade = bizFacadeImp_.lock())
        facade->modifyTopic(info, std::move(result));
    else
        result(IEntityServices::noContactModel());
}

void ZuBMEditableTopic::save() {}

}  // namespace quenda
