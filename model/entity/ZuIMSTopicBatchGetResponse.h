#pragma once

#include "model/entity/ZuBMObject.h"
#include "model/records/TopicBatchGetResponse.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// One topic of a batch query, as a model object.
class ZuIMSTopicBatchGetResponse : public ZuBMObject, public records::TopicBatchGetResponse {
  public:
    // A record one made here rather than read from a reply is named by hand.
    ZuIMSTopicBatchGetResponse() { is_auto_name = false; }
    explicit ZuIMSTopicBatchGetResponse(const records::TopicBatchGetResponse& record) : records::TopicBatchGetResponse(record) {}

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
