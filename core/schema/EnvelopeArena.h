#pragma once

// Only the converter files include this (it brings the generated schema).

#include <cstddef>

#include "core/schema/krim.pb.h"

namespace quenda::engine {

// The envelope of one conversion, in an arena that starts on the stack: parsing or building it
// takes no allocation per sub-message or text, and dropping it frees nothing one by one. The
// envelope lives as long as this object.
class EnvelopeArena {
  public:
    EnvelopeArena() : arena_(options(block_)) {}
    EnvelopeArena(const EnvelopeArena&) = delete;
    EnvelopeArena& operator=(const EnvelopeArena&) = delete;

    // A new empty envelope.
    schema::KRIMProtocol& envelope() {
        return *google::protobuf::Arena::CreateMessage<schema::KRIMProtocol>(&arena_);
    }

  private:
    // A chat message fits; larger envelopes continue in blocks from the heap.
    static constexpr size_t kBlockSize = 4096;

    static google::protobuf::ArenaOptions options(char* block) {
        google::protobuf::ArenaOptions options;
        options.initial_block = block;
        options.initial_block_size = kBlockSize;
        return options;
    }

    alignas(std::max_align_t) char block_[kBlockSize];
    google::protobuf::Arena arena_;
};

}  // namespace quenda::engine
