#pragma once

namespace quenda {

class ZuBMTopic;
class ZuIMSTopicGetResponse;

// Applies a server topic result to a topic: its timestamp, then every field of the topic's
// property map that the result carries (a get result carries the head and the automatic-name
// flag, not the mapped name, owner or totals, which stay as they are). No result changes
// nothing.
void updateWithIMSTopicGetResult(ZuBMTopic& topic, const ZuIMSTopicGetResponse* result);

}  // namespace quenda
