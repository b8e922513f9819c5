#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenda::schema {
class KRIMProtocol;
}  // namespace quenda::schema

namespace quenda::engine {

// The largest envelope the connection sends in one frame.
inline constexpr size_t kMaxEnvelopeSize = 131072;

// The last steps of the outbound entry once a converter has filled the envelope: refuses an
// envelope above kMaxEnvelopeSize or one that misses a required field (each with its log
// line), else allocates exactly its size with RecordMallocFunction and serialises into it.
// Returns true with the buffer owned by the caller; on false `outBuffer` is null.
bool writeEnvelope(const schema::KRIMProtocol& envelope, uint8_t*& outBuffer, int32_t& outLength);

// Serialises a nested envelope into `out`: 0, or -5 when it misses a required field or cannot
// be serialised (`out` then unchanged).
int serializeEnvelope(const schema::KRIMProtocol& envelope, std::string& out);

}  // namespace quenda::engine
