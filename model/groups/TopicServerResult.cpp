#include "model/groups/TopicServerResult.h"

#include "model/entity/ZuBMTopic.h"
#include "model/protocol/ZUIMSTopicModule.h"

namespace quenda {

void updateWithIMSTopicGetResult(ZuBMTopic& topic, const ZuIMSTopicGetResponse* result) {
    if (result == nullptr)
        return;
    topic.setTimeStamp(result->timestamp);
    // Of the property map's keys a get result answers only "head" and "is_auto_name"; its
    // "name" and "ownerId" are not keys of the map, and it has no total or order.
    if (result->head)
        topic.setHeadPic(result->head);
    topic.setIsAutoName(result->is_auto_name);
}

}  // namespace quenda
