// How the groups' windows run an operation that answers a Result: the value reaches the
// follow-up on the main thread; an error reaches the window's failure, or the operation alert
// with the text of its tag and code; an exception that escaped counts as its error; a window
// that is gone hears nothing.
#include <QObject>
#include <QTest>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/groups/GroupTasks.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "runtime/base/ExceptionHelper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Result.h"
#include "platform/ui/StringTable.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace quenda::app {
namespace {

constexpr int kGroupTasksWait = 5000;

TEST(GroupTasks, TheValueReachesTheFollowUpOnTheMainThread) {
    QObject window;
    std::optional<int32_t> got;
    bool onMain = false;
    runGroupOperation(
        &window, [] { return Result<int32_t>(7); },
        [&](int32_t value) {
            got = value;
            onMain = MainQueue::isMainThread();
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, kGroupTasksWait));
    EXPECT_EQ(*got, 7);
    EXPECT_TRUE(onMain);
}

TEST(GroupTasks, AFailureGoesToTheWindowOrToTheAlertByItsCode) {
    std::vector<std::string> alerts;
    DefaultUIOperationExceptionHandler::setAlertPresenter(
        [&alerts](const std::string& text) { alerts.push_back(text); });
    DefaultUIOperationExceptionHandler::setErrorTextLookup([](uint64_t key) {
        return key == 20010403 ? std::optional<std::string>("errorInfo_errorDict_group_403")
                               : std::nullopt;
    });
    const struct {
        const char* what;
        std::function<Result<void>()> work;
        bool toWindow;      // else to the alert tagged 20010000
        int64_t code;       // serverCodeOf(error, -1) the window sees
        std::string alert;  // the key of the alert's text
    } cases[] = {
        {"a refusal to the alert", [] { return Result<void>(makeError("Server", 403, "refused")); },
         false, 0, "errorInfo_errorDict_group_403"},
        {"a refusal made here to the alert",
         []() -> Result<void> { throw Exception("InvalidArgumentException", "no input"); }, false,
         0, "defaultUIOperationExceptionHandler_OpFail"},
        {"a refusal to the window",
         [] { return Result<void>(makeError("Server", 451, "too many")); }, true, 451, ""},
        {"a raised server error to the window",
         []() -> Result<void> {
             throw ExceptionHelper::exceptionWithError(makeError("Server", 455, "gone"),
                                                       std::string("ServerOperationException"));
         },
         true, 455, ""},
        {"a refusal made here to the window",
         []() -> Result<void> { throw Exception("InvalidArgumentException", "no input"); }, true,
         -1, ""},
    };
    QObject window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        std::optional<int64_t> seen;
        bool followed = false;
        if (c.toWindow) {
            runGroupOperation(&window, c.work, [&] { followed = true; },
                              {[&seen](const ErrorPtr& error) { seen = serverCodeOf(error, -1); }});
            ASSERT_TRUE(QTest::qWaitFor([&] { return seen.has_value(); }, kGroupTasksWait));
            EXPECT_EQ(*seen, c.code);
        } else {
            runGroupOperation(
                &window, c.work, [&] { followed = true; },
                {DefaultUIOperationExceptionHandler::exceptionHandlerWithTag(20010000)});
            ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.empty(); }, kGroupTasksWait));
            // The texts as the string table gives them (loaded or not by the tests before).
            const std::string text = ui::localized(QString::fromStdString(c.alert)).toStdString();
            EXPECT_EQ(alerts, std::vector<std::string>{text});
        }
        EXPECT_FALSE(followed);
    }
    DefaultUIOperationExceptionHandler::setAlertPresenter(nullptr);
    DefaultUIOperationExceptionHandler::setErrorTextLookup(nullptr);
}

TEST(GroupTasks, AWindowGoneBeforeTheAnswerHearsNothing) {
    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    bool heard = false;
    auto* window = new QObject;
    auto waitThen = [&](Result<int32_t> answer) {
        return [&release, &finished, answer] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finished;
            return answer;
        };
    };
    runGroupOperation(window, waitThen(Result<int32_t>(1)), [&](int32_t) { heard = true; });
    runGroupOperation(window, waitThen(Result<int32_t>(makeError("Server", 500))),
                      [&](int32_t) { heard = true; },
                      {[&heard](const ErrorPtr&) { heard = true; }});
    delete window;
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }, kGroupTasksWait));
    // The answers' main-thread steps have run once the queues are idle.
    ASSERT_TRUE(quenda::test::waitForBackgroundWork(kGroupTasksWait));
    EXPECT_FALSE(heard);
}

}  // namespace
}  // namespace quenda::app
