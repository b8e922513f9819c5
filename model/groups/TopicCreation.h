#pragma once

#include <memory>

#include "platform/foundation/Error.h"
#include "runtime/base/Ids.h"

namespace quenda {

class ZuBMTopic;

// What a topic creation answered: the topic made, fetched anew; or, when the server made the
// topic but refused some of its members, that refusal and the id of the topic it made (`topic`
// is then null).
struct TopicCreation {
    std::shared_ptr<ZuBMTopic> topic;
    ErrorPtr refusal;
    TopicId topicId;
};

}  // namespace quenda
