#pragma once

#include "peer/PeerCloudFiles.h"

namespace quenda::peer {

// The client's user URL code and URL token read back with the core's own helpers and the
// client's cipher settings, for the peer's personal-cloud download.
PeerCloudFiles::UkDecoder coreUkDecoder();
PeerCloudFiles::TokenDecoder coreTokenDecoder();

}  // namespace quenda::peer
