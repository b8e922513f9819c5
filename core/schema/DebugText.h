#pragma once

#include <string>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace quenda::engine {

// The protobuf runtime's standard text form of a message, built by reflection over its
// descriptors: one field per line as name and value, nested messages in braces, UTF-8 text
// unescaped. The converters log envelopes with it.
std::string debugText(const google::protobuf::Message& message);

}  // namespace quenda::engine
