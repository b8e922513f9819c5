// How long quenda-peer's answers wait for its state file: the peer (the real program, its state
// in a file, seeded with that many friends so that the state is of a given size) answers group
// creations and nickname changes of a quenda-chat client, each written to the file before its
// answer goes out, and prints at its stop how long the held answers waited (50th and 99th
// percentiles). Goal: the 99th percentile within a few milliseconds on a state of about 540 KB
// (the default seed).
//
//   peer_state_bench [seeded friends] [rounds]      (3000 and 200 unless given)

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/model/messaging/ChildProcess.h"

namespace {

using quenda::test::ChildProcess;
using quenda::test::words;
using namespace std::chrono_literals;

}  // namespace

int main(int argc, char** argv) {
    const long friends = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
    const long rounds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;
    const auto dir =
        std::filesystem::temp_directory_path() / ("peer-state-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string state = (dir / "peer.sqlite").string();
    ChildProcess peer({QUENDA_PEER_BIN, "0", "--config", (dir / "zucore.cfg").string(), "--state",
                       state, "--seed", std::to_string(friends)});
    const auto port = peer.waitLine("port ", 120s);
    const auto key = peer.waitLine("root_key ");
    if (!port || !key || !peer.waitLine("second demo account")) {
        std::printf("quenda-peer did not start\n");
        return 1;
    }
    auto chat = [&](const std::string& account) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            QUENDA_CHAT_BIN, "--port", words(*port)[1], "--key", words(*key)[1], "--account",
            account, "--home", (dir / account).string()});
    };
    auto demo = chat("demo");
    auto member = chat("bench-member");
    const auto memberId = member->waitLine("signed-in ", 60s);
    if (!demo->waitLine("ready", 60s) || !memberId || !member->waitLine("ready", 60s)) {
        std::printf("the clients did not sign in\n");
        return 1;
    }
    const std::string uid = words(*memberId)[1];
    const auto began = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) {
        demo->send("newgroup Bench" + std::to_string(i) + " " + uid);
        demo->send("nickname Bench " + std::to_string(i));
        if (!demo->waitLine("newgroup ", 30s) || !demo->waitLine("nickname ", 30s)) {
            std::printf("no answer in round %ld\n", i);
            return 1;
        }
    }
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
    demo.reset();
    member.reset();
    std::error_code ec;
    const auto size = std::filesystem::file_size(state, ec);
    peer.signal(SIGTERM);
    const auto held = peer.waitLine("answers held for the state file", 60s);
    peer.wait();
    std::printf("seeded friends %ld, state file %.0f KB, %ld rounds (a group and a nickname) in "
                "%.2f s\n%s\n",
                friends, static_cast<double>(size) / 1024.0, rounds, took.count(),
                held.value_or("(the peer printed no waits)").c_str());
    std::filesystem::remove_all(dir, ec);
    return held ? 0 : 1;
}
