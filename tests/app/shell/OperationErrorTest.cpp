/*
 * Drives the operation error handlers through replaced static hooks: a presenter that records each
 * alert and a lookup in place of the text table. Whichever thread reports a failure, its alert has
 * to appear on the main thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/MainQueue.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace quenda::app {
namespace {

TEST(OperationErrorTest, TheAlertTextComesFromTheTableByTagAndCodeOnTheMainThread) {
    std::vector<std::pair<std::string, bool>> shown;  // text, on the main thread
    DefaultUIOperationExceptionHandler::setAlertPresenter(
        [&shown](const std::string& text) { shown.emplace_back(text, MainQueue::isMainThread()); });
    // The key is the handler's tag plus the error code: 20010000 + 403 = 20010403. For another key
    // the lookup has no text and the generic one is shown.
    DefaultUIOperationExceptionHandler::setErrorTextLookup([](uint64_t key) {
        return key == 20010403 ? std::optional<std::string>("errorInfo_errorDict_group_403")
                               : std::nullopt;
    });
    auto tagged = DefaultUIOperationExceptionHandler::exceptionHandlerWithTag(20010000);
    auto plain = DefaultUIOperationExceptionHandler::exceptionHandler();

    tagged->handleError(makeError("server", 403), nullptr);  // a table entry
    plain->handleError(nullptr, nullptr);                    // key 0: the generic text
    // From a background task: the exception without user info still alerts.
    std::thread([plain] {
        plain->handleException(std::make_shared<Exception>("OperationException", "failed"));
    }).join();
    // The alert of the background thread arrives through the main thread's events, which run
    // during this wait.
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return shown.size() == 3; }, 2000));

    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].first, "errorInfo_errorDict_group_403");
    EXPECT_EQ(shown[1].first, "defaultUIOperationExceptionHandler_OpFail");
    EXPECT_EQ(shown[2].first, "defaultUIOperationExceptionHandler_OpFail");
    for (const auto& [text, onMain] : shown)
        EXPECT_TRUE(onMain) << text;

    // The hooks are static and the presenter refers to the local shown, so they are cleared before
    // it goes away.
    DefaultUIOperationExceptionHandler::setAlertPresenter(nullptr);
    DefaultUIOperationExceptionHandler::setErrorTextLookup(nullptr);
}

}  // namespace
}  // namespace quenda::app
