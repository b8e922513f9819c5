// A long run of faults other than a client's kill: two users (quenda-chat processes) exchange
// numbered texts both ways, one of them over a loopback proxy, first on a sound link and then
// while the link is delayed, trickled, stalled and cut (also in the middle of a frame), while
// one or the other store refuses writes for a while (a full disk), and while the peer is killed
// during sign-ups, friend agreements and group creations. Each answer is counted by the text it
// names. No text answered sent is lost, none arrives twice, none reported failed arrived, each
// one delivered is in its sender's history, and no account or group number is handed out twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/model/messaging/PeerProcessFixture.h"
#include "tests/support/LoopbackProxy.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Way = LoopbackProxy::Way;

// How long the faulty part runs, and how often a text goes (each way in turn).
constexpr auto kFaultyFor = 300s;
constexpr auto kPace = 80ms;
constexpr int kCleanTexts = 400;

// A percentile of delivery times, in milliseconds (0 without any).
double percentile(std::vector<double> times, double share) {
    if (times.empty()) {
        return 0;
    }
    std::sort(times.begin(), times.end());
    const auto at = static_cast<size_t>(share * static_cast<double>(times.size() - 1) + 0.5);
    return times[std::min(at, times.size() - 1)];
}

class ChatFaultSoakTest : public PeerProcessFixture {
  protected:
    void SetUp() override { makeFolder("chat-fault-soak-" + std::to_string(::getpid())); }
    void TearDown() override {
        creators_.clear();
        alice_.reset();
        bob_.reset();
        proxy_.reset();
        PeerProcessFixture::TearDown();
    }

    // Starts the peer (again on its port and state file); unknown accounts are signed up.
    void startPeer() {
        launchPeer({"--config", (dir_ / "zucore.cfg").string(), "--state",
                    (dir_ / "peer.sqlite").string()},
                   60s);
    }
    void killPeer() {
        peer_->signal(SIGKILL);
        peer_->wait();
        peer_.reset();
    }

    // A client of `account` on the port, its store in the folder `home`.
    std::unique_ptr<ChildProcess> client(const std::string& account, const std::string& home,
                                         int port, bool refusable) {
        std::vector<std::string> argv = {QUENDA_CHAT_BIN, "--port", std::to_string(port),
                                         "--key",         key_,     "--account",
                                         account,         "--home", (dir_ / home).string()};
        if (refusable) {
            argv.push_back("--refusable-store");
        }
        return std::make_unique<ChildProcess>(argv);
    }
    // The uid a client signed in as, 0 when it did not.
    static int64_t signedIn(ChildProcess& chat, std::chrono::milliseconds timeout = 60s) {
        const auto line = chat.waitLine("signed-in ", timeout);
        return line ? std::stoll(words(*line)[1]) : 0;
    }

    // One round of creations by two new accounts on the peer's own port: both sign up, one asks
    // the other as a friend, the other agrees, the first makes two groups with the second. The
    // peer is killed at a random point of the round, soon after a request went, and started
    // again (a sign-up's request leaves a starting client later than the others).
    void creationRound(std::mt19937& random) {
        const int round = rounds_++;
        const std::string u = "su" + std::to_string(round) + "u";
        const std::string v = "su" + std::to_string(round) + "v";
        const int killAt = std::uniform_int_distribution<int>(0, 4)(random);
        const auto killAfter = std::chrono::milliseconds(
            std::uniform_int_distribution<int>(0, killAt < 2 ? 600 : 40)(random));
        int64_t uidU = 0, uidV = 0;
        auto kill = [&] {
            std::this_thread::sleep_for(killAfter);
            killPeer();
            ++kills_;
            startPeer();
        };
        ChildProcess* cu = creators_.emplace_back(client(u, u, port_, false)).get();
        accountsAsked_.push_back(u);
        if (killAt == 0) {
            return kill();
        }
        uidU = signedIn(*cu);
        ChildProcess* cv = creators_.emplace_back(client(v, v, port_, false)).get();
        accountsAsked_.push_back(v);
        if (killAt == 1 || uidU == 0) {
            return kill();
        }
        uidV = signedIn(*cv);
        if (uidV == 0) {
            return kill();
        }
        cu->send("befriend " + std::to_string(uidV) + " hello");
        if (killAt == 2) {
            return kill();
        }
        cu->waitLine("asked ", 60s);
        cv->send("agree " + std::to_string(uidU));
        if (killAt == 3) {
            return kill();
        }
        cv->waitLine("agreed ", 60s);
        // One group answered in full, then the peer goes right after the next is asked for.
        cu->send("newgroup g" + std::to_string(round) + "a " + std::to_string(uidV));
        cu->waitLine("newgroup ", 60s);
        cu->send("newgroup g" + std::to_string(round) + "b " + std::to_string(uidV));
        kill();
    }

    // What the creation clients were answered: account -> uid, group name -> number,
    // friendships agreed; then the clients go.
    void takeCreations() {
        for (auto& chat : creators_) {
            chat->signal(SIGKILL);
            chat->wait();
        }
        for (size_t i = 0; i < creators_.size(); ++i) {
            auto& chat = *creators_[i];
            // The account of each creation client is known by its order.
            const std::string& account = accountsAsked_[accountsTaken_ + i];
            for (const auto& line : chat.linesWith("signed-in ")) {
                accounts_[account] = std::stoll(words(line)[1]);
            }
            for (const auto& line : chat.linesWith("agreed ")) {
                const auto w = words(line);
                friendships_ += w.size() >= 3 && w[2] == "200" ? 1 : 0;
            }
            const auto made = chat.linesWith("newgroup ");
            for (size_t g = 0; g < made.size(); ++g) {
                const auto w = words(made[g]);
                if (w.size() >= 3 && w[2] == "200") {
                    groups_.push_back({w[1], account + "#" + std::to_string(g)});
                }
            }
        }
        accountsTaken_ += creators_.size();
        creators_.clear();
    }

    std::unique_ptr<LoopbackProxy> proxy_;
    std::unique_ptr<ChildProcess> alice_;
    std::unique_ptr<ChildProcess> bob_;
    std::vector<std::unique_ptr<ChildProcess>> creators_;
    std::vector<std::string> accountsAsked_;
    size_t accountsTaken_ = 0;
    std::map<std::string, int64_t> accounts_;
    std::vector<std::pair<std::string, std::string>> groups_;  // number, which of whose
    int friendships_ = 0;
    int rounds_ = 0;
    int kills_ = 0;
};

TEST_F(ChatFaultSoakTest, TextsAndCreationsThroughLinkStoreAndPeerFaults) {
    const unsigned seed = std::random_device{}();
    std::printf("fault soak: seed %u\n", seed);
    std::mt19937 random(seed);
    ASSERT_NO_FATAL_FAILURE(startPeer());
    proxy_ = std::make_unique<LoopbackProxy>(static_cast<uint16_t>(port_));
    ASSERT_NE(proxy_->port(), 0);
    // Alice's link goes through the proxy; bob's goes straight to the peer.
    alice_ = client("alice", "alice", proxy_->port(), true);
    bob_ = client("bob", "bob", port_, true);
    const int64_t aliceUid = signedIn(*alice_);
    const int64_t bobUid = signedIn(*bob_);
    ASSERT_GT(aliceUid, 0);
    ASSERT_GT(bobUid, 0);
    ASSERT_TRUE(alice_->waitLine("ready", 60s));
    ASSERT_TRUE(bob_->waitLine("ready", 60s));

    // The texts go from a thread of their own, at a steady pace, each way in turn.
    std::mutex sentMutex;
    std::map<std::string, Clock::time_point> typedAt;
    std::map<std::string, bool> typedInFaults;
    std::atomic<bool> faulty{false};
    std::atomic<bool> stop{false};
    std::atomic<int> typed{0};
    auto typeTexts = [&](int count) {
        for (int i = 0; (count < 0 || i < count) && !stop; ++i) {
            const int n = typed++;
            const bool fromAlice = n % 2 == 0;
            const std::string text = (fromAlice ? "a" : "b") + std::to_string(n);
            {
                std::lock_guard lock(sentMutex);
                typedAt[text] = Clock::now();
                typedInFaults[text] = faulty;
            }
            (fromAlice ? alice_ : bob_)
                ->send("send " + std::to_string(fromAlice ? bobUid : aliceUid) + " " + text);
            std::this_thread::sleep_for(kPace);
        }
    };

    // The sound link first, for the delivery times to compare with.
    typeTexts(kCleanTexts);

    // Then the faults, in turn, for a bounded time, with the texts going on meanwhile.
    faulty = true;
    std::thread typist([&] { typeTexts(-1); });
    std::map<std::string, int> faults;
    const auto faultsEnd = Clock::now() + kFaultyFor;
    auto ms = [&](int low, int high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random));
    };
    const std::vector<std::string> kinds = {
        "delay",      "creations",   "trickle",      "stall",     "cut",       "creations",
        "cut-mid-up", "store-alice", "cut-mid-down", "creations", "store-bob", "stall"};
    bool longStallDone = false;
    for (size_t k = 0; Clock::now() < faultsEnd; ++k) {
        const std::string kind = kinds[k % kinds.size()];
        if (kind == "delay") {
            const auto delay = ms(100, 800);
            proxy_->setDelay(Way::Up, delay);
            proxy_->setDelay(Way::Down, delay);
            std::this_thread::sleep_for(ms(3000, 8000));
            proxy_->setDelay(Way::Up, 0ms);
            proxy_->setDelay(Way::Down, 0ms);
        } else if (kind == "trickle") {
            const auto rate = static_cast<size_t>(ms(500, 4000).count());
            proxy_->setTrickle(Way::Up, rate);
            proxy_->setTrickle(Way::Down, rate);
            std::this_thread::sleep_for(ms(3000, 8000));
            proxy_->setTrickle(Way::Up, 0);
            proxy_->setTrickle(Way::Down, 0);
        } else if (kind == "stall") {
            // Once a run a stall long past the request time-out and the echo interval.
            const bool longOne = !longStallDone && Clock::now() > faultsEnd - kFaultyFor / 2;
            longStallDone = longStallDone || longOne;
            if (longOne) {
                ++faults["long stall"];
            }
            proxy_->stall();
            std::this_thread::sleep_for(longOne ? 60s : ms(2000, 10000));
            proxy_->resume();
        } else if (kind == "cut") {
            proxy_->cut();
        } else if (kind == "cut-mid-up" || kind == "cut-mid-down") {
            const int before = proxy_->accepted();
            const Way way = kind == "cut-mid-up" ? Way::Up : Way::Down;
            proxy_->cutAfter(way, static_cast<size_t>(ms(1, 90).count()));
            LoopbackProxy::waitFor([&] { return proxy_->accepted() > before; }, 20s);
            proxy_->cutAfter(way, SIZE_MAX);
        } else if (kind == "store-alice" || kind == "store-bob") {
            auto& chat = kind == "store-alice" ? *alice_ : *bob_;
            chat.send("refuse-writes");
            ASSERT_TRUE(chat.waitLine("refusing", 20s));
            std::this_thread::sleep_for(ms(5000, 25000));
            chat.send("allow-writes");
            ASSERT_TRUE(chat.waitLine("allowing", 20s));
        } else if (kind == "creations") {
            for (int round = 0; round < 3; ++round) {
                ASSERT_NO_FATAL_FAILURE(creationRound(random));
            }
            // The answers that were on their way when the peer went have had their time.
            std::this_thread::sleep_for(3s);
            takeCreations();
        }
        ++faults[kind];
        std::this_thread::sleep_for(ms(1000, 3000));
    }
    stop = true;
    typist.join();
    faulty = false;

    // Quiet: every text the senders stored ends, sent or failed, and what was sent arrives.
    // The texts of a chat still waiting (status 1) or in flight (-1), with their status.
    auto unsettled = [&](ChildProcess& chat, int64_t peer) {
        std::vector<std::string> out;
        for (const auto& [text, entry] : chatRows(chat, peer)) {
            if (entry.first == 1 || entry.first == -1) {
                out.push_back(text + ":" + std::to_string(entry.first));
            }
        }
        return out;
    };
    // The texts each sender was answered for (sent or failed).
    auto answered = [&] {
        std::set<std::string> out;
        for (auto* chat : {alice_.get(), bob_.get()}) {
            for (const char* prefix : {"sent ", "failed "}) {
                for (const auto& line : chat->linesWith(prefix)) {
                    out.insert(words(line).back());
                }
            }
        }
        return out;
    };
    // A text whose answer came while its sender's store refused writes keeps the row it was
    // stored with (waiting) until the store takes writes again (tried every few seconds), when
    // its status is written: counted apart, and waited for too.
    const auto until = Clock::now() + 240s;
    std::vector<std::string> pending, waitingAfterAnswer;
    while (true) {
        pending = unsettled(*alice_, bobUid);
        const auto more = unsettled(*bob_, aliceUid);
        pending.insert(pending.end(), more.begin(), more.end());
        const auto done = answered();
        waitingAfterAnswer.clear();
        std::erase_if(pending, [&](const std::string& entry) {
            const std::string text = entry.substr(0, entry.find(':'));
            if (done.contains(text)) {
                waitingAfterAnswer.push_back(entry);
                return true;
            }
            return false;
        });
        if ((pending.empty() && waitingAfterAnswer.empty()) || Clock::now() > until) {
            break;
        }
        std::this_thread::sleep_for(500ms);
    }
    auto some = [](const std::vector<std::string>& texts) {
        std::string out;
        for (size_t i = 0; i < std::min<size_t>(texts.size(), 40); ++i) {
            out += " " + texts[i];
        }
        return out;
    };
    EXPECT_TRUE(pending.empty()) << pending.size() << " texts stay pending:" << some(pending);
    // The texts a sender was answered sent and failed for; its history has the last word on
    // a text a reconnection sent again.
    auto outcomes = [&](ChildProcess& sender, int64_t peer, char own, std::set<std::string>& sent,
                        std::set<std::string>& failed) {
        for (const auto& line : sender.linesWith("sent ")) {
            const auto w = words(line);
            if (w.size() >= 4) {
                sent.insert(w[3]);
            }
        }
        for (const auto& line : sender.linesWith("failed ")) {
            const auto w = words(line);
            if (w.size() >= 3) {
                failed.insert(w[2]);
            }
        }
        for (const auto& [text, entry] : chatRows(sender, peer)) {
            if (text[0] == own && entry.first == 2) {
                sent.insert(text);
            }
        }
    };
    std::set<std::string> sent, failed;
    outcomes(*alice_, bobUid, 'a', sent, failed);
    outcomes(*bob_, aliceUid, 'b', sent, failed);
    // Every text answered sent reaches its receiver (a store that refused them fetches them
    // again within its retry interval).
    const auto arrivedBy = Clock::now() + 120s;
    std::map<std::string, std::pair<int, int>> atAlice, atBob;
    while (true) {
        atAlice = chatRows(*alice_, bobUid);
        atBob = chatRows(*bob_, aliceUid);
        const bool all = std::all_of(sent.begin(), sent.end(), [&](const std::string& text) {
            return (text[0] == 'a' ? atBob : atAlice).contains(text);
        });
        if (all || Clock::now() > arrivedBy) {
            break;
        }
        std::this_thread::sleep_for(1s);
    }
    const auto aliceOwn = chatRows(*alice_, bobUid);
    const auto bobOwn = chatRows(*bob_, aliceUid);

    // When each text first reached its receiver.
    std::map<std::string, Clock::time_point> receivedAt;
    for (auto* chat : {alice_.get(), bob_.get()}) {
        for (const auto& [line, at] : chat->timedLinesWith("received ")) {
            const auto w = words(line);
            if (w.size() >= 4) {
                receivedAt.try_emplace(w[3], at);
            }
        }
    }

    int texts[2] = {0, 0};  // from alice, from bob
    int reportedSent = 0, reportedFailed = 0, noAnswer = 0;
    int lost = 0, duplicated = 0, failedButDelivered = 0, ownRowsMissing = 0;
    std::vector<double> clean, faultyTimes;
    for (const auto& [text, at] : typedAt) {
        const bool fromAlice = text[0] == 'a';
        ++texts[fromAlice ? 0 : 1];
        const auto& arrived = fromAlice ? atBob : atAlice;
        const auto& own = fromAlice ? aliceOwn : bobOwn;
        const auto it = arrived.find(text);
        const int copies = it == arrived.end() ? 0 : it->second.second;
        const auto mine = own.find(text);
        if (copies > 1) {
            ++duplicated;
            ADD_FAILURE() << text << " arrived " << copies << " times";
        }
        if (copies > 0 && (mine == own.end() || mine->second.second != 1)) {
            ++ownRowsMissing;
            ADD_FAILURE() << text << " was delivered but is not once in its sender's history";
        }
        if (sent.contains(text)) {
            ++reportedSent;
            if (copies == 0) {
                ++lost;
                ADD_FAILURE() << text << " was answered sent and never arrived";
            }
        } else if (failed.contains(text)) {
            ++reportedFailed;
            if (copies > 0) {
                ++failedButDelivered;
                ADD_FAILURE() << text << " was reported failed and arrived";
            }
        } else {
            ++noAnswer;
            ADD_FAILURE() << text << " got no answer";
        }
        if (const auto got = receivedAt.find(text); got != receivedAt.end() && copies > 0) {
            const double took = std::chrono::duration<double, std::milli>(got->second - at).count();
            (typedInFaults[text] ? faultyTimes : clean).push_back(took);
        }
    }

    // The accounts answered signed-in sign in again as the numbers they had, and no number (an
    // account's or a group's) went to two of them.
    takeCreations();
    int accountsLost = 0, numbersReused = 0;
    std::map<int64_t, std::set<std::string>> byUid;
    std::vector<std::pair<std::string, std::unique_ptr<ChildProcess>>> again;
    for (const auto& [account, uid] : accounts_) {
        byUid[uid].insert(account);
    }
    // Eight at a time.
    auto signInAgain = [&] {
        for (auto& [name, chat] : again) {
            const int64_t now = signedIn(*chat);
            if (now != accounts_[name]) {
                ++accountsLost;
                ADD_FAILURE() << name << " signed up as " << accounts_[name] << ", now " << now;
            }
        }
        again.clear();
    };
    for (const auto& [account, uid] : accounts_) {
        again.emplace_back(account, client(account, account, port_, false));
        if (again.size() == 8) {
            signInAgain();
        }
    }
    signInAgain();
    for (const auto& [uid, names] : byUid) {
        if (names.size() > 1) {
            ++numbersReused;
            ADD_FAILURE() << "account number " << uid << " went to " << names.size() << " accounts";
        }
    }
    std::map<std::string, std::set<std::string>> byGroup;
    for (const auto& [number, creator] : groups_) {
        byGroup[number].insert(creator);
    }
    // A group made now takes a number no group was answered with.
    alice_->send("newgroup closing " + std::to_string(bobUid));
    const auto closing = alice_->waitLine("newgroup ", 60s);
    ASSERT_TRUE(closing);
    byGroup[words(*closing)[1]].insert("alice");
    for (const auto& [number, creators] : byGroup) {
        if (creators.size() > 1) {
            ++numbersReused;
            ADD_FAILURE() << "group number " << number << " went to " << creators.size()
                          << " groups";
        }
    }

    // A clean stop of the peer says how long its answers waited for the state file (since its
    // last start).
    const size_t unstored =
        alice_->linesWith("unstored ").size() + bob_->linesWith("unstored ").size();
    peer_->signal(SIGTERM);
    const auto held = peer_->waitLine("answers held", 60s);
    peer_->wait();

    std::printf(
        "fault soak: texts alice->bob %d, bob->alice %d (answered sent %d, failed %d of which "
        "not stored %zu, no answer %d)\n",
        texts[0], texts[1], reportedSent, reportedFailed, unstored, noAnswer);
    std::printf("fault soak: faults");
    for (const auto& [kind, count] : faults) {
        std::printf(" %s %d", kind.c_str(), count);
    }
    std::printf("; peer kills during creations %d (%d rounds)\n", kills_, rounds_);
    std::printf(
        "fault soak: creations answered: accounts %zu, friendships %d, groups %zu; accounts lost "
        "%d\n",
        accounts_.size(), friendships_, groups_.size(), accountsLost);
    std::printf(
        "fault soak: lost %d, duplicated %d, failed-but-delivered %d, own rows missing %d, "
        "numbers reused %d\n",
        lost, duplicated, failedButDelivered, ownRowsMissing, numbersReused);
    std::printf(
        "fault soak: delivery over the proxied link: without faults p50 %.0f ms p99 %.0f ms (%zu "
        "texts); with faults p50 %.0f ms p99 %.0f ms (%zu texts)\n",
        percentile(clean, 0.5), percentile(clean, 0.99), clean.size(), percentile(faultyTimes, 0.5),
        percentile(faultyTimes, 0.99), faultyTimes.size());
    std::printf("fault soak: peer %s\n", held ? held->c_str() : "held no answer for its file");
    std::printf("fault soak: texts answered whose sender's history still reads waiting: %zu%s\n",
                waitingAfterAnswer.size(), some(waitingAfterAnswer).c_str());
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(failedButDelivered, 0);
    EXPECT_EQ(ownRowsMissing, 0);
    EXPECT_EQ(numbersReused, 0);
    EXPECT_EQ(accountsLost, 0);
    EXPECT_EQ(noAnswer, 0);
    EXPECT_TRUE(waitingAfterAnswer.empty())
        << "answered texts whose row in their sender's history still reads waiting (the status "
           "write was refused):"
        << some(waitingAfterAnswer);
}

}  // namespace
}  // namespace quenda::test
