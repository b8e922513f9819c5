/*
 * Checks how the platform layer reports a failure, as a returned Result or through a Completion
 * callback. Small helpers pass an error up through the try macros, so the Result tests see both a
 * value and an early return. The Completion tests move, drop, overwrite, call or share the object
 * and compare what its callback received. The death tests run each misuse in a child process and
 * match its error output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"

namespace quenda {
namespace {

Result<int> parsePositive(int v) {
    if (v <= 0) {
        return makeError("Test", 7, "not positive");
    }
    return v;
}

Result<std::string> describe(int v) {
    // On failure the macro returns parsePositive's error from this function, so the doubling runs
    // only for a positive number: 4 gives "8", while -1 leaves with code 7.
    QUENDA_TRY_ASSIGN(const int n, parsePositive(v));
    return std::to_string(n * 2);
}

Result<void> check(int v) {
    QUENDA_TRY(parsePositive(v));
    return ok();
}

TEST(Result, CarriesTheValueOrTheErrorAndTryReturnsEarly) {
    EXPECT_EQ(describe(4).value(), "8");
    const auto failed = describe(-1);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error()->code, 7);
    EXPECT_EQ(failed.errorOrNull()->description, "not positive");
    EXPECT_EQ(describe(0).valueOr("none"), "none");
    EXPECT_TRUE(check(1).ok());
    EXPECT_EQ(check(0).error()->domain, "Test");
    EXPECT_EQ(Result<int>(3).errorOrNull(), nullptr);
}

TEST(ResultDeathTest, ReadingTheWrongSideStopsTheProcess) {
    // This style runs the test binary afresh for the child instead of only forking, so threads of
    // the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)Result<int>(makeError("T", 1)).value(), "check failed");
    EXPECT_DEATH((void)Result<int>(1).error(), "check failed");
    // A null error would leave a Result with neither side set, so building it is already fatal; no
    // accessor is called here.
    EXPECT_DEATH((void)Result<int>(ErrorPtr{}), "check failed");
}

TEST(Completion, DroppedWithoutACallReachesItsCallerOnceWithTheLostError) {
    std::vector<ErrorPtr> errors;
    std::vector<int> values;
    {
        Completion<int> done([&](int v, ErrorPtr e) {
            values.push_back(v);
            errors.push_back(std::move(e));
        });
        // moved twice, through a container, then dropped
        std::vector<Completion<int>> table;
        table.push_back(std::move(done));
        Completion<int> last = std::move(table.back());
        table.clear();
        EXPECT_TRUE(errors.empty());
    }
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_NE(errors[0], nullptr);
    EXPECT_EQ(errors[0]->code, kCompletionLostCode);
    EXPECT_EQ(errors[0]->description, "lost");
    // The callback still needs an int beside the error, and gets 0.
    EXPECT_EQ(values, std::vector<int>{0});
}

TEST(Completion, TheOwnersErrorReplacesLostAndOverwritingDropsThePendingOne) {
    std::vector<int64_t> codes;
    auto record = [&](ErrorPtr e) { codes.push_back(e ? e->code : 0); };
    Completion<> first(record, makeError("Net", 100001, "closed"));
    // The assignment reports the pending error, 100001, before succeed() records 0, which fixes
    // the order of the codes.
    first = Completion<>(record);  // the first one is dropped here
    first.succeed();
    EXPECT_EQ(codes, (std::vector<int64_t>{100001, 0}));
    EXPECT_FALSE(first.pending());
}

TEST(Completion, ACalledOrSharedCompletionIsNotReportedLost) {
    int calls = 0;
    ErrorPtr seen;
    {
        Completion<std::string> done([&](std::string v, ErrorPtr e) {
            ++calls;
            seen = e;
            EXPECT_EQ(v, "ok");
        });
        auto fn = std::move(done).toFunction();
        auto copy = fn;
        // The join ends the callback's unsynchronised writes to calls and seen before this thread
        // reads them.
        std::thread([copy] { copy("ok", nullptr); }).join();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, nullptr);

    std::vector<int64_t> codes;
    { auto fn = Completion<>([&](ErrorPtr e) { codes.push_back(e->code); }).toFunction(); }
    EXPECT_EQ(codes, std::vector<int64_t>{kCompletionLostCode});
}

TEST(CompletionDeathTest, ASecondCallStopsTheProcessInEveryBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Completion<int> done([](int, ErrorPtr) {});
            done.succeed(1);
            done.succeed(2);
        },
        "check failed");
    // The converted function keeps the rule of one call, even when both calls pass no error.
    EXPECT_DEATH(
        {
            auto fn = Completion<>([](ErrorPtr) {}).toFunction();
            fn(nullptr);
            fn(nullptr);
        },
        "check failed");
}

}  // namespace
}  // namespace quenda
