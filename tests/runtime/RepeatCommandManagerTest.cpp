/*
 * Checks that among commands of the same kind one runs while the later ones wait in its group, and
 * that removing the ended command tells the whole group and frees the kind. TestCommand is matched
 * by its kind and identified by its name, and it records what the manager calls on it. Its hooks
 * let a test call the manager again from inside a callback, which needs a manager that has already
 * updated its list at that point. The last test repeats the add, run and remove cycle from several
 * threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/execution/RepeatCommandManager.h"

namespace quenda {
namespace {

// A command of a kind; commands of one kind are the same. Kind "*" matches every kind when it
// is the one asked about. Each command records what it was told.
class TestCommand : public OneCommandProtocol, public std::enable_shared_from_this<TestCommand> {
  public:
    TestCommand(std::string kind, std::string name)
        : kind(std::move(kind)), name(std::move(name)) {}

    // The comparison is lopsided: a member of kind "x" says yes to "*", but a "*" command says no
    // to "x". The wildcard lookup below thus depends on the manager asking its members about the
    // wanted command. A null or foreign command fails the cast and matches nothing.
    bool isSameTo(const std::shared_ptr<OneCommandProtocol>& other) const override {
        auto command = std::dynamic_pointer_cast<TestCommand>(other);
        return command && (command->kind == kind || command->kind == "*");
    }
    // The argument is null when a full group pushes out a member, as no command has ended then;
    // this is recorded as "null".
    void willRemoveWith(const std::shared_ptr<OneCommandProtocol>& ended) override {
        auto command = std::dynamic_pointer_cast<TestCommand>(ended);
        {
            // Released before the hook runs, so that a hook may lead back to this command without
            // locking the mutex twice.
            std::lock_guard lock(mutex);
            removedWith.push_back(command ? command->name : "null");
        }
        if (onRemove) {
            onRemove();
        }
    }
    void execute() override {
        // Counted before the hook, so a command that removes itself while executing already shows
        // as executed.
        ++executed;
        if (onExecute) {
            onExecute();
        }
    }

    std::string kind;
    std::string name;
    std::atomic<int> executed{0};
    std::mutex mutex;
    std::vector<std::string> removedWith;
    std::function<void()> onExecute;
    std::function<void()> onRemove;
};

using Ptr = std::shared_ptr<TestCommand>;

Ptr command(const std::string& kind, const std::string& name) {
    return std::make_shared<TestCommand>(kind, name);
}

std::vector<std::string> groupNames(const RepeatCommandManager::Group& group) {
    std::vector<std::string> out;
    for (const auto& member : group) {
        // The unchecked cast holds because these tests put nothing but TestCommand objects into
        // the manager.
        out.push_back(std::static_pointer_cast<TestCommand>(member)->name);
    }
    return out;
}

using Names = std::vector<std::string>;

// A group holds three members. Adding 1, 2, y and 3 runs 1 and y and leaves the groups [1, 2, 3]
// and [y]. Adding 4 pushes out 1, although 1 is the one that ran, and 4 still only waits because
// the group lives on.
TEST(RepeatCommandManagerTest, SameKindRunsOnceAndAFullGroupPushesOutItsOldest) {
    RepeatCommandManager manager;
    auto c1 = command("x", "1");
    auto c2 = command("x", "2");
    auto c3 = command("x", "3");
    auto c4 = command("x", "4");
    auto other = command("y", "y");
    for (const auto& c : {c1, c2, other, c3}) {
        manager.addCommand(c);
    }
    EXPECT_EQ(c1->executed, 1);
    EXPECT_EQ(other->executed, 1);
    EXPECT_EQ(c2->executed + c3->executed, 0);
    auto list = manager.sameCommandsList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(groupNames(list[0]), (Names{"1", "2", "3"}));
    EXPECT_EQ(groupNames(list[1]), (Names{"y"}));

    manager.addCommand(c4);
    EXPECT_EQ(c4->executed, 0);
    EXPECT_EQ(c1->removedWith, (Names{"null"}));
    EXPECT_TRUE(c2->removedWith.empty());
    // c1 is no longer a member but still finds the group, since the lookup goes by kind.
    EXPECT_EQ(groupNames(manager.getFlyweightSameCommands(c1)), (Names{"2", "3", "4"}));
}

TEST(RepeatCommandManagerTest, RemovingTheEndedCommandTellsItsWholeGroupInOrder) {
    RepeatCommandManager manager;
    std::vector<std::string> told;
    auto c1 = command("x", "1");
    auto c2 = command("x", "2");
    auto c3 = command("x", "3");
    for (const auto& c : {c1, c2, c3}) {
        // The hook keeps a raw pointer; a shared_ptr to the command inside its own hook would form
        // a cycle and keep it alive.
        c->onRemove = [&told, c = c.get()] { told.push_back(c->name); };
        manager.addCommand(c);
    }
    manager.addCommand(command("y", "y"));

    manager.removeCommand(c1);
    EXPECT_EQ(told, (Names{"1", "2", "3"}));
    // The ended command is told as well, with itself as the argument.
    for (const auto& c : {c1, c2, c3}) {
        EXPECT_EQ(c->removedWith, Names{"1"});
    }
    auto list = manager.sameCommandsList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(groupNames(list[0]), Names{"y"});

    // The kind is free again: the next one runs.
    auto again = command("x", "again");
    manager.addCommand(again);
    EXPECT_EQ(again->executed, 1);
}

TEST(RepeatCommandManagerTest, RemovingACommandWithoutAGroupChangesNothing) {
    RepeatCommandManager manager;
    auto y = command("y", "y");
    manager.addCommand(y);
    manager.removeCommand(command("x", "stray"));
    manager.removeCommand(nullptr);
    manager.addCommand(nullptr);
    auto list = manager.sameCommandsList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(groupNames(list[0]), Names{"y"});
    EXPECT_TRUE(y->removedWith.empty());
}

TEST(RepeatCommandManagerTest, FlyweightLookupTakesTheLastMatchingGroupOrAppendsAnEmptyOne) {
    RepeatCommandManager manager;
    manager.addCommand(command("x", "x"));
    manager.addCommand(command("y", "y"));
    // The wildcard matches both groups, x and y, and gets the later one.
    EXPECT_EQ(groupNames(manager.getFlyweightSameCommands(command("*", "any"))), Names{"y"});
    EXPECT_EQ(groupNames(manager.getFlyweightSameCommands(command("x", "x2"))), Names{"x"});
    // This lookup changes the list: no group fits z, so an empty one is appended and two groups
    // become three.
    EXPECT_TRUE(manager.getFlyweightSameCommands(command("z", "z")).empty());
    EXPECT_EQ(manager.sameCommandsList().size(), 3u);
}

// Commands call back into the manager from execute and willRemoveWith: a command that fails at
// once removes itself; a waiting member retries when the running one ends.
TEST(RepeatCommandManagerTest, CommandsMayUseTheManagerFromTheirCallbacks) {
    RepeatCommandManager manager;
    auto failsAtOnce = command("x", "fail");
    // Runs inside addCommand, before that call has returned. The command's group has to be in the
    // list before execute is called, or this removal would find nothing and the group would stay
    // behind.
    failsAtOnce->onExecute = [&] { manager.removeCommand(failsAtOnce); };
    manager.addCommand(failsAtOnce);
    EXPECT_EQ(failsAtOnce->removedWith, Names{"fail"});
    EXPECT_TRUE(manager.sameCommandsList().empty());

    auto first = command("x", "1");
    auto waiting = command("x", "2");
    auto retry = command("x", "retry");
    // The retry is added while the manager is still telling the old group. It can run only if that
    // group has left the list already, so the manager has to detach a group before it calls
    // willRemoveWith.
    waiting->onRemove = [&] { manager.addCommand(retry); };
    manager.addCommand(first);
    manager.addCommand(waiting);
    manager.removeCommand(first);
    EXPECT_EQ(retry->executed, 1) << "the retry joined the ending group instead of running";
    auto list = manager.sameCommandsList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(groupNames(list[0]), Names{"retry"});
}

TEST(RepeatCommandManagerTest, ThreadsAddingAndEndingCommandsKeepOneRunnerPerGroup) {
    RepeatCommandManager manager;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // t % 2 divides the eight threads into two kinds with four threads each; the name
                // joins thread and round, such as "3:17".
                auto c =
                    command(std::to_string(t % 2), std::to_string(t) + ":" + std::to_string(r));
                manager.addCommand(c);
                // A command that was not executed has joined another thread's group and is left
                // there; that group's runner clears it with its own removal.
                if (c->executed == 1) {
                    // Kind "0" alone is counted, since a runner of kind "1" may rightly be active
                    // at the same time.
                    if (t % 2 == 0 && ++running > 1) {
                        overlap = true;
                    }
                    if (t % 2 == 0) {
                        // Lowered before the removal, because the removal frees the kind and the
                        // next runner may start at once.
                        --running;
                    }
                    manager.removeCommand(c);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlap);
}

}  // namespace
}  // namespace quenda
