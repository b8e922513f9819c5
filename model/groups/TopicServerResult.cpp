#include "model/groups/TopicServerResult.h"

#include <any>
#include <map>
#include <string>

#include "model/entity/ZuBMTopic.h"
#include "model/protocol/ZUIMSTopicModule.h"

namespace quenda {

namespace {

// The properties a get result answers, by their names; a property of the map that is not here
// is one the result does not carry.
std::map<std::string, std::any> answeredProperties(const ZuIMSTopicGetResponse& result) {
    std::map<std::string, std::any> answered;
    answered["topicID"] = result.topicID;
    answered["ownerId"] = result.ownerId;
    answered["is_auto_name"] = result.is_auto_name;
    if (result.name)
        answered["name"] = *result.name;
    if (result.head)
        answered["head"] = *result.head;
    return answered;
}

}  // namespace

void updateWithIMSTopicGetResult(ZuBMTopic& topic, const ZuIMSTopicGetResponse* result) {
    if (result == nullptr)
        return;
    topic.setTimeStamp(result->timestamp);
    const auto answered = answeredProperties(*result);
    for (const auto& [resultKey, modelKey] : ZuBMTopic::propertyMap()) {
        const auto value = answered.find(resultKey);
        if (value != answered.end() && value->second.has_value())
            topic.setValueForKey(modelKey, value->second);
    }
}

}  // namespace quenda
