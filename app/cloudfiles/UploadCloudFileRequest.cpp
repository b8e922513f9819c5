/*
 * Sends a local file to the cloud storage and then posts a chat message that points to it. A start
 * takes the file's MD5, picks a way by chat type, storage switch and size, and that way returns
 * the identifier under which the file is stored. The ways meet in finishWay, which records the
 * bookmarks and sends the message. Large files go in parts: two at a time on the ways that use
 * PartDigests, one after another for the fragments of the personal cloud and for pictures.
 * Failures leave as exceptions.
 */
#include "app/cloudfiles/UploadCloudFileRequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/crypto/DataIMNET.h"
#include "runtime/crypto/Md5Stream.h"
#include "runtime/crypto/Md5Twin.h"
#include "runtime/files/FileHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringFormatter.h"
#include "model/media/CloudFileDataProvider.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/StringFormat.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string localizedFormat(const char* key, const std::vector<std::string>& args) {
    QStringList values;
    for (const auto& arg : args)
        values << QString::fromStdString(arg);
    return ui::localizedFormat(QString::fromUtf8(key), values).toStdString();
}

std::string sizeText(uint64_t bytes) {
    return StringFormatter::stringForDataSize(bytes);
}

// Rounds up without computing a + b - 1, which could overflow: 10 by 4 gives 2 + 1 = 3, 8 by 4
// gives 2, and 0 gives 0. b must not be zero.
uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// A null answer, a missing key and a value that is neither text nor an integer all give an empty
// string, so callers can test for emptiness alone. Integers are turned into text, because an
// identifier may arrive in either form.
std::string jsonText(const std::shared_ptr<json>& answer, const char* key) {
    if (!answer || !answer->contains(key))
        return {};
    const json& v = (*answer)[key];
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return std::to_string(v.get<int64_t>());
    return {};
}

// Accepts numbers and numeric text: "30005" gives 30005. Whatever cannot be read gives 0, which is
// also the servers' success code, so callers that read "code" must check that the key is there as
// well.
int64_t jsonInt(const std::shared_ptr<json>& answer, const char* key) {
    if (!answer || !answer->contains(key))
        return 0;
    const json& v = (*answer)[key];
    if (v.is_number())
        return v.get<int64_t>();
    if (v.is_string()) {
        try {
            return std::stoll(v.get<std::string>());
        } catch (...) {
        }
    }
    return 0;
}

[[noreturn]] void throwTip(const std::string& reason, int64_t code, const std::string& tip) {
    throw Exception("TipException", reason, {{"code", code}, {"tip", tip}});
}

// Gives the extension without its dot: "/a/Photo.JPG" gives "jpg", and a name without an extension
// gives an empty string. The unsigned char parameter keeps tolower defined for bytes above 127.
std::string lowerExt(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// One part of the file at a time, through one descriptor.
class PartReader {
  public:
    explicit PartReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0)
            throw Exception("FileIOException", "Cannot read the file to upload.",
                            {{"filePath", path}});
    }
    ~PartReader() { ::close(fd_); }
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;
    // pread may return less than asked for, so the loop goes on until the buffer is full or the
    // file ends. The result is cut to what was read: in a file of 10 bytes, 4 bytes from offset 8
    // give 2, and from offset 12 none.
    Bytes read(uint64_t offset, uint64_t length) {
        Bytes out(static_cast<size_t>(length));
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0)
                throw Exception("FileIOException", "Cannot read the file to upload.");
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
        return out;
    }

  private:
    int fd_;
};

// What sending one part of a multipart upload came to.
struct UploadPartOutcome {
    // Record adds the part's record to the list, Skipped adds nothing and lets the upload go on,
    // and End stops it. End is the default, so an empty outcome means stop, and so does the slot
    // of a part that was not started.
    enum Kind { Record, Skipped, End };
    Kind kind = End;
    json record;  // the part record, for Record
};

// The parts 1..count of a multipart upload, two on the way at a time (one on the caller's
// thread, one on a helper), each on a kept connection of its own: the object storage takes
// the parts of an upload in any order, and the records are listed in part order. `send` signs
// and puts one part. Parts start in order; none starts after a failure or an End. The result
// is the records in part order up to the first End; the first failure in part order is raised,
// once both threads are back.
json uploadCloudPartsInPairs(uint64_t count,
                             const std::function<UploadPartOutcome(uint64_t)>& send) {
    std::mutex mutex;
    uint64_t next = 1;
    uint64_t stopAt = count + 1;  // no part from this number on is started
    // One slot per part, written by the thread that drew its number. No two threads share a slot,
    // and the slots are read after the join, so they need no lock.
    std::vector<UploadPartOutcome> outcomes(static_cast<size_t>(count));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    auto work = [&] {
        for (;;) {
            uint64_t pn = 0;
            {
                std::lock_guard lock(mutex);
                if (next >= stopAt)
                    return;
                pn = next++;
            }
            bool stop = false;
            try {
                outcomes[pn - 1] = send(pn);
                stop = outcomes[pn - 1].kind == UploadPartOutcome::End;
            } catch (...) {
                errors[pn - 1] = std::current_exception();
                stop = true;
            }
            if (stop) {
                std::lock_guard lock(mutex);
                // The minimum keeps an earlier stop in force. With parts 3 and 4 on the way, a
                // failure of 4 sets the limit to 5 and an End of 3 lowers it to 4; in the other
                // order it stays at 4. Parts with lower numbers have been drawn already, so the
                // results before the stop are complete.
                stopAt = std::min(stopAt, pn + 1);
            }
        }
    };
    std::thread helper;
    if (count > 1)
        helper = startThread(work);
    // work catches what send throws, so the join below is reached even when a part fails.
    // Destroying a thread that can still be joined would end the process.
    work();
    if (helper.joinable())
        helper.join();
    json list = json::array();
    // Part order decides here, not time. If part 2 failed and part 3 was recorded, the failure is
    // raised; if part 3 gave End and part 4 failed, the records of 1 and 2 are returned.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (errors[i])
            std::rethrow_exception(errors[i]);
        if (outcomes[i].kind == UploadPartOutcome::End)
            break;
        if (outcomes[i].kind == UploadPartOutcome::Record)
            list.push_back(std::move(outcomes[i].record));
    }
    return list;
}

const std::array<const char*, 8> kThumbnailPictures = {"jpg", "png", "gif", "tif",
                                                       "bmp", "jpe", "jpeg", "tiff"};

// Goes by the extension alone and does not open the file. startFileTransport uses it to foresee
// the picture way, and generateImageThumb uses it before it reads anything, so both must keep the
// same test.
bool isThumbnailPicture(const std::string& path) {
    const std::string ext = lowerExt(path);
    return std::find(kThumbnailPictures.begin(), kThumbnailPictures.end(), ext) !=
           kThumbnailPictures.end();
}

}  // namespace

// The lower-case hexadecimal MD5 of each part of a file: known from the start (see
// digestUploadFileAndParts), or computed in order on a thread of its own from the moment it is
// made, so the sender waits for a part's digest only when the thread is behind. Each part is
// read in large pieces through one buffer, never held whole. An unreadable file raises
// "FileIOException" to the caller that asks for a part.
class PartDigests {
  public:
    struct Part {
        std::string md5;
        uint64_t length = 0;  // what the file holds of the part
    };

    PartDigests(std::string path, uint64_t partSize, uint64_t count)
        : path_(std::move(path)), partSize_(partSize), count_(count) {
        worker_ = startThread([this] { run(); });
    }
    // Digests known already, one per part.
    PartDigests(uint64_t partSize, std::vector<Part> parts)
        : partSize_(partSize), count_(parts.size()), parts_(std::move(parts)) {}
    // The worker looks at stop_ between reads, so the join waits for about one read, not for the
    // rest of the file. With digests known from the start there is no worker to join.
    ~PartDigests() {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
    }
    // The worker thread holds a pointer to this object, so the object must stay at its address.
    PartDigests(const PartDigests&) = delete;
    PartDigests& operator=(const PartDigests&) = delete;

    uint64_t partSize() const { return partSize_; }
    uint64_t count() const { return count_; }

    // Part `number` (from 1), once its digest is known.
    Part part(uint64_t number) {
        // The number must lie in 1..count: nothing is added past count, so a wait for a higher
        // number would not end. A digest that is already there is returned even when a later part
        // has failed.
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return parts_.size() >= number || error_; });
        if (parts_.size() >= number)
            return parts_[number - 1];
        std::rethrow_exception(error_);
    }

  private:
    void run() {
        try {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw Exception("FileIOException", "Cannot read the file to upload.",
                                {{"filePath", path_}});
            std::vector<uint8_t> buffer(FileHelper::kDigestReadSize);
            bool failed = false;
            for (uint64_t number = 1; number <= count_ && !failed && !stop_; ++number) {
                const uint64_t offset = (number - 1) * partSize_;
                Md5Stream md5;
                Part part;
                while (part.length < partSize_ && !stop_) {
                    // The last read of a part is shortened so that it stops at the part's end.
                    // With a buffer of 4 and parts of 10 bytes, the reads are 4, 4 and 2.
                    const size_t want = static_cast<size_t>(
                        std::min<uint64_t>(buffer.size(), partSize_ - part.length));
                    const ssize_t n = ::pread(fd, buffer.data(), want,
                                              static_cast<off_t>(offset + part.length));
                    // A read broken off by a signal is repeated at the same place, since
                    // part.length has not moved.
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        failed = true;
                    // Zero is the end of the file: the part keeps the shorter length it reached,
                    // or 0 when it starts past the end, and is still listed, so the waiting caller
                    // gets an answer.
                    if (n <= 0)
                        break;
                    md5.update(buffer.data(), static_cast<size_t>(n));
                    part.length += static_cast<uint64_t>(n);
                }
                if (failed)
                    break;
                part.md5 = DataIMNET::hexStringValue(md5.finish());
                std::lock_guard lock(mutex_);
                parts_.push_back(std::move(part));
                ready_.notify_all();
            }
            ::close(fd);
            if (failed)
                throw Exception("FileIOException", "Cannot read the file to upload.",
                                {{"filePath", path_}});
        } catch (...) {
            // An exception that left the thread function would end the process. It is kept
            // instead, and part() raises it in the thread that asks for a part that was not
            // reached.
            std::lock_guard lock(mutex_);
            error_ = std::current_exception();
            ready_.notify_all();
        }
    }

    const std::string path_;
    const uint64_t partSize_;
    const uint64_t count_;
    // Atomic because the worker reads it without taking the mutex.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards the three below
    std::condition_variable ready_;
    std::vector<Part> parts_;
    std::exception_ptr error_;
    std::thread worker_;  // last: it starts once the rest is made
};

namespace {

// What one read of a file gives an upload in parts: the whole file's MD5 (upper-case
// hexadecimal, as FileHelper::md5HashOfFileAtPath gives it) and the digests of its first
// `count` parts of `partSize` bytes (a part past the end of the file is empty).
struct UploadFileAndPartDigests {
    std::string whole;  // empty when cancelled
    std::shared_ptr<PartDigests> parts;
};

// Both kinds of digest from one pass over the file, side by side (Md5Twin), so the parts'
// digests cost neither a second read nor a second processor. Nothing when the file cannot be
// read; an empty whole digest when `cancelled` says so between two reads.
std::optional<UploadFileAndPartDigests> digestUploadFileAndParts(
    const std::string& path, uint64_t partSize, uint64_t count,
    const std::function<bool()>& cancelled) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::vector<uint8_t> buffer(FileHelper::kDigestReadSize);
    Md5Twin md5;
    std::vector<PartDigests::Part> parts;
    parts.reserve(static_cast<size_t>(count));
    uint64_t inPart = 0;  // bytes of the current part read so far
    for (;;) {
        // Asked before every read, so a cancel takes effect within one buffer even in a very large
        // file. The returned value has an empty whole digest and null parts, and the caller must
        // not take it for an unreadable file.
        if (cancelled())
            return UploadFileAndPartDigests{};
        // A read never runs over the end of a part, so a part's digest ends with its bytes.
        const size_t want =
            parts.size() < count
                ? static_cast<size_t>(std::min<uint64_t>(buffer.size(), partSize - inPart))
                : buffer.size();
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        md5.update(buffer.data(), static_cast<size_t>(n));
        inPart += static_cast<uint64_t>(n);
        // Closes a part once it is full. With parts of 4 bytes, a count of 2 and a file of 10
        // bytes, the parts close at 4 and 8; the last 2 bytes count for the whole digest alone.
        if (parts.size() < count && inPart == partSize) {
            parts.push_back({DataIMNET::hexStringValue(md5.finishSection()), inPart});
            inPart = 0;
        }
    }
    // The shorter last part: with the same file and a count of 3, it holds 2 bytes.
    if (parts.size() < count && inPart > 0)
        parts.push_back({DataIMNET::hexStringValue(md5.finishSection()), inPart});
    // The count comes from the size recorded earlier, and the file may have shrunk since. Missing
    // parts get the MD5 of no bytes and length 0, so there are exactly count entries, which
    // takePartDigests checks for.
    while (parts.size() < count)
        parts.push_back({DataIMNET::hexStringValue(Md5Stream().finish()), 0});
    std::string whole = DataIMNET::hexStringValue(md5.finishWhole());
    std::transform(whole.begin(), whole.end(), whole.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return UploadFileAndPartDigests{std::move(whole),
                                    std::make_shared<PartDigests>(partSize, std::move(parts))};
}

}  // namespace

std::shared_ptr<PartDigests> UploadCloudFileRequest::takePartDigests(uint64_t count) {
    // Moves the digests out, so they serve one transfer and the member is left empty. They are
    // used only if they were made for the same part size and count; otherwise a new PartDigests
    // reads the file on its own thread while parts are being sent.
    std::shared_ptr<PartDigests> digests = std::move(partDigests_);
    if (digests && digests->partSize() == kGroupThreshold && digests->count() == count)
        return digests;
    return std::make_shared<PartDigests>(localFilePath(), kGroupThreshold, count);
}

std::shared_ptr<UploadCloudFileRequest> UploadCloudFileRequest::requestWithFileRequest(
    const UploadFileRequest& record, std::shared_ptr<ZuBMBaseCharacter> sender,
    CloudFileChatPtr chat, std::shared_ptr<CloudFileEnv> env) {
    auto request = std::make_shared<UploadCloudFileRequest>(std::move(env));
    request->setRequestId(record.s_basemsgid);
    request->setStatus(kCloudFileWaiting);
    request->setLocalFilePath(record.filePath);
    request->setFileName(fs::path(record.filePath).filename().string());
    request->setContext(std::move(chat));
    // Builds the identifier from the request id, so setRequestId must come first: id 42 gives
    // "cloud_upload_42". On the personal storage way the stored identifier replaces it later.
    request->setFileId(request->objId());
    std::error_code ec;
    const auto size = fs::file_size(record.filePath, ec);
    // A missing or unreadable file is refused here, so a request made by this method has a real
    // size for the quota checks and the choice of a way.
    if (ec)
        throw Exception("InvalidArgumentException", ec.message(),
                        {{"filePath", record.filePath}});
    request->setSize(size);
    request->setSender(std::move(sender));
    return request;
}

std::shared_ptr<UploadCloudFileRequest> UploadCloudFileRequest::requestWithFileRequestWithPath(
    const std::string& path, std::shared_ptr<ZuBMBaseCharacter> sender, CloudFileChatPtr chat,
    std::shared_ptr<CloudFileEnv> env) {
    UploadFileRequest record;
    record.filePath = path;
    // The id is drawn before env is moved into the call below. Without a source of ids, or when it
    // gives none, the id is 0.
    record.s_basemsgid = env && env->newBaseMsgId ? env->newBaseMsgId().value_or(0) : 0;
    return requestWithFileRequest(record, std::move(sender), std::move(chat), std::move(env));
}

std::shared_ptr<UploadCloudFileRequest> UploadCloudFileRequest::requestWithMessage(
    const ZuBMMessage& message, const ZuBMMessageContentCloud& content,
    std::shared_ptr<CloudFileEnv> env) {
    // Makes a request again from a message sent earlier. The chat is not set here, and
    // startFileTransport returns at once while context() is null, so the caller has to set it
    // before a start.
    auto request = std::make_shared<UploadCloudFileRequest>(std::move(env));
    request->setRequestId(message.s_basemsgid());
    request->setSender(message.addresser());
    request->setStatus(kCloudFileWaiting);
    // The type holds the extension with its dot, as buildMessageContent writes it: "report" and
    // ".pdf" give "report.pdf".
    request->setFileName(content.name + content.type);
    // A negative size becomes 0; cast directly, -1 would turn into the largest 64-bit number and
    // fail the quota checks.
    request->setSize(static_cast<uint64_t>(std::max<int64_t>(content.size, 0)));
    request->setFileId(content.fileID);
    std::error_code ec;
    // Only an absolute path that exists on this machine is taken over. The message may name a file
    // that has been removed since or that lies on another computer.
    if (!content.path.empty() && content.path.front() == '/' && fs::exists(content.path, ec))
        request->setLocalFilePath(content.path);
    return request;
}

std::string UploadCloudFileRequest::descriptionWithFileName(const std::string& name,
                                                            int64_t status) {
    const char* word = nullptr;
    switch (status) {
    case 1: word = "uploadCloudFileRequest_Trans"; break;
    case 2: word = "uploadCloudFileRequest_Canceled"; break;
    case 3: word = "uploadCloudFileRequest_TransFail"; break;
    case 4: word = "uploadCloudFileRequest_TransSuccess"; break;
    default: break;
    }
    const std::string argument =
        word ? ui::localized(QString::fromUtf8(word)).toStdString() : name;
    return localizedFormat("uploadCloudFileRequest_CloudFile", {argument});
}

std::string UploadCloudFileRequest::objId() const {
    return "cloud_upload_" + std::to_string(static_cast<int64_t>(requestId()));
}

// The base class handles the common keys first; the speed is updated only if the data carries one,
// so the last known speed stays otherwise.
void UploadCloudFileRequest::updateStatusForProgress(const Dictionary& data) {
    CloudFileRequest::updateStatusForProgress(data);
    if (const auto* speed = dictionaryValue<double>(data, "uploadSpeed"))
        setSpeed(*speed);
}

bool UploadCloudFileRequest::isFileHelper() const {
    const auto chat = context();
    return chat && chat->uid() == kFileHelperUid;
}

// The word the storage calls expect. A missing chat counts as a group.
std::string UploadCloudFileRequest::chatKind() const {
    const auto chat = context();
    return chat && chat->targetIsTopic() ? "topic" : "group";
}

// The target's uid comes before the chat's own, which serves when there is no target; 0 stands for
// no chat.
int64_t UploadCloudFileRequest::chatTargetUid() const {
    const auto chat = context();
    if (!chat)
        return 0;
    return chat->target() ? chat->target()->uid() : chat->uid();
}

// Runs one whole upload on the calling thread: quota, digest, choice of the way, transfer and
// message. A missing chat, another chat type or a cancel ends it quietly, while failures are
// thrown. The digest must come before the ways, because they send fileMd5() with their first
// request.
void UploadCloudFileRequest::startFileTransport(const Control& control) {
    const auto chat = context();
    if (!chat)
        return;
    const ZUBMChatType type = chat->chatType();
    if (type != ZUBMChatType::Person && type != ZUBMChatType::Group &&
        type != ZUBMChatType::Topic)
        return;
    // Asked before the file is read, so a full group does not cost the hashing of a large file.
    if (type == ZUBMChatType::Group)
        checkQuota(control);
    const int32_t storageSwitch = env_->storageSwitch ? env_->storageSwitch() : 0;
    const std::string path = localFilePath();
    const int64_t maxPic = env_->maxPicSize ? env_->maxPicSize() : 0;
    // A file that goes in parts has its parts' digests computed with the whole file's, for the
    // way below to take; whatever the way leaves is dropped when the start ends.
    const bool inParts =
        type == ZUBMChatType::Person
            ? (storageSwitch & 8) != 0 && size() > kPersonThreshold
            : size() > kGroupThreshold &&
                  !(maxPic > 0 && size() < static_cast<uint64_t>(maxPic) && isThumbnailPicture(path));
    const auto cancelled = [control] { return control && control->isCancelled(); };
    struct DropDigests {
        std::shared_ptr<PartDigests>& digests;
        ~DropDigests() { digests.reset(); }
    } dropDigests{partDigests_};
    // Clears what an earlier start may have left; the guard above does the same on each way out,
    // exceptions included.
    partDigests_ = nullptr;
    if (path.empty()) {
        setFileMd5(std::string());
    } else if (inParts) {
        // The parts are kGroupThreshold bytes long for persons too: kPersonThreshold only decides
        // whether such a file goes in parts. takePartDigests refuses another part size and would
        // read the file a second time.
        auto digests = digestUploadFileAndParts(path, kGroupThreshold,
                                                ceilDiv(size(), kGroupThreshold), cancelled);
        setFileMd5(digests ? digests->whole : std::string());
        if (digests)
            partDigests_ = std::move(digests->parts);
    } else {
        setFileMd5(FileHelper::md5HashOfFileAtPath(path, cancelled).value_or(""));
    }
    // Must stand before the tests for an empty MD5: a cancelled digest is empty too and would
    // otherwise be reported as an unreadable file.
    if (control && control->isCancelled())
        return;
    std::error_code ec;
    // An empty MD5 has two causes with different reports: a file that is gone gives the user a
    // tip, while one that exists but could not be read raises FileIOException.
    if (fileMd5().empty() && (path.empty() || !fs::exists(path, ec)))
        throwTip("local file does not exist", 3,
                 localizedFormat("uploadCloudFileRequest_LocalFileMissing", {}));
    if (fileMd5().empty())
        throw Exception("FileIOException", "Cannot read the file to upload.", {{"filePath", path}});
    if (type == ZUBMChatType::Person) {
        // The same bit chooses the transType in buildMessageContent. The two must agree, or the
        // message would name a storage other than the one that holds the file.
        if (storageSwitch & 8) {
            startPersonalTraskFileTransport(control);
        } else {
            checkVelmQuota(control);
            startPersonalFileTransport(control);
        }
        return;
    }
    // A limit of 0 turns thumbnails off, and a picture exactly as large as the limit gets none.
    if (maxPic > 0 && size() < static_cast<uint64_t>(maxPic))
        setThumbData(generateImageThumb(path));
    // The thumbnail decides the way. If a picture above kGroupThreshold gives none, it goes as a
    // plain file; its part digests were not made above, so takePartDigests computes them then.
    if (!thumbData().empty())
        startGroupOrTopicImageTransport(control);
    else
        startGroupOrTopicFileTransport(control);
}

// ---- checks ------------------------------------------------------------------------------

void UploadCloudFileRequest::checkQuota(const Control& control) {
    const auto chat = context();
    const auto answer = env_->agent->cloudFileGetQuota(chat ? chat->uid() : 0, "group",
                                                       control ? control->getSplitControl(5) : nullptr);
    // No usable answer lets the upload go on: this check stops a file only when the server has
    // reported numbers that it would exceed.
    if (!answer || !answer->contains("code") || jsonInt(answer, "code") != 0)
        return;
    const uint64_t total = static_cast<uint64_t>(jsonInt(answer, "capt"));
    const uint64_t used = static_cast<uint64_t>(jsonInt(answer, "capu"));
    // Filling the space exactly is allowed: with 90 of 100 used, 10 more bytes pass and 11 raise
    // the tip.
    if (total < used + size())
        throwTip("group file quota overflow", 2,
                 localizedFormat("uploadCloudFileRequest_GroupOverflow",
                                 {sizeText(used), sizeText(total)}));
}

// An answer without "quota" lets the upload go on, as in checkQuota.
void UploadCloudFileRequest::checkVelmQuota(const Control& control) {
    const auto answer =
        env_->agent->velmCloudFileGetQuota(control ? control->getSplitControl(5) : nullptr);
    if (!answer || !answer->contains("quota"))
        return;
    const uint64_t quota = static_cast<uint64_t>(jsonInt(answer, "quota"));
    const uint64_t used = static_cast<uint64_t>(jsonInt(answer, "used"));
    // The used amount in the tip is capped at the quota: 120 used of 100 is shown as 100 of 100.
    // The comparison itself uses the real number.
    if (quota < used + size())
        throwTip("velm file quota overflow", 2,
                 localizedFormat("uploadCloudFileRequest_VelmOverflow",
                                 {sizeText(std::min(used, quota)), sizeText(quota)}));
}

// Stricter than the other two quota checks: a missing answer or an error code raises an exception
// here and ends the upload.
void UploadCloudFileRequest::checkTraskQuota(const Control& control) {
    const auto answer = env_->agent->traskPersonalCloudFileQueryWith({{"what", "quota"}}, control);
    checkZuServerCode(answer, "traskPersonalCloudFileQueryWith");
    const uint64_t total = static_cast<uint64_t>(jsonInt(answer, "total"));
    const uint64_t used = static_cast<uint64_t>(jsonInt(answer, "used"));
    if (total < used + size())
        throwTip("trask personal file quota overflow", 2,
                 localizedFormat("uploadCloudFileRequest_Overflow",
                                 {sizeText(used), sizeText(total)}));
}

// Returns only if there is an answer with a zero code, so callers may dereference the answer
// afterwards without a test of their own. An answer without a code is raised with "gfs_err" alone;
// a server's error code is put under both keys.
void UploadCloudFileRequest::checkZuServerCode(const std::shared_ptr<Json>& answer,
                                               const std::string& reason) {
    if (!answer || !answer->contains("code"))
        throw Exception("CloudFileException", reason, {{"gfs_err", int64_t{8}}});
    const int64_t code = jsonInt(answer, "code");
    if (code == 0)
        return;
    throw Exception("CloudFileException", reason, {{"gfs_err", code}, {"code", code}});
}

// Reads the whole picture into memory; startFileTransport calls it only below the picture limit,
// which bounds the size. An empty result, for another extension or a failed thumbnail, sends the
// file the plain way.
std::string UploadCloudFileRequest::generateImageThumb(const std::string& path) {
    if (!isThumbnailPicture(path))
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const auto thumb = FileHelper::imageThumb(data);
    return thumb ? std::string(thumb->begin(), thumb->end()) : std::string();
}

// Describes the stored file for the chat message. It reads fileId(), fileMd5() and thumbData()
// from the request, so these must be final before finishWay calls it.
std::shared_ptr<ZuBMMessageContentCloud> UploadCloudFileRequest::buildMessageContent(
    const std::string& stored) {
    auto content = std::make_shared<ZuBMMessageContentCloud>();
    const std::string path = localFilePath();
    const std::string name = fileName();
    content->path = path;
    content->fileID = fileId();
    content->thumbData = thumbData();
    content->name = fs::path(name).stem().string();
    const std::string ext = fs::path(path).extension().string();
    // An extension that is only a dot, as in "name.", counts as none. The type comes from the
    // local path, while the name comes from fileName().
    content->type = ext.size() > 1 ? ext : std::string();
    content->size = static_cast<int64_t>(size());
    const auto chat = context();
    const ZUBMChatType type = chat ? chat->chatType() : ZUBMChatType::None;
    const std::vector<std::string> args = {content->name, content->type, sizeText(size())};
    if (type == ZUBMChatType::Person) {
        const int32_t storageSwitch = env_->storageSwitch ? env_->storageSwitch() : 0;
        // The person values follow the storage switch; groups and topics have one value each.
        content->transType = (storageSwitch & 8) ? 9 : 3;
        content->customDec = localizedFormat("uploadCloudFileRequest_CloudFileAndUrl", args);
    } else if (type == ZUBMChatType::Group || type == ZUBMChatType::Topic) {
        content->transType = type == ZUBMChatType::Group ? 5 : 7;
        content->customDec = localizedFormat("uploadCloudFileRequest_ShareFile", args);
    }
    content->cPath = stored;
    content->dowloadUrl = stored;
    content->md5 = fileMd5();
    return content;
}

std::shared_ptr<ZuBMMessageContentCloud> UploadCloudFileRequest::cloudMessageContent() const {
    // Pairs with the lock in finishWay, so a reader gets either the old pointer or the new one.
    // Null until an upload has got that far.
    std::lock_guard lock(contentMutex_);
    return cloudMessageContent_;
}

// ---- ways --------------------------------------------------------------------------------

void UploadCloudFileRequest::startPersonalFileTransport(const Control& control) {
    // The flag is cleared for a repeated start; finishWay sets it once the bytes are stored and
    // the message is about to go out. No cPath is set on this way, and finishWay is told so.
    setIsMessageSending(false);
    const std::string stored = personalCloudTransfer(control);
    finishWay(stored, control, true);
}

void UploadCloudFileRequest::startPersonalTraskFileTransport(const Control& control) {
    setIsMessageSending(false);
    auto split = [&control](double x) { return control ? control->getSplitControl(x) : nullptr; };
    // The host is asked for once and kept in the request. The portions add up the same in both
    // branches, 1 + 4 or 5, which leaves 95 for the transfer.
    if (host().empty()) {
        setHost(queryTraskHost(split(1)));
        checkTraskQuota(split(4));
    } else {
        checkTraskQuota(split(5));
    }
    const std::string stored = size() <= kPersonThreshold
                                   ? personalTraskFileTransport(split(95))
                                   : personalTraskBigFileTransport(split(95));
    // Both are set before finishWay, which stores them with the bookmark and puts fileId() into
    // the message.
    setCPath(stored);
    setFileId(stored);
    finishWay(stored, control, false);
}

void UploadCloudFileRequest::startGroupOrTopicFileTransport(const Control& control) {
    setIsMessageSending(false);
    const std::string stored = size() <= kGroupThreshold
                                   ? startGroupOrTopicSmallFileTransport(control)
                                   : startGroupOrTopicBigFileTransport(control);
    // Without an identifier there is nothing a message could point to, so no bookmark is recorded
    // and no message is sent.
    if (stored.empty())
        return;
    setCPath(stored);
    finishWay(stored, control, false);
}

void UploadCloudFileRequest::startGroupOrTopicImageTransport(const Control& control) {
    setIsMessageSending(false);
    const std::string stored = size() <= kGroupThreshold
                                   ? startGroupOrTopicSmallImageTransport(control)
                                   : startGroupOrTopicBigImageTransport(control);
    if (stored.empty())
        return;
    // cPath must be set first: finishWay uses it as the key of the second bookmark.
    setCPath(stored);
    finishWay(stored, control, false);
}

// The common end of the ways, reached once the file is stored. The bookmark is recorded before the
// message is handed over, so the link to the local file does not depend on the send.
void UploadCloudFileRequest::finishWay(const std::string& stored, const Control&,
                                       bool personalCloud) {
    const std::string path = localFilePath();
    setBookmarkData(bookmarkFor(path));
    const auto chat = context();
    const auto target = chat ? chat->target() : nullptr;
    const auto sender = this->sender();
    const std::string upName = sender ? sender->userName().value_or("") : "";
    const bool group = chat && (chat->chatType() == ZUBMChatType::Group ||
                                chat->chatType() == ZUBMChatType::Topic);
    json data{{"transType", "up"},
              {"char_type", static_cast<uint32_t>(chat ? chat->chatTypeCode() : 0)},
              {"char_id", chatTargetUid()},
              {"up", upName},
              {"fname", fileName()}};
    if (personalCloud)
        data["targetName"] = target ? target->userName().value_or("") : "";
    // fileUpTime() is filled by share(), which the group and topic ways do not call, so the key is
    // left out for them.
    if (!group)
        data["ut"] = fileUpTime();
    if (const auto store = env_->store()) {
        store->saveCloudFileBookmarkData(std::to_string(static_cast<int64_t>(requestId())),
                                                 path, fileId(), bookmarkData(),
                                                 personalCloud ? std::string() : cPath(), &data);
        // A second record under the stored path, worded as a download, links that path to the
        // local file the user already has. The personal cloud way has no cPath to file it under.
        if (!personalCloud) {
            const std::string uper = fileUperName().empty() ? upName : fileUperName();
            json byPath{{"transType", "down"},
                        {"char_type", static_cast<uint32_t>(chat ? chat->chatTypeCode() : 0)},
                        {"char_id", chatTargetUid()},
                        {"up", uper},
                        {"fname", fileName()}};
            store->saveCloudFileBookmarkDataByCPath(cPath(), path, bookmarkData(), &byPath);
        }
    }
    auto content = buildMessageContent(stored);
    {
        // The content is in place before the sending flag goes up, so whoever sees the flag can
        // fetch the content.
        std::lock_guard lock(contentMutex_);
        cloudMessageContent_ = content;
    }
    setIsMessageSending(true);
    CloudFileAgent::sendCloudFileMessage(content, chat, *env_);
}

// ---- transfers ---------------------------------------------------------------------------

std::string UploadCloudFileRequest::personalCloudTransfer(const Control& control) {
    // Tries the rapid upload first: if it returns an identifier, no file contents have to go
    // through the calls below. Otherwise the size decides between one request and fragments.
    const Control upload = control ? control->getSplitControl(95) : nullptr;
    const Control rapid = control ? control->getSplitControl(1) : nullptr;
    const std::string path = localFilePath();
    if (auto stored = env_->agent->rapidUploadFile(path, rapid); stored && !stored->empty())
        return *stored;
    if (size() > kPersonThreshold)
        return uploadBigFile(upload);
    return env_->agent->uploadCloudFile(path, upload);
}

// Sends the fragments one after another and keeps what each call returns in file order, because
// the merge call gets that list to put the file together. A file of 2.5 times kPersonThreshold
// makes 3 fragments at offsets 0, 1 and 2 times that size, each with a third of the progress.
std::string UploadCloudFileRequest::uploadBigFile(const Control& control) {
    const uint64_t n = ceilDiv(size(), kPersonThreshold);
    const Control fragments = control ? control->getSplitControl(95) : nullptr;
    std::vector<std::string> md5s;
    md5s.reserve(n);
    const std::string path = localFilePath();
    for (uint64_t i = 0; i < n; ++i) {
        md5s.push_back(env_->agent->uploadCloudFileFragment(
            path, i * kPersonThreshold, kPersonThreshold,
            fragments ? fragments->getSplitControl(100.0 / static_cast<double>(n)) : nullptr));
    }
    return env_->agent->mergeCloudFileWithFragments(
        md5s, fs::path(path).filename().string(), control ? control->getSplitControl(5) : nullptr);
}

// Makes a stored file available to the other person and returns the identifier from that answer,
// which then replaces the one passed in. The size is read from the disk again, not taken from the
// request.
std::string UploadCloudFileRequest::share(const std::string& fid, const Control& control) {
    const auto answer = env_->agent->traskPersonFileUploadShareWithReceiver(
        chatTargetUid(), fid, fileName(), FileHelper::getFileSize(localFilePath()), control);
    checkZuServerCode(answer, "traskPersonFileUploadShareWithReceiver");
    if (answer->contains("stime")) {
        const json& stime = (*answer)["stime"];
        // The time is kept as text whichever form it arrives in: the number 1700 becomes "1700",
        // and text is taken without added quotes.
        setFileUpTime(stime.is_string() ? stime.get<std::string>() : stime.dump());
    }
    return jsonText(answer, "fid");
}

// Asks for a signed address, puts the file there, reports it as complete and shares it with the
// receiver. The order is fixed, since each step needs the answer of the one before. In the
// file-helper chat there is no sharing step.
std::string UploadCloudFileRequest::personalTraskFileTransport(const Control& control) {
    auto split = [](const Control& c, double x) { return c ? c->getSplitControl(x) : nullptr; };
    const bool helper = isFileHelper();
    const std::string path = localFilePath();
    const auto sign = env_->agent->cloudPersonFileUploadsignWithFile(
        path, fileMd5(), helper ? 256 : 0, host(), split(control, 5));
    const Control rest = split(control, 95);
    const int64_t code = jsonInt(sign, "code");
    // These two codes mean that the storage has the file already, so they must be tested before
    // checkZuServerCode, which would raise them as errors. The transfer is skipped, but the
    // receiver still needs the share.
    if (sign && sign->contains("code") && (code == 30005 || code == 1)) {
        LogHelper::logWithLevelAndFormat(1, "File is Already exists!");
        if (helper)
            return jsonText(sign, "fid");
        return share(jsonText(sign, "fid"), split(rest, 5));
    }
    checkZuServerCode(sign, "cloudPersonFileUploadsignWithFile");
    if (jsonText(sign, "url").empty())
        return jsonText(sign, "fid");
    env_->agent->traskPersonalUploadFile(jsonText(sign, "url"), path,
                                         FileHelper::md5ToBmd5(fileMd5()), jsonText(sign, "sign"),
                                         host(), split(rest, 85));
    const auto notify = env_->agent->traskPersonFileUploadNotifyWithFid(
        jsonText(sign, "fid"), std::string(), nullptr, split(rest, 5));
    checkZuServerCode(notify, "traskPersonFileUploadNotifyWithFid");
    if (helper)
        return jsonText(notify, "fid");
    // The identifier of the completion answer is shared, not the one from the signing answer.
    return share(jsonText(notify, "fid"), split(rest, 5));
}

// The same steps as for a small file, with the transfer split into parts: start, sign and put each
// part, then report the part records. The digests are taken first; if a worker was started and the
// file turns out to be stored already, leaving the method stops and joins it.
std::string UploadCloudFileRequest::personalTraskBigFileTransport(const Control& control) {
    auto split = [](const Control& c, double x) { return c ? c->getSplitControl(x) : nullptr; };
    const bool helper = isFileHelper();
    const std::string path = localFilePath();
    const uint64_t n = ceilDiv(size(), kGroupThreshold);
    const auto digests = takePartDigests(n);
    const auto init =
        env_->agent->getBigFileInt(path, fileMd5(), helper ? 256 : 0, host(), split(control, 5));
    const int64_t code = jsonInt(init, "code");
    if (init && init->contains("code") && (code == 30005 || code == 1)) {
        if (helper)
            return jsonText(init, "fid");
        return share(jsonText(init, "fid"), split(control, 3));
    }
    checkZuServerCode(init, "getBigFileInt");
    const std::string fid = jsonText(init, "fid");
    const std::string uploadId = jsonText(init, "uploadId");
    const Control parts = split(control, 90);
    // Each part's share of the progress, one fifth of it for signing: with 4 parts it is 25, split
    // into 5 and 20.
    const double s = 100.0 / static_cast<double>(n);
    // The portions of every part's sign and PUT, drawn in part order before any part starts.
    std::vector<std::pair<Control, Control>> portions;
    portions.reserve(n);
    for (uint64_t pn = 1; pn <= n; ++pn) {
        Control signPortion = split(parts, s * 0.2);
        portions.emplace_back(std::move(signPortion), split(parts, s * 0.8));
    }
    // Settled before the threads start, so both use the same host without asking the agent again.
    const std::string traskHost = host().empty() ? env_->agent->defaultTraskHost() : host();
    // The function runs on two threads at once. What it captures is only read, apart from
    // portions, where each part uses the entry of its own number; anything added here must keep to
    // that or take a lock.
    const json list = uploadCloudPartsInPairs(n, [&](uint64_t pn) {
        const PartDigests::Part data = digests->part(pn);
        std::string md5 = data.md5;
        std::transform(md5.begin(), md5.end(), md5.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const auto sign = env_->agent->getBigFilegetSginWithFid(
            fid, uploadId, host(), md5, static_cast<int64_t>(pn), portions[pn - 1].first);
        checkZuServerCode(sign, "getBigFilegetSginWithFid");
        // A successful answer that lists no part to send: nothing is put and no record is added,
        // but the parts after it still go.
        if (!sign->contains("parts") || !(*sign)["parts"].is_array() || (*sign)["parts"].empty())
            return UploadPartOutcome{UploadPartOutcome::Skipped, {}};
        const json& first = (*sign)["parts"][0];
        const std::string auth =
            first.contains("sign") && first["sign"].is_string() ? first["sign"].get<std::string>() : "";
        // The part's bytes go out streamed from the file, as read for its checksum.
        const auto part = env_->agent->traskUploadPartFileRange(
            jsonText(sign, "url"), path, (pn - 1) * kGroupThreshold, data.length,
            FileHelper::md5ToBmd5(md5), static_cast<int64_t>(pn), uploadId, auth, traskHost,
            portions[pn - 1].second);
        // No record came back, so the upload stops here and the list ends with the part before.
        if (!part)
            return UploadPartOutcome{};
        return UploadPartOutcome{UploadPartOutcome::Record, *part};
    });
    // Hands over the part records in part order, whichever part arrived first, and thereby ends
    // the multipart upload.
    const auto notify =
        env_->agent->traskPersonFileUploadNotifyWithFid(fid, uploadId, &list, split(control, 2));
    checkZuServerCode(notify, "traskPersonFileUploadNotifyWithFid");
    if (helper)
        return jsonText(notify, "fid");
    return share(jsonText(notify, "fid"), split(control, 3));
}

// Signs, puts and confirms a file in one piece. The confirmation must follow the put, and a
// failure of either is thrown, so an identifier is returned only when the steps went through.
std::string UploadCloudFileRequest::startGroupOrTopicSmallFileTransport(const Control& control) {
    const Control upload = control ? control->getSplitControl(95) : nullptr;
    const std::string kind = chatKind();
    const int64_t gid = chatTargetUid();
    const std::string path = localFilePath();
    const auto sign = env_->agent->cloudFileUploadsign(gid, path, fileMd5(), kind, control);
    checkZuServerCode(sign, "cloudFileUploadsign");
    // An empty address means there is nothing to send; the identifier from the signing answer is
    // then the result.
    if (!jsonText(sign, "url").empty()) {
        env_->agent->traskUploadFile(jsonText(sign, "url"), path, FileHelper::md5ToBmd5(fileMd5()),
                                     jsonText(sign, "sign"), upload);
        const auto success =
            env_->agent->cloudFileUploadSuccess(gid, jsonText(sign, "fid"), kind, control);
        checkZuServerCode(success, "cloudFileUploadSuccess");
    }
    return jsonText(sign, "fid");
}

// The multipart way for groups and topics. Here the start call gives one address for the parts,
// and each part is signed separately with its checksum.
std::string UploadCloudFileRequest::startGroupOrTopicBigFileTransport(const Control& control) {
    auto split = [](const Control& c, double x) { return c ? c->getSplitControl(x) : nullptr; };
    const Control d = split(control, 95);
    const std::string kind = chatKind();
    const int64_t gid = chatTargetUid();
    const std::string path = localFilePath();
    const auto init = env_->agent->cloudFileInitMultiUpload(gid, path, fileMd5(), kind, control);
    checkZuServerCode(init, "cloudFileInitMultiUpload");
    const std::string fid = jsonText(init, "fid");
    // Returns before the digests are taken, so no worker thread starts reading the file when there
    // is nothing to send.
    if (jsonText(init, "url").empty())
        return fid;
    const std::string upid = jsonText(init, "upid");
    const uint64_t n = ceilDiv(size(), kGroupThreshold);
    const auto digests = takePartDigests(n);
    const Control l = split(d, 95);
    // The portions of every part, drawn in part order before any part starts.
    std::vector<Control> portions;
    portions.reserve(n);
    for (uint64_t p = 1; p <= n; ++p)
        portions.push_back(split(l, 100.0 / static_cast<double>(n)));
    const std::string url = jsonText(init, "url");
    const std::string traskHost = env_->agent->defaultTraskHost();
    const json list = uploadCloudPartsInPairs(n, [&](uint64_t p) {
        const PartDigests::Part data = digests->part(p);
        const std::string b = FileHelper::md5ToBmd5(data.md5);
        const auto sign = env_->agent->cloudFileUploadPartSign(gid, fid, upid, b,
                                                              static_cast<int64_t>(p), kind, control);
        checkZuServerCode(sign, "cloudFileUploadPartSign");
        // Stays empty if the answer lacks a signature in the expected form, and the part is then
        // sent with an empty one.
        std::string auth;
        if (sign->contains("signs") && (*sign)["signs"].is_array() && !(*sign)["signs"].empty() &&
            (*sign)["signs"][0].contains("sign") && (*sign)["signs"][0]["sign"].is_string())
            auth = (*sign)["signs"][0]["sign"].get<std::string>();
        // Sends data.length bytes, not kGroupThreshold, because the last part is usually shorter:
        // a file of 2.5 times the threshold goes as 1, 1 and 0.5 times it. This also keeps the
        // range equal to the bytes that were hashed.
        const auto part = env_->agent->traskUploadPartFileRange(
            url, path, (p - 1) * kGroupThreshold, data.length, b, static_cast<int64_t>(p), upid,
            auth, traskHost, portions[p - 1]);
        if (!part)
            return UploadPartOutcome{};
        return UploadPartOutcome{UploadPartOutcome::Record, *part};
    });
    // Closes the multipart upload with the records in part order; the identifier counts as the
    // result only after this call has succeeded.
    const auto complete =
        env_->agent->cloudFileCompleteMultiPartUpload(gid, fid, upid, list, kind, control);
    checkZuServerCode(complete, "cloudFileCompleteMultiPartUpload");
    return fid;
}

// One request carries the picture and its answer names the stored file, so there is no separate
// signing or confirming step.
std::string UploadCloudFileRequest::startGroupOrTopicSmallImageTransport(const Control& control) {
    const auto answer = env_->agent->cloudFileImageUpload(
        chatTargetUid(), localFilePath(), fileMd5(), chatKind(),
        control ? control->getSplitControl(95) : nullptr);
    checkZuServerCode(answer, "cloudFileImageUpload");
    return jsonText(answer, "fid");
}

// The parts go strictly one after another, because each request carries the identifier from the
// answer before it; they cannot run in pairs as file parts do. One part at a time is held in
// memory.
std::string UploadCloudFileRequest::startGroupOrTopicBigImageTransport(const Control& control) {
    auto split = [](const Control& c, double x) { return c ? c->getSplitControl(x) : nullptr; };
    const Control l = split(split(control, 95), 95);
    const uint64_t n = ceilDiv(size(), kGroupThreshold);
    PartReader reader(localFilePath());
    // Empty for the first part; the first answer fills it, and each later answer replaces it.
    std::string fid;
    for (uint64_t i = 0; i < n; ++i) {
        const Control part = split(l, 100.0 / static_cast<double>(n));
        const Bytes data = reader.read(i * kGroupThreshold, kGroupThreshold);
        // Parts are numbered from 1, and the flag after the number is 1 for the last one: three
        // parts go as 1 with 0, 2 with 0 and 3 with 1.
        const auto answer = env_->agent->cloudFileImagePartUpload(
            chatTargetUid(), localFilePath(), fileMd5(), fid, static_cast<int32_t>(i + 1),
            i == n - 1 ? 1 : 0, data, chatKind(), part);
        checkZuServerCode(answer, "cloudFileImagePartUpload");
        fid = jsonText(answer, "fid");
        // The server can end the upload early with this value; the remaining parts are then not
        // read or sent, and the identifier just received is the result.
        if (jsonInt(answer, "fu") == 1)
            break;
    }
    return fid;
}

}  // namespace quenda::app
