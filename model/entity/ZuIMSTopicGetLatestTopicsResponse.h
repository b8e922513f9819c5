#pragma once

#include "model/entity/ZuBMObject.h"
#include "model/records/TopicGetLatestTopicsResponse.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// One topic of the latest-topics query, as a model object.
class ZuIMSTopicGetLatestTopicsResponse : public ZuBMObject, public records::TopicGetLatestTopicsResponse {
  public:
    // A record one made here rather than read from a reply is named by hand.
    ZuIMSTopicGetLatestTopicsResponse() { is_auto_name = false; }
    explicit ZuIMSTopicGetLatestTopicsResponse(const records::TopicGetLatestTopicsResponse& record) : records::TopicGetLatestTopicsResponse(record) {}

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
