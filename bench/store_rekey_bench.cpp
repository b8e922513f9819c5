// The sign-in that re-keys a store of 100 000 messages from the key derived from the user id to
// the account's own key in the Secret Service, against its floor: the same sign-in's opening of
// the same store once it is re-keyed (key look-up, check, schema), in the same run. Run inside
// scripts/with-test-keyring (the throwaway keyring, never the user's own):
//   scripts/with-test-keyring build/bench/store_rekey_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/MessageTableFloor.h"
#include "model/store/DBCipherKeyManager.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Keychain.h"

#include "bench/BenchChatRows.h"

namespace {

using namespace quenda;

constexpr int64_t kRows = 100000;
constexpr int64_t kPeer = bench::kChatPeer;
using bench::SignedInAsMe;

std::vector<ZuBMDAOMessage> makeRows() {
    return bench::chatRows(kRows, [](int64_t i) {
        return "message number " + std::to_string(i) + " of the long chat";
    });
}

// Times one step and returns -1 when it reports failure, so callers test for a negative value.
// Objects local to the step are destroyed before the clock is read again, which puts their closing
// inside the measured time.
double secondsOf(const std::function<bool()>& step) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = step();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1;
}

// Takes a copy, so the caller's order stays. The list must not be empty, which the minimum of one
// run ensures. With an even count it gives the upper middle value: of four, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QUENDA_TEST_KEYRING") == nullptr) {
        std::fprintf(stderr, "run inside scripts/with-test-keyring: the bench writes store keys\n");
        return 2;
    }
    // atoi gives 0 for text that is no number, and the lower bound turns that into one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // mkdtemp replaces the six X characters in place, so the template has to sit in a writable
    // string, which then names the directory.
    std::string root = (std::filesystem::temp_directory_path() / "quenda-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr)
        return 1;
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_CACHE_HOME", root.c_str(), 1);
    StoreServices::install(std::make_shared<SignedInAsMe>());
    // Copied into a string because the loop below unsets and sets this variable, after which the
    // pointer from getenv may no longer hold.
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeDir = runtime != nullptr ? runtime : "";
    const auto rows = makeRows();

    std::vector<double> rekeys;
    std::vector<double> opens;
    std::vector<double> checks;
    uintmax_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        // Each run has its own user id (74001, 74002, 74003 for three runs), so no run finds a
        // store or key left by an earlier one.
        const int64_t uid = 74001 + run;
        std::string path;
        // Made where no keyring answers: the derived key.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The runtime directory goes too, because D-Bus clients can fall back to a bus socket in
        // it when no address is set.
        unsetenv("XDG_RUNTIME_DIR");
        {
            // The inner scope closes the store before the bus address returns and the file is
            // measured.
            KRDatabaseUpdater made(uid);
            if (!made.databasePool() ||
                bench::indexedTableInsertSeconds(made.databasePool(), kPeer, rows) < 0) {
                std::fprintf(stderr, "the store could not be filled\n");
                return 1;
            }
            path = made.databasePath();
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        if (!runtimeDir.empty())
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        bytes = std::filesystem::file_size(path);
        // Succeeds only if the store opened without error and its key differs from the one derived
        // from the user id; a store still on the derived key counts as failed.
        const auto opened = [uid] {
            KRDatabaseUpdater updater(uid);
            const auto key =
                updater.databasePool() ? updater.databasePool()->cipherKeyValue() : std::nullopt;
            return !updater.openError() && key && *key != databaseCipherKeyForUser(uid);
        };
        // The two calls are identical, and only the state of the store differs: the first finds
        // the derived key and replaces it, the second finds the account's own key.
        rekeys.push_back(secondsOf(opened));
        opens.push_back(secondsOf(opened));
        // What reading every page would add to each sign-in (a check that finds a damaged page
        // of any table), for comparison.
        checks.push_back(secondsOf([&path, uid] {
            SqliteDatabase db(path);
            // This opening bypasses the updater, so it fetches the key itself; a failed read and
            // an absent key both end as no key.
            db.setCipherKeyValue(
                StoreKeyring::read(uid, std::filesystem::path(path).parent_path().string())
                    .valueOr(std::nullopt));
            if (!db.open() || !db.goodConnection())
                return false;
            auto rs = db.executeQuery("PRAGMA quick_check");
            const bool good = rs && rs->next() && rs->stringForColumn("integrity_check") == "ok";
            if (rs)
                rs->close();
            return good;
        }));
        // One failed step ends the bench, so no -1 reaches the medians.
        if (rekeys.back() < 0 || opens.back() < 0 || checks.back() < 0) {
            std::fprintf(stderr, "the store did not open with the account's own key\n");
            return 1;
        }
        // The key lives in the keyring, not under the temporary root, so removing the directory
        // would leave it behind.
        if (const auto account =
                StoreKeyring::account(uid, std::filesystem::path(path).parent_path().string()))
            (void)Keychain::deletePassword(kStoreKeyService, *account);
    }
    std::filesystem::remove_all(root);
    const double rekey = median(rekeys);
    const double open = median(opens);
    std::printf("store of %lld messages, %.1f MB\n", static_cast<long long>(kRows),
                static_cast<double>(bytes) / 1e6);
    std::printf("sign-in's opening with the re-key (median of %d): %.3f s\n", runs, rekey);
    std::printf("floor, the opening once re-keyed (median of %d): %.3f s\n", runs, open);
    // The share is a difference of medians, not a median of differences: 1.2 s and 0.3 s would
    // print 0.900 and a ratio of 0.250.
    std::printf("re-key's own share: %.3f s; ratio floor / re-keying opening: %.3f\n", rekey - open,
                open / rekey);
    std::printf("a full page check (quick_check) of the store (median of %d): %.3f s\n", runs,
                median(checks));
    return 0;
}
