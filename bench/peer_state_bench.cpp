// How long quenda-peer's answers take on a large state against a small one: two peers (the real
// program, each its state in a file, seeded with 3 000 and 100 000 friends) run side by side
// and get the same work, interleaved: a quenda-chat client of each makes a group with a member
// and sends a text to that member, one request at a time, and each answer is timed as the
// client sees it (from the command to the line that tells its answer). Goals, as ratios of the
// large state's figures to the small one's in the same run: a group creation's answer p50
// <= 1.5x and p99 <= 2x; a text's answer p50 <= 1.2x and p99 <= 1.5x. Each peer's own line of
// how long its answers waited for the state file is printed too.
//
//   peer_state_bench [rounds] [small seed] [large seed] [peer program]
//   (500, 3000 and 100000 unless given; the program built beside the bench unless given)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/model/messaging/ChildProcess.h"

namespace {

using quenda::test::ChildProcess;
using quenda::test::words;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One peer with its two clients and the answer times seen.
struct Side {
    long seed = 0;
    std::filesystem::path dir;
    std::unique_ptr<ChildProcess> peer;
    std::unique_ptr<ChildProcess> demo;
    std::unique_ptr<ChildProcess> member;
    std::string memberId;
    std::vector<double> groups;  // ms
    std::vector<double> texts;   // ms
    std::optional<std::string> held;
};

bool start(Side& side, const std::filesystem::path& root, const std::string& program) {
    side.dir = root / std::to_string(side.seed);
    std::filesystem::create_directories(side.dir);
    side.peer = std::make_unique<ChildProcess>(std::vector<std::string>{
        program, "0", "--config", (side.dir / "zucore.cfg").string(), "--state",
        (side.dir / "peer.sqlite").string(), "--seed", std::to_string(side.seed)});
    const auto port = side.peer->waitLine("port ", 300s);
    const auto key = side.peer->waitLine("root_key ");
    if (!port || !key || !side.peer->waitLine("second demo account", 300s))
        return false;
    auto chat = [&](const std::string& account) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            QUENDA_CHAT_BIN, "--port", words(*port)[1], "--key", words(*key)[1], "--account",
            account, "--home", (side.dir / account).string()});
    };
    side.demo = chat("demo");
    side.member = chat("bench-member");
    const auto memberId = side.member->waitLine("signed-in ", 120s);
    if (!side.demo->waitLine("ready", 300s) || !memberId || !side.member->waitLine("ready", 120s))
        return false;
    side.memberId = words(*memberId)[1];
    return true;
}

// Sends `command` and waits for the line starting with `answer`; how long it took (ms), none
// when no answer came.
std::optional<double> timed(ChildProcess& chat, const std::string& command,
                            const std::string& answer) {
    const auto sent = Clock::now();
    chat.send(command);
    if (!chat.waitLine(answer, 60s))
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 500;
    Side small;
    Side large;
    small.seed = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3000;
    large.seed = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 100000;
    const std::string program = argc > 4 ? argv[4] : QUENDA_PEER_BIN;
    const auto root =
        std::filesystem::temp_directory_path() / ("peer-state-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    if (!start(small, root, program) || !start(large, root, program)) {
        std::printf("a peer or its clients did not start\n");
        return 1;
    }
    const auto began = Clock::now();
    for (long i = 0; i < rounds; ++i) {
        for (Side* side : {&small, &large}) {
            const auto group = timed(*side->demo,
                                     "newgroup Bench" + std::to_string(i) + " " + side->memberId,
                                     "newgroup ");
            if (!group) {
                std::printf("no group answer in round %ld (seed %ld)\n", i, side->seed);
                return 1;
            }
            side->groups.push_back(*group);
        }
        for (Side* side : {&small, &large}) {
            const auto text =
                timed(*side->demo, "send " + side->memberId + " bench text " + std::to_string(i),
                      "sent ");
            if (!text) {
                std::printf("no text answer in round %ld (seed %ld)\n", i, side->seed);
                return 1;
            }
            side->texts.push_back(*text);
        }
    }
    const auto took = std::chrono::duration<double>(Clock::now() - began);
    for (Side* side : {&small, &large}) {
        side->demo.reset();
        side->member.reset();
        side->peer->signal(SIGTERM);
        side->held = side->peer->waitLine("answers held for the state file", 120s);
        side->peer->wait();
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1)
        load[0] = -1;
    std::printf("%ld rounds (a group and a text on each peer) in %.1f s, load %.1f\n", rounds,
                took.count(), load[0]);
    for (const Side* side : {&small, &large}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(side->dir / "peer.sqlite", ec);
        std::printf("seed %ld (state file %.0f KB): group p50 %.2f ms p99 %.2f ms, text p50 "
                    "%.2f ms p99 %.2f ms\n  %s\n",
                    side->seed, static_cast<double>(size) / 1024.0,
                    percentile(side->groups, 0.5), percentile(side->groups, 0.99),
                    percentile(side->texts, 0.5), percentile(side->texts, 0.99),
                    side->held.value_or("(the peer printed no waits)").c_str());
    }
    auto ratio = [](const std::vector<double>& big, const std::vector<double>& little,
                    double fraction) {
        const double floor = percentile(little, fraction);
        return floor > 0 ? percentile(big, fraction) / floor : 0.0;
    };
    const double groupP50 = ratio(large.groups, small.groups, 0.5);
    const double groupP99 = ratio(large.groups, small.groups, 0.99);
    const double textP50 = ratio(large.texts, small.texts, 0.5);
    const double textP99 = ratio(large.texts, small.texts, 0.99);
    const bool met = groupP50 <= 1.5 && groupP99 <= 2.0 && textP50 <= 1.2 && textP99 <= 1.5;
    std::printf("large/small: group p50 %.2fx (goal 1.5x) p99 %.2fx (goal 2x), text p50 %.2fx "
                "(goal 1.2x) p99 %.2fx (goal 1.5x): %s\n",
                groupP50, groupP99, textP50, textP99, met ? "met" : "NOT met");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return small.held && large.held ? 0 : 1;
}
