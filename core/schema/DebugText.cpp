#include "core/schema/DebugText.h"

#include <google/protobuf/message.h>

namespace quenda::engine {

// The UTF-8 form keeps Chinese names and texts readable in the log; byte strings stay escaped.
std::string debugText(const google::protobuf::Message& message) {
    return message.Utf8DebugString();
}

}  // namespace quenda::engine
