/*
 * Drives an emoticon manager through real property lists and picture files, checking its answers
 * and what it leaves on disk. The fixture writes two small face lists into a folder of its own,
 * then builds a manager for a user number no earlier test in the process had. Custom pictures are
 * followed through adding, re-adding, deleting and moving in from an older folder, with the list
 * file and the returned entries compared. The remaining tests look up faces and cut message text
 * into pieces. XDG_DATA_HOME must be set, because the fixture builds its paths from it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/media/MediaFiles.h"
#include "model/media/MediaSettings.h"
#include "model/media/ZuBMEmontionManager.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/files/PropertyList.h"
#include "runtime/files/ZuBMAppFileManager.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class EmoticonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counter is static, so each test in the process gets the next number: 7100, 7101 and
        // so on. Two tests add 500 or 700 to it for a second user whose folders the fixture's
        // manager has not touched.
        static int64_t nextUser = 7100;
        userId_ = nextUser++;
        bundle_ = fs::path(std::getenv("XDG_DATA_HOME")) / ("bundle" + std::to_string(userId_));
        fs::create_directories(bundle_);
        // The built-in lists: "/ab" only in the normal set, "/zz" in both.
        ASSERT_TRUE(PropertyList::writeFile(
            (bundle_ / "NormalEmotionImage.plist").string(),
            json{{"emotion", json::array({json{{"/ab", {{"id", "n5"}, {"image", "ab.png"}}},
                                               {"/zz", {{"id", "n2"}}},
                                               {"/skip", "not a dictionary"}},
                                          json{{"/noid", {{"image", "x.png"}}}}})}}));
        // "/zz" has id b1 here and n2 in the normal list, so a lookup by name shows by the id it
        // returns which set answered.
        ASSERT_TRUE(PropertyList::writeFile(
            (bundle_ / "BearEmotionImage.plist").string(),
            json{{"emotion", json::array({json{{"/zz", {{"id", "b1"}}}}})}}));
        // Both lists are written before the manager exists, so they are there whenever it comes to
        // read them.
        manager_ = std::make_unique<ZuBMEmontionManager>(dependencies());
    }
    // Each call returns a fresh copy, so a test can change the user number and build a second
    // manager on the same two lists.
    ZuBMEmontionManager::Dependencies dependencies() const {
        ZuBMEmontionManager::Dependencies deps;
        deps.userId = userId_;
        deps.normalListPath = (bundle_ / "NormalEmotionImage.plist").string();
        deps.bearListPath = (bundle_ / "BearEmotionImage.plist").string();
        return deps;
    }
    // Writes a source picture into the bundle folder, which lies outside the manager's custom
    // folder. A true result from writeAtomically means failure. The check is an EXPECT because
    // ASSERT returns without a value and cannot stand in a function that returns a string.
    std::string picture(const std::string& name, std::vector<uint8_t> bytes) {
        const auto path = (bundle_ / name).string();
        EXPECT_FALSE(MediaFiles::writeAtomically(path, bytes));
        return path;
    }
    // Turns the pieces into strings that compare and print easily, keeping their order: a face
    // named ab with id n5 becomes "face:ab#n5". A piece of another type adds nothing, so it shows
    // up as a missing string.
    static std::vector<std::string> describe(const ZuBMEmontionManager::Contents& contents) {
        std::vector<std::string> out;
        for (const auto& c : contents) {
            if (auto* t = dynamic_cast<ZuBMMessageContentText*>(c.get()))
                out.push_back("text:" + t->text);
            if (auto* f = dynamic_cast<ZuBMMessageContentFace*>(c.get()))
                out.push_back("face:" + f->name + "#" + f->nodeID);
            if (auto* h = dynamic_cast<ZuBMMessageContentHref*>(c.get()))
                out.push_back("link:" + h->ref);
        }
        return out;
    }

    int64_t userId_ = 0;
    fs::path bundle_;
    std::unique_ptr<ZuBMEmontionManager> manager_;
};

TEST_F(EmoticonTest, ANewUserStartsWithTheAddButtonOnly) {
    EXPECT_EQ(manager_->emtionsCount(), 0);
    const auto custom = manager_->emotionListWithType(4);
    ASSERT_TRUE(custom);
    ASSERT_EQ(custom->size(), 1u);
    // The add button is an ordinary list entry with this fixed text as its md5. emtionsCount
    // leaves it out, which is why the count is 0 while the list has one entry.
    EXPECT_EQ((*custom)[0]["md5"], "0000000000add");
    EXPECT_TRUE(fs::exists(manager_->getEmotionPath() + "/customEmotion.plist"));
    // These numbers name no list and give an empty result, unlike 1, 2 and 4, which the tests here
    // use for the normal, bear and custom sets.
    for (int type : {0, 3, 5})
        EXPECT_FALSE(manager_->emotionListWithType(type)) << type;
}

// The emoticon folders a new user's manager makes are the user's alone, whatever the umask.
TEST_F(EmoticonTest, TheFoldersAreTheUsersAlone) {
    auto deps = dependencies();
    deps.userId = userId_ + 700;
    // With a mask of 022 a folder made with mode 0777 would end up as 0755, so finding 0700 below
    // shows that the mode does not come from the mask. The variable hides the function of the same
    // name, hence the leading colons.
    const mode_t umask = ::umask(022);
    ZuBMEmontionManager fresh(deps);
    // The path is asked for while the loose mask still holds, so a folder made only at this call
    // is tested too. The mask belongs to the whole process and is put back straight afterwards.
    const std::string folder = fresh.getEmotionPath();
    ::umask(umask);
    const auto old = ZuBMAppFileManager::initForCacheWithUserId(deps.userId)
                         ->createShareDirectoryIfNotExitsWithPath(std::to_string(deps.userId) +
                                                                  "/emotions");
    ASSERT_TRUE(old);
    for (const std::string& path : {folder, *old}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Masking with 0777 drops the file type bits that st_mode also carries and leaves the
        // permissions to compare.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
    }
}

TEST_F(EmoticonTest, AddingNumbersEntriesAndASecondAddMovesThePictureToTheEnd) {
    const auto gif = picture("one.gif", {'G', 'I', 'F', '8', '9', 'a', 1});
    const auto png = picture("two.png", {0x89, 'P', 'N', 'G', 2});
    std::vector<std::string> deleted;
    auto onDelete = [&](const std::string& md5) { deleted.push_back(md5); };
    const auto first = manager_->addToCustonEmotions(gif, onDelete);
    const auto second = manager_->addToCustonEmotions(png, onDelete);
    ASSERT_TRUE(first && second);
    // Numbering starts at 1 because the add button holds 0.
    EXPECT_EQ((*first)["seqId"], "1");
    EXPECT_EQ((*first)["type"], "gif");
    EXPECT_EQ((*second)["seqId"], "2");
    EXPECT_EQ((*second)["type"], "png");
    EXPECT_EQ((*first)["path"],
              manager_->getEmotionPath() + "/" + (*first)["md5"].get<std::string>());
    EXPECT_TRUE(deleted.empty());

    // Adding the same bytes again drops the old entry, reports its md5 through the callback and
    // appends a new entry with the next number. The gif goes from 1 to 3, and its old number is
    // not handed out again.
    const auto again = manager_->addToCustonEmotions(gif, onDelete);
    ASSERT_TRUE(again);
    EXPECT_EQ(deleted, std::vector<std::string>{(*first)["md5"].get<std::string>()});
    EXPECT_EQ((*again)["seqId"], "3");
    const auto list = PropertyList::readFile(manager_->getEmotionPath() + "/customEmotion.plist");
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["seqNum"], "3");
    EXPECT_EQ((*list)["emotion"].size(), 3u);  // the add button and each picture once
    const auto sorted = manager_->emotionListWithType(4);
    ASSERT_EQ(sorted->size(), 3u);
    // The custom list comes back in the order of the numbers: the add button with 0, the png with
    // 2, the gif with 3. The gif is therefore at index 2.
    EXPECT_EQ((*sorted)[2]["md5"], (*first)["md5"]);
    EXPECT_EQ(manager_->emtionsCount(), 2);

    // A picture removed by hand leaves the list at the next read.
    fs::remove((*second)["path"].get<std::string>());
    EXPECT_EQ(manager_->emtionsCount(), 1);

    // Deleting goes through the list and removes only files of the custom folder.
    deleted.clear();
    manager_->deleteEmotion((*again)["path"].get<std::string>(), onDelete, true);
    EXPECT_EQ(deleted.size(), 1u);
    EXPECT_FALSE(fs::exists((*again)["path"].get<std::string>()));
    // This is the source file in the bundle folder, not the manager's copy, so the call answers
    // false and the file stays.
    EXPECT_FALSE(manager_->deleteEmotionfile(png));
    EXPECT_TRUE(fs::exists(png));
}

TEST_F(EmoticonTest, EarlierCustomEmoticonsMoveInOnce) {
    const int64_t user = userId_ + 500;
    const auto old =
        ZuBMAppFileManager::initForCacheWithUserId(user)->createShareDirectoryIfNotExitsWithPath(
            std::to_string(user) + "/emotions");
    ASSERT_TRUE(old);
    // A made-up name of 32 characters that is not the hash of the three bytes written below. The
    // move has to go by the name in the old list for the count to come out right.
    const std::string md5(32, 'b');
    ASSERT_FALSE(MediaFiles::writeAtomically(*old + "/" + md5, {1, 2, 3}));
    ASSERT_TRUE(
        PropertyList::writeFile(*old + "/customEmotion.plist",
                                json{{"emotion", json::array({json{{"name", "0000000000add"},
                                                                   {"type", "0000000000add"},
                                                                   {"path", "0000000000add"},
                                                                   {"md5", "0000000000add"},
                                                                   {"seqId", "0"}},
                                                              json{{"name", md5},
                                                                   {"type", "png"},
                                                                   {"path", "/elsewhere/" + md5},
                                                                   {"md5", md5},
                                                                   {"seqId", "0"}}})},
                                     {"seqNum", "0"}}));
    auto deps = dependencies();
    deps.userId = user;
    // The old folder and its list must be complete before this manager is built, since its first
    // answers already have to include the moved picture.
    ZuBMEmontionManager moved(deps);
    EXPECT_EQ(moved.emtionsCount(), 1);
    const auto list = moved.emotionListWithType(4);
    ASSERT_EQ(list->size(), 2u);
    // The old entry pointed to "/elsewhere/"; after the move the path is rebuilt from the
    // manager's own folder and the md5.
    EXPECT_EQ((*list)[1]["path"], moved.getEmotionPath() + "/" + md5);
    // The old list had its counter and both entries at 0, yet the first picture added gets 2.
    // Moving the earlier picture in has therefore used up 1.
    const auto added = moved.addToCustonEmotions(picture("new.png", {9}), nullptr);
    EXPECT_EQ((*added)["seqId"], "2");
}

TEST_F(EmoticonTest, ConcurrentCallersShareTheSetsSafely) {
    std::vector<std::string> pictures;
    // The first byte differs in each picture, so there are four different md5 values and no add
    // replaces another's entry.
    for (int i = 0; i < 4; ++i)
        pictures.push_back(picture("p" + std::to_string(i), {static_cast<uint8_t>(i), 1}));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while the threads run. All
        // else is captured by reference, which holds because every thread is joined before the
        // test reads the results.
        threads.emplace_back([&, i] {
            manager_->addToCustonEmotions(pictures[i], nullptr);
            manager_->emotionListWithType(4);
            manager_->replaceEmoticonToContext("x/abcd");
            // Reloading from disk while other threads add must not lose an entry or take the
            // counter back.
            manager_->loadCustomEmotions();
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(manager_->emtionsCount(), 4);
    std::set<std::string> seqIds;
    const auto list = manager_->emotionListWithType(4);
    ASSERT_TRUE(list);
    for (const auto& entry : *list)
        seqIds.insert(entry["seqId"].get<std::string>());
    // Which picture gets which number depends on scheduling, so the numbers are compared as a set.
    // Five different values from 0 to 4 mean that none was given twice or skipped.
    EXPECT_EQ(seqIds, (std::set<std::string>{"0", "1", "2", "3", "4"}));
}

TEST_F(EmoticonTest, FacesAreFoundByIdOrNameAndBearComesFirst) {
    // The name matches with or without its leading slash. "/noid" is still found by name although
    // it has no id, while "/skip" is dropped because its value is not a dictionary.
    EXPECT_EQ(manager_->getFaceIconWithId("", "ab")->value("id", ""), "n5");
    EXPECT_EQ(manager_->getFaceIconWithId("", "/ab")->value("name", ""), "/ab");
    EXPECT_EQ(manager_->getFaceIconWithId("n2", "/ab")->value("id", ""), "n2");  // id first
    EXPECT_EQ(manager_->getFaceIconWithId("", "zz")->value("id", ""), "b1");     // bear first
    EXPECT_TRUE(manager_->getFaceIconWithId("", "noid"));
    EXPECT_FALSE(manager_->getFaceIconWithId("", "skip"));
    EXPECT_FALSE(manager_->getFaceIconWithId("", ""));
    const auto normal = manager_->emotionListWithType(1);
    ASSERT_TRUE(normal);
    ASSERT_GE(normal->size(), 2u);
    // The list is ordered by id: "/ab" with n5 precedes "/zz" with n2 in the file, yet n2 comes
    // first here. Counting from the end leaves room for the entry without an id ahead of them.
    EXPECT_EQ((*normal)[normal->size() - 2]["id"], "n2");
    EXPECT_EQ((*normal)[normal->size() - 1]["id"], "n5");
}

TEST_F(EmoticonTest, TextIsCutIntoTextFacesAndLinks) {
    struct Case {
        std::string text;
        std::vector<std::string> contents;
    };
    // In "x/abcd" the face "/ab" is found at the start of a longer run, and "cd" goes on as text.
    // Text without a face can still come back in two pieces, as "a/b/c" does. Empty text gives no
    // piece at all.
    const Case faces[] = {
        {"x/abcd", {"text:x", "face:ab#n5", "text:cd"}},
        {"a/b/c", {"text:a/b", "text:/c"}},
        {"/ab", {"face:ab#n5"}},
        {"plain", {"text:plain"}},
        {"", {}},
    };
    for (const Case& c : faces) {
        EXPECT_EQ(describe(manager_->replaceEmoticonToContext(c.text)), c.contents) << c.text;
    }
    // A link ends at the first space, and that space opens the text after it, so the third piece
    // is " now " with a space at both ends.
    const Case links[] = {
        {"https://example.org/a", {"link:https://example.org/a"}},
        {"see http://example.org now /ab",
         {"text:see ", "link:http://example.org", "text: now ", "face:ab#n5"}},
    };
    for (const Case& c : links) {
        EXPECT_EQ(describe(*manager_->replaceEomjiAndhref(c.text)), c.contents) << c.text;
    }
    EXPECT_FALSE(manager_->replaceEomjiAndhref(std::nullopt));
    // Spaces around the number and a leading sign are accepted; a trailing letter or an empty
    // string is not.
    EXPECT_TRUE(ZuBMEmontionManager::isPureInt(" -42 "));
    EXPECT_FALSE(ZuBMEmontionManager::isPureInt("42a"));
    EXPECT_FALSE(ZuBMEmontionManager::isPureInt(""));
}

// The fixture's own lists play no part here: only its text helper is used.
TEST_F(EmoticonTest, TheListsShippedBesideTheProgramAreTheDefaultSets) {
    const fs::path elsewhere = fs::path(std::getenv("XDG_DATA_HOME")) / "program" / "bin";
    fs::create_directories(elsewhere);
    // A program folder without resources of its own gives share/quenda/media beside it, so
    // program/bin leads to program/share/quenda/media. The application folder checked next gives
    // the resources/media folder inside it.
    EXPECT_EQ(MediaSettings::defaultResourceFolder(elsewhere.string()),
              (elsewhere.parent_path() / "share" / "quenda" / "media").string());
    const std::string folder = MediaSettings::defaultResourceFolder(QUENDA_APP_FOLDER);
    EXPECT_EQ(folder, std::string(QUENDA_APP_FOLDER) + "/resources/media");

    const MediaSettings before = MediaSettings::current();
    MediaSettings settings = before;
    settings.resourceFolder = folder;
    ASSERT_TRUE(MediaSettings::setCurrent(settings));
    // Both list paths are left empty, so the manager has to find its lists through the settings
    // put in force above.
    ZuBMEmontionManager::Dependencies deps;
    deps.userId = userId_;
    ZuBMEmontionManager manager(deps);
    // The settings are shared by the whole process. They are put back before the checks below, so
    // an ASSERT that ends the test early cannot leave the changed folder to later tests.
    ASSERT_TRUE(MediaSettings::setCurrent(before));

    // One set collects the ids of both lists, so an id that occurs in both fails as well as one
    // repeated within a list.
    std::set<std::string> ids;
    for (int32_t type : {1, 2}) {
        const auto list = manager.emotionListWithType(type);
        ASSERT_TRUE(list && !list->empty()) << type;
        for (const auto& entry : *list) {
            const std::string name = entry.value("name", "");
            EXPECT_TRUE(name.size() >= 2 && name.size() <= 7 && name[0] == '/') << name;
            EXPECT_TRUE(ids.insert(entry.value("id", "")).second) << name;
        }
    }
    // The first face runs straight into the slash of the second, and no empty text piece appears
    // between them.
    EXPECT_EQ(describe(manager.replaceEmoticonToContext("hi/smile/bhi")),
              (std::vector<std::string>{"text:hi", "face:smile#n1", "face:bhi#b1"}));
}

}  // namespace
}  // namespace quenda
