#pragma once

// Text packets and envelopes from the converters' worked examples, shared by both targets'
// seed corpora.

#include <string>
#include <vector>

namespace quenda::fuzz {

// Text packets as the client sends them, one per kind of body the converters read.
std::vector<std::string> seedTextPackets();

// Serialised envelopes: every handler key's bare envelope, the envelopes of the seed texts,
// and packets with nested packets of both kinds.
std::vector<std::string> seedEnvelopes();

// Family words, method words and markup the packets use.
std::vector<std::string> packetWords();

}  // namespace quenda::fuzz
