/*
 * Drives single cloud-file requests by hand and checks the rules they keep: the status and the
 * remembered status, the progress figures, the error code and tip line an exception turns into,
 * the path a file is saved under and the names made from message fields. The fixture builds a
 * download request from a hand-made message, and a test then calls the request's update or
 * exception methods itself, so neither a manager nor a service takes part. What a request tells
 * the chat lands in a RecordingChatLink, read back as tips and as a count of last-message updates.
 * The English string table has to be loaded first, because whole sentences are compared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <filesystem>

#include "app/cloudfiles/CloudFileRequest.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/StringTable.h"
#include "tests/app/cloudfiles/RecordingChatLink.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

// QUENDA_STRINGS_DIR has to be a string literal, since it is joined with the file name at compile
// time. A failing ASSERT_TRUE leaves this helper, not its caller: SetUp goes on with the failure
// recorded.
void loadStrings() {
    QFile file(QStringLiteral(QUENDA_STRINGS_DIR "/en.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(ui::StringTable::main().loadJson(file.readAll()));
}

class CloudFileRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loadStrings();
        // Requests share this environment, so the tips and chat-line updates they cause end up in
        // link_, where the tests look for them.
        env_->chats = link_;
        peer_->setUid(10002);
        peer_->setUserName(std::string("demo2"));
    }
    // Returns a waiting request that has not been started. The id becomes the message's base id,
    // and name and type stay apart as they do in a message: "report" and ".pdf" are what the tips
    // later show as report.pdf.
    std::shared_ptr<DownloadCloudFileRequest> download(int64_t requestId = 5,
                                                       const std::string& name = "report") {
        auto message = std::make_shared<ZuBMMessage>();
        message->setS_basemsgid(static_cast<uint64_t>(requestId));
        message->setAddresser(peer_);
        auto content = std::make_shared<ZuBMMessageContentCloud>();
        content->name = name;
        content->type = ".pdf";
        content->fileID = "FILE-1";
        content->size = 10;
        auto request = DownloadCloudFileRequest::requestWithMessage(
            *message, content, dir_.path().string(), chat_, env_);
        return request;
    }

    test::TempDir dir_{"quenda-cloud-request"};
    std::shared_ptr<test::RecordingChatLink> link_ = std::make_shared<test::RecordingChatLink>();
    std::shared_ptr<CloudFileEnv> env_ = std::make_shared<CloudFileEnv>();
    std::shared_ptr<ZuBMPerson> peer_ = std::make_shared<ZuBMPerson>();
    // Members are initialized in the order they are declared, so peer_ has to stand above chat_,
    // which takes a copy of that pointer.
    CloudFileChatPtr chat_ = std::make_shared<CloudFileChat>(10002, ZUBMChatType::Person, peer_);
};

// Follows one request through done, a restart and a failure to show how the two statuses part:
// status() moves with each step, while lastStatus() holds on to done once it was reached.
TEST_F(CloudFileRequestTest, LastStatusSticksAtDone) {
    auto request = download();
    EXPECT_EQ(request->status(), kCloudFileWaiting);
    request->updateStatusForStart();
    EXPECT_EQ(request->status(), kCloudFileTransferring);
    request->updateStatusForFinish(0);
    EXPECT_EQ(request->status(), kCloudFileDone);
    EXPECT_EQ(request->lastStatus(), kCloudFileDone);
    // Started again and failed: the status follows, the remembered one stays done.
    request->updateStatusForStart();
    EXPECT_EQ(request->status(), kCloudFileTransferring);
    EXPECT_EQ(request->lastStatus(), kCloudFileDone);
    request->updateStatusForFinish(1);
    EXPECT_EQ(request->status(), kCloudFileFailed);
    EXPECT_EQ(request->lastStatus(), kCloudFileDone);
    // An unknown finish code leaves the status but still refreshes the chat line.
    const size_t before = link_->lastMessageUpdates();
    request->updateStatusForFinish(7);
    EXPECT_EQ(request->status(), kCloudFileFailed);
    EXPECT_EQ(link_->lastMessageUpdates(), before + 1);

    struct Case {
        int64_t code;
        int64_t status;
    };
    // Each code gets a fresh request. On a reused one the remembered done of the first row would
    // hide the later outcomes, as the failure above shows, where lastStatus() stayed done after
    // code 1.
    for (const Case& c : {Case{0, kCloudFileDone}, Case{1, kCloudFileFailed},
                          Case{2, kCloudFileCancelled}}) {
        auto fresh = download();
        fresh->updateStatusForStart();
        fresh->updateStatusForFinish(c.code);
        EXPECT_EQ(fresh->status(), c.status) << c.code;
        EXPECT_EQ(fresh->lastStatus(), c.status) << c.code;
        EXPECT_EQ(fresh->speed(), 0);
    }
}

TEST_F(CloudFileRequestTest, ProgressAndTheChatListLine) {
    auto request = download();
    // The chat's last message starts with this file: its status follows the transfer.
    auto message = std::make_shared<ZuBMMessage>();
    auto cloud = std::make_shared<ZuBMMessageContentCloud>();
    // The file is recognised by its id: the fixture's request carries "FILE-1" as well, so this
    // content counts as the request's own file.
    cloud->fileID = "FILE-1";
    message->setContents({cloud});
    link_->setLastMessage(message);
    request->updateStatusForStart();
    EXPECT_EQ(cloud->status, kCloudFileTransferring);
    // Taken after the start, so that the comparison below counts what the progress report does and
    // not the redraw of the start.
    const size_t updates = link_->lastMessageUpdates();
    // While the remembered status is "transferring", progress does not redraw the line.
    request->updateStatusForProgress({{"percentage", 42.5}, {"downloadSpeed", 1000.0}});
    EXPECT_EQ(request->progress(), 42.5);
    EXPECT_EQ(request->speed(), 1000.0);
    EXPECT_EQ(link_->lastMessageUpdates(), updates);
    // A report without "downloadSpeed" sets the speed to 0 instead of leaving the 1000 of the
    // report before.
    request->updateStatusForProgress({{"percentage", 50.0}});
    EXPECT_EQ(request->speed(), 0);
    // A cloud file in the second content of the last message is not touched.
    auto other = std::make_shared<ZuBMMessageContentCloud>();
    other->fileID = "FILE-1";
    message->setContents({std::make_shared<ZuBMMessageContentCloud>(), other});
    request->updateStatusForFinish(0);
    EXPECT_EQ(other->status, 0);
}

// Each row throws one kind of exception at a fresh request and checks the stored code together
// with the tip the chat receives.
TEST_F(CloudFileRequestTest, FailuresBecomeErrorCodesAndTipLines) {
    struct Case {
        const char* name;
        Dictionary info;
        int64_t errorCode;
        const char* tip;
    };
    // The error code comes from "code" in the exception's info: 30003 there gives 30003, while
    // "gfs_err" 8 alone gives 0, so the second key does not stand in for the first. A row with a
    // null tip takes its sentence from the text for the service's code.
    const std::vector<Case> cases = {
        {"NetworkOperationException", {}, -1,
         "“\u2068report.pdf\u2069” could not be transferred: the network is unstable. Please try "
         "again."},
        {"CloudFileNotFoundException", {}, -2,
         "“\u2068report.pdf\u2069” could not be downloaded: the file may have been deleted."},
        {"CloudFileException", {{"code", int64_t{30003}}, {"gfs_err", int64_t{30003}}}, 30003,
         nullptr},
        {"CloudFileException", {{"gfs_err", int64_t{8}}}, 0, nullptr},
        {"TipException", {{"tip", std::string("the group's file space is full")}}, -3,
         "“\u2068report.pdf\u2069” could not be transferred: the group's file space is full"},
        {"FileIOException", {}, -3,
         "“\u2068report.pdf\u2069” could not be transferred. Please try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The link is shared by the rows; without the clearing, the count of one tip would fail
        // from the second row on.
        link_->clear();
        auto request = download();
        request->handleException(std::make_shared<const Exception>(c.name, "reason", c.info));
        EXPECT_EQ(request->errorCode(), c.errorCode);
        ASSERT_EQ(link_->tips().size(), 1u);
        EXPECT_EQ(link_->tips()[0].second, 2);
        // For the service's own texts just the opening is compared: rfind with position 0 returns
        // 0 exactly when the tip starts with that piece. Those sentences put straight quotes
        // around the name, the others curly ones.
        if (c.tip)
            EXPECT_EQ(link_->tips()[0].first, c.tip);
        else
            EXPECT_EQ(link_->tips()[0].first.rfind("\"\u2068report.pdf\u2069\" ", 0), 0u)
                << link_->tips()[0].first;
    }
    // The service's text, or that of code 10000 when the code has none.
    link_->clear();
    auto request = download();
    request->handleException(std::make_shared<const Exception>(
        "CloudFileException", "r", Dictionary{{"code", int64_t{99999}}}));
    // Both exceptions hit a request for the same file name, so the two tips are equal down to the
    // last byte when code 99999 falls back to the text of code 10000.
    const std::string fallback = link_->tips()[0].first;
    link_->clear();
    request->handleException(std::make_shared<const Exception>(
        "CloudFileException", "r", Dictionary{{"code", int64_t{10000}}}));
    EXPECT_EQ(link_->tips()[0].first, fallback);
}

// A right-to-left override in someone's file name never turns the sentence around it: the
// name a download goes by has no direction mark, and every tip holds a name between U+2068 and
// U+2069, marks in it or not.
TEST_F(CloudFileRequestTest, AReversingMarkInAFileNameStaysInsideTheName) {
    for (const char* exception : {"NetworkOperationException", "CloudFileNotFoundException",
                                  "CloudFileException", "TipException", "FileIOException"}) {
        SCOPED_TRACE(exception);
        link_->clear();
        // The request drops U+202E from the name and adds the type, so the piece looked for in the
        // tip is photogpj.pdf between the two isolate marks.
        auto request = download(5, "photo\u202Egpj");
        request->handleException(std::make_shared<const Exception>(exception, "reason"));
        ASSERT_EQ(link_->tips().size(), 1u);
        const std::string tip = link_->tips()[0].first;
        EXPECT_NE(tip.find("\u2068photogpj.pdf\u2069"), std::string::npos) << tip;
        EXPECT_EQ(tip.find("\u202E"), std::string::npos) << tip;

        // A name with marks as it stands: they stay inside, and a name that ends its own
        // isolate to reach the sentence loses that end.
        const Exception thrown(exception, "reason");
        // tipFor is called directly here, past the cleaning a download's name goes through. In the
        // second name U+2069 is taken out and U+202E stays, because an override inside the isolate
        // cannot reach the sentence.
        for (const auto& [name, shown] :
             {std::pair<std::string, std::string>{"photo\u202Egpj.pdf", "\u2068photo\u202Egpj.pdf\u2069"},
              {"a\u2069\u202Eb", "\u2068a\u202Eb\u2069"}}) {
            const std::string text = CloudFilePolicy::tipFor(thrown, name);
            EXPECT_NE(text.find(shown), std::string::npos) << text;
            // The first override in the whole tip has to be the one inside the shown name. For the
            // first name it sits 8 bytes after the start of that piece: three bytes for U+2068 and
            // five for "photo".
            EXPECT_EQ(text.find("\u202E"), text.find(shown) + std::string(shown).find("\u202E"));
        }
    }
}

// Walks the candidates in their order: the plain name, then the numbers from -0 to -999 set before
// the extension.
TEST_F(CloudFileRequestTest, UniquePathsNeverReplaceAFile) {
    const std::string folder = dir_.path().string();
    EXPECT_EQ(CloudFilePolicy::generateUniqueFilePath(folder, "report", ".pdf"),
              folder + "/report.pdf");
    test::writeBytes(folder + "/report.pdf", "a");
    EXPECT_EQ(CloudFilePolicy::generateUniqueFilePath(folder, "report", ".pdf"),
              folder + "/report-0.pdf");
    test::writeBytes(folder + "/report-0.pdf", "a");
    EXPECT_EQ(CloudFilePolicy::generateUniqueFilePath(folder, "report", ".pdf"),
              folder + "/report-1.pdf");
    // With the plain name and -0 already taken, these 998 files fill -1 to -998 and leave -999 as
    // the first free candidate.
    for (int i = 1; i <= 998; ++i)
        test::writeBytes(folder + "/report-" + std::to_string(i) + ".pdf", "a");
    EXPECT_EQ(CloudFilePolicy::generateUniqueFilePath(folder, "report", ".pdf"),
              folder + "/report-999.pdf");
    test::writeBytes(folder + "/report-999.pdf", "a");
    EXPECT_EQ(CloudFilePolicy::generateUniqueFilePath(folder, "report", ".pdf"),
              folder + "/report-999.pdf");  // the last candidate, untested
    // A dangling link occupies its name too.
    ASSERT_EQ(::symlink("/nonexistent", (folder + "/link").c_str()), 0);
    // A check that follows links would take this name for free, since the link's target does not
    // exist. The answer link-0 shows that the entry itself is looked at.
    EXPECT_EQ(CloudFilePolicy::generateUniqueFilePath(folder, "link", ""), folder + "/link-0");
}

TEST_F(CloudFileRequestTest, NamesFromMessagesBecomeOneSafeComponent) {
    struct Case {
        const char* name;
        const char* type;
        const char* file;
    };
    // In "../../evil" the leading dots and the slashes become underscores while the dots in the
    // middle stay, which gives ___.._evil. The type "/.sh" gives .__sh: one dot in front, and both
    // the slash and the inner dot replaced. An empty name becomes "file", an empty type adds
    // nothing, and "..sh" loses its extra dot.
    for (const Case& c : {Case{"../../evil", "/.sh", "___.._evil.__sh"}, Case{"..", "", "__"},
                          Case{".", ".", "_"}, Case{"", "", "file"},
                          Case{"a\nb\x01", ".t\rx", "a_b_.t_x"}, Case{"report", ".pdf", "report.pdf"},
                          Case{".bashrc", "", "_bashrc"}, Case{"x", "..sh", "x.sh"},
                          Case{"photo\u202Egpj", ".exe", "photogpj.exe"},
                          Case{"\u202A\u202B\u202C\u202Dx\u2066\u2067\u2068\u2069", ".p\u202Edf", "x.pdf"},
                          Case{"\u202E.bashrc", "", "_bashrc"}}) {
        // Direction marks have to go before the leading dot is looked at: with U+202E in front of
        // ".bashrc" the result is still _bashrc and not a hidden file. The joined name is then
        // checked as a whole to be one path component.
        const std::string got = safeFileComponent(c.name) + safeExtension(c.type);
        EXPECT_EQ(got, c.file) << c.name << " " << c.type;
        EXPECT_EQ(got.find('/'), std::string::npos);
        EXPECT_NE(got, ".");
        EXPECT_NE(got, "..");
    }
}

// A video ignores the folder passed in: downloadFolder() is the environment's videoFolder and not
// "/elsewhere". The service's code 30024 is kept as the error code, and the chat gets no tip line.
TEST_F(CloudFileRequestTest, VideoFailuresStoreAReasonInsteadOfATip) {
    auto message = std::make_shared<ZuBMMessage>();
    message->setS_basemsgid(77);
    auto video = std::make_shared<ZuBMMessageContentVideo>();
    video->fid = "V1";
    video->name = "clip";
    video->type = ".mp4";
    env_->videoFolder = (dir_.path() / "videos").string();
    auto request = DownloadCloudFileRequest::requestWithMessage(*message, video, "/elsewhere",
                                                                chat_, env_);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->downloadType(), DownloadCloudFileRequest::kTypeVideo);
    EXPECT_EQ(request->downloadFolder(), env_->videoFolder);
    request->handleException(std::make_shared<const Exception>(
        "CloudFileException", "r", Dictionary{{"code", int64_t{30024}}}));
    EXPECT_EQ(request->errorCode(), 30024);
    EXPECT_TRUE(link_->tips().empty());
}

// Of the four statuses tested, 0 shows the file name, while 1, 3 and 4 put the state of the upload
// in its place.
TEST_F(CloudFileRequestTest, UploadStatusTexts) {
    EXPECT_EQ(UploadCloudFileRequest::descriptionWithFileName("a.txt", 0), "[Cloud file] a.txt");
    EXPECT_EQ(UploadCloudFileRequest::descriptionWithFileName("a.txt", 1), "[Cloud file] Uploading…");
    EXPECT_EQ(UploadCloudFileRequest::descriptionWithFileName("a.txt", 3),
              "[Cloud file] Upload failed");
    EXPECT_EQ(UploadCloudFileRequest::descriptionWithFileName("a.txt", 4), "[Cloud file] Uploaded");
}

}  // namespace
}  // namespace quenda::app
