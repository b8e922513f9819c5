/*
 * Drives the voice-to-words queries of MediaManager against a real store, with the recognition
 * request scripted and time moved by hand. A query goes from the manager through the media agent
 * to the scripted recognizer, whose answer comes back as a JSON result that the fixture collects.
 * Retries are scheduled on the manual clock, so they run when a test advances it and no test
 * really waits. The cases cover storing the final words, the retry window, the unread mark, and a
 * manager made by name with neither store nor agent.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "model/media/MediaManager.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/ClassRegistry.h"
#include "tests/model/media/MediaTestSupport.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

// The voice server's recognition answers, in order; counts the requests.
struct ScriptedRecognizer {
    // Takes one scripted answer for each request. The first number becomes the ack code and the
    // string the recognized words.
    std::mutex mutex;
    std::deque<std::pair<int, std::string>> answers;
    std::vector<std::string> asked;

    void operator()(ZUIMSVoiceRecogRequestObject& request,
                    Completion<std::shared_ptr<ZUIMSVoiceRecogResponseObject>> done) {
        std::pair<int, std::string> next;
        {
            std::lock_guard lock(mutex);
            // Noted before the script is looked at, so a request that finds no answer is counted
            // too.
            asked.push_back(request.md5);
            if (answers.empty()) {
                done.fail(makeError("test", 1, "no answer"));
                return;
            }
            next = answers.front();
            answers.pop_front();
        }
        auto answer = std::make_shared<ZUIMSVoiceRecogResponseObject>();
        answer->ackCode = next.first;
        answer->md5 = request.md5;
        answer->fid = request.fid;
        // An empty string leaves asrResult unset, which the window test sees as a result without a
        // "words" key.
        if (!next.second.empty())
            answer->asrResult = next.second;
        // Called after the lock is released, so a completion that asks again at once does not lock
        // the mutex a second time.
        done(answer, nullptr);
    }
};

class VoiceWordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Static, so each test in one run gets a user id of its own: 9400, then 9401 and so on.
        static int64_t nextUser = 9400;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        MediaServiceAgent::Dependencies deps;
        // Reads recognizer_ at call time, so a test can change the script after the manager is
        // built.
        deps.recognize = [this](ZUIMSVoiceRecogRequestObject& r,
                                Completion<std::shared_ptr<ZUIMSVoiceRecogResponseObject>> done) {
            (*recognizer_)(r, std::move(done));
        };
        deps.scheduler = clock_.scheduler();
        manager_ =
            std::make_shared<MediaManager>(porch_, std::make_shared<MediaServiceAgent>(deps));
    }

    std::vector<nlohmann::json> results_;
    VoiceWordsResult collect() {
        return [this](std::optional<nlohmann::json> r, ErrorPtr) {
            // A missing result is kept as JSON null, so the size of results_ counts calls and not
            // only successes.
            results_.push_back(r.value_or(nullptr));
        };
    }
    // Nothing found gives nullopt, while a record without words gives an empty string; the tests
    // can tell the two apart.
    std::optional<std::string> storedWords(const std::string& fileId) {
        auto stored = manager_->getVoiceWordsFromDbWithFileId(fileId);
        if (!stored.ok())
            return std::nullopt;
        return stored->value("words", "");
    }

    test::ManualClock clock_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ScriptedRecognizer> recognizer_ = std::make_shared<ScriptedRecognizer>();
    std::shared_ptr<MediaManager> manager_;
};

TEST_F(VoiceWordsTest, UnfinishedAnswersAreRetriedAndOnlyTheLastIsStored) {
    recognizer_->answers = {{210, "to"}, {210, "to be"}, {210, "to be or"}, {200, "to be or not"}};
    manager_->getVoiceWordsWithfileId("VOICE1", "77", 60, collect());
    // The first report arrives during the call itself, so round 0 already sees one result. Each
    // step of two seconds then brings exactly one more: 1, 2, 3, and 4 after the loop.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(results_.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(results_.back()["code"], "210");
        EXPECT_FALSE(storedWords("VOICE1"));  // nothing unfinished is kept
        clock_.advance(2s);
    }
    ASSERT_EQ(results_.size(), 4u);
    EXPECT_EQ(results_[3]["code"], "200");
    EXPECT_EQ(results_[3]["words"], "to be or not");
    EXPECT_EQ(storedWords("VOICE1"), "to be or not");

    // Known words come from the store with "200" and no request.
    results_.clear();
    manager_->getVoiceWordsWithfileId("VOICE1", "77", 60, collect());
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0]["code"], "200");
    // The script is used up by now, so a fifth request would have failed instead of bringing these
    // words.
    EXPECT_EQ(recognizer_->asked.size(), 4u);
}

TEST_F(VoiceWordsTest, TheWindowBoundsTheRetries) {
    // No window: one request, one report.
    recognizer_->answers = {{210, "a"}, {210, "b"}};
    manager_->getVoiceWordsWithfileId("V0", "1", 0, collect());
    clock_.advance(10s);
    EXPECT_EQ(results_.size(), 1u);
    EXPECT_EQ(recognizer_->asked.size(), 1u);

    // A 3-second window: the answer that comes after it closed ends the query.
    recognizer_->answers = {{210, ""}, {210, ""}, {210, ""}, {210, ""}};
    results_.clear();
    recognizer_->asked.clear();
    manager_->getVoiceWordsWithfileId("V3", "1", 3, collect());
    for (int i = 0; i < 5; ++i)
        clock_.advance(1s);
    EXPECT_EQ(recognizer_->asked.size(), 3u);
    ASSERT_EQ(results_.size(), 3u);
    EXPECT_FALSE(results_[0].contains("words"));

    // No answer at all: one "404" result.
    recognizer_->answers.clear();
    results_.clear();
    manager_->getVoiceWordsWithfileId("V4", "9", 60, collect());
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0]["code"], "404");
    EXPECT_EQ(results_[0]["fileId"], "V4");
}

TEST_F(VoiceWordsTest, AVoiceIsUnreadUntilMarked) {
    EXPECT_TRUE(manager_->isVoiceUnread("NEVER"));
    manager_->setVoiceUnread("NEVER", false);
    EXPECT_FALSE(manager_->isVoiceUnread("NEVER"));
    // The fallback is true, so a record that lacks the key fails the check.
    EXPECT_EQ(manager_->getVoiceInfo("NEVER")->value("isUnread", true), false);
}

// Uses no fixture, so the manager has only what the registry gives it.
TEST(MediaManagerByName, TheFacadeCanMakeItAndItAnswersWithoutASession) {
    auto manager = ClassRegistry::shared().make<BaseManager>("MediaManager");
    ASSERT_TRUE(manager);
    auto media = std::dynamic_pointer_cast<MediaManager>(manager);
    ASSERT_TRUE(media);
    // No store yet: a voice counts as unread; no agent yet: the words request fails at once.
    EXPECT_TRUE(media->isVoiceUnread("X"));
    ErrorPtr failure;
    media->getVoiceWordsWithfileId("X", "1", 0,
                                   [&](std::optional<nlohmann::json>, ErrorPtr e) { failure = e; });
    EXPECT_TRUE(failure);
}

}  // namespace
}  // namespace quenda
