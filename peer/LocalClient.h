#pragma once

// A client of the wire peer on 127.0.0.1, for the headless client, benchmarks and tests: its
// core configuration and a sign-in that waits for its answer.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quenda {
class ZUIMSClient;
}  // namespace quenda

namespace quenda::peer {

// The root public key as the configuration carries it: base64 of the DER, on one line.
std::string base64Der(const std::vector<uint8_t>& der);
// The configuration of a client of the peer at that port: protobuf on, quick reconnects.
std::string localClientConfig(uint16_t port, const std::string& rootKeyBase64);
// Signs the configured client in as `account` and waits; the answer's code (200: signed in;
// -1: no answer in time). With `krsid`, the web passport the sign-in handed out goes there.
int64_t signInAndWait(ZUIMSClient& client, const std::string& account,
                      std::chrono::seconds timeout = std::chrono::seconds(30),
                      std::string* krsid = nullptr);

}  // namespace quenda::peer
