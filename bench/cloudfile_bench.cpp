// Cloud-file transfers against the peer's services over loopback TLS, each beside its floor:
//   1. a 256 MiB group upload (multipart) against a plain libcurl PUT of the same bytes to the
//      same object-storage endpoint; goal at least 0.7 of the floor's throughput;
//   2. a 256 MiB download against a plain libcurl GET into a file; goal at least 0.8;
//   3. the peak memory of a 1 GiB multipart upload over the idle process; goal at most 64 MiB.
// The client reports a download done only once the file and its name are on the disk, so the
// floor's clock, too, stops only after it has synced the file and its folder.
// Prints figures, floors and ratios. Usage: cloudfile_bench [MiB for 1 and 2] [MiB for 3]
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "model/entity/ZuBMGroup.h"
#include "runtime/files/FileHelper.h"
#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerCertificate.h"
#include "peer/PeerCloudFiles.h"

namespace {

using namespace quenda;
using namespace quenda::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class AnsweringLink : public ICloudFileChatLink {
  public:
    std::shared_ptr<ZuBMMessage> lastMessage(const CloudFileChatPtr&) override { return nullptr; }
    void updateLastMessage(const CloudFileChatPtr&) override {}
    void addOnetimeMessage(const std::string&, int32_t, const CloudFileChatPtr&) override {}
    void sendMessages(const std::vector<std::shared_ptr<ZuBMMessageContent>>&,
                      const CloudFileChatPtr&, Completion<void> callback) override {
        callback(nullptr);
    }
};

void writeFile(const std::string& path, uint64_t size, uint32_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    uint32_t x = seed;
    for (char& c : block) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    for (uint64_t left = size; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        block[0] = static_cast<char>(left);  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

long peakKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

long currentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The processor time of the whole process so far (the peer's threads included), user and
// system: a figure the machine's other load moves far less than the wall-clock time.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

size_t readFromFile(char* buffer, size_t size, size_t count, void* user) {
    return std::fread(buffer, size, count, static_cast<FILE*>(user));
}
size_t writeToFile(char* buffer, size_t size, size_t count, void* user) {
    return std::fwrite(buffer, size, count, static_cast<FILE*>(user));
}

// The floor: one libcurl exchange with the same headers and the same CA. A download is synced
// to the disk, the file and then its folder, before the clock stops (the time that took goes
// to *syncSeconds).
double curlSeconds(const std::string& url, bool put, const std::string& path,
                   const std::vector<std::string>& headers, const std::string& ca,
                   double* syncSeconds = nullptr) {
    CURL* easy = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    FILE* file = std::fopen(path.c_str(), put ? "rb" : "wb");
    if (put) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFromFile);
        curl_easy_setopt(easy, CURLOPT_READDATA, file);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(fs::file_size(path)));
    } else {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeToFile);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    }
    const auto start = Clock::now();
    const CURLcode rc = curl_easy_perform(easy);
    bool synced = true;
    const auto received = Clock::now();
    if (!put) {
        synced = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
        const int folder =
            ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        synced = synced && folder >= 0 && ::fsync(folder) == 0;
        if (folder >= 0)
            ::close(folder);
    }
    const auto end = Clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    if (syncSeconds)
        *syncSeconds = std::chrono::duration<double>(end - received).count();
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::fclose(file);
    if (!synced)
        std::printf("  floor file could not be synced\n");
    curl_slist_free_all(list);
    curl_easy_cleanup(easy);
    if (rc != CURLE_OK || status != 200)
        std::printf("  floor exchange failed: %s, status %ld\n", curl_easy_strerror(rc), status);
    return seconds;
}

std::shared_ptr<UploadCloudFileRequest> groupUpload(const std::shared_ptr<CloudFileEnv>& env,
                                                    const std::string& path) {
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(300);
    auto chat = std::make_shared<CloudFileChat>(300, ZUBMChatType::Group, group);
    UploadFileRequest record;
    record.filePath = path;
    record.s_basemsgid = 1;
    return UploadCloudFileRequest::requestWithFileRequest(record, nullptr, chat, env);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const uint64_t bigMib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const fs::path dir = fs::temp_directory_path() / ("quenda-cloud-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto certificate = peer::PeerCertificate::make();
    const std::string ca = (dir / "ca.pem").string();
    certificate->writePem(ca);
    URLRequestOperation::setExtraCaFile(ca);
    peer::PeerCloudFiles cloud((dir / "peer").string());
    if (!cloud.start(certificate)) {
        std::printf("cannot start the peer\n");
        return 1;
    }
    CloudFileAgent::Links links;
    links.endpoints.fileShareBase = cloud.baseUrl() + "/fileshare";
    links.endpoints.traskHost = cloud.hostAndPort();
    links.passportKrsid = [] { return std::string("peer-krsid"); };
    auto env = std::make_shared<CloudFileEnv>();
    env->agent = std::make_shared<CloudFileAgent>(links);
    env->chats = std::make_shared<AnsweringLink>();
    env->maxPicSize = [] { return int64_t{0}; };
    const uint64_t size = mib << 20;

    // 1. Upload.
    const std::string floorFile = (dir / "floor.bin").string();
    const std::string clientFile = (dir / "client.bin").string();
    writeFile(floorFile, size, 1);
    writeFile(clientFile, size, 2);
    const std::string floorMd5 = FileHelper::md5HashOfFileAtPath(floorFile).value_or("");
    const auto sign = env->agent->cloudFileUploadsign(300, floorFile, floorMd5, "group", nullptr);
    const double floorCpuStart = cpuSeconds();
    const double floorPut = curlSeconds(
        cloud.baseUrl() + (*sign)["url"].get<std::string>(), true, floorFile,
        {"Authorization: " + (*sign)["sign"].get<std::string>(), "Date: " + env->agent->traskTimestamp(),
         "Content-Md5: " + FileHelper::md5ToBmd5(floorMd5), "Content-Type: application/octet-stream",
         "Expect:"},
        ca);
    const double floorPutCpu = cpuSeconds() - floorCpuStart;
    const auto md5Start = Clock::now();
    FileHelper::md5HashOfFileAtPath(clientFile, [] { return false; });
    const double md5Seconds = std::chrono::duration<double>(Clock::now() - md5Start).count();
    auto request = groupUpload(env, clientFile);
    const double clientCpuStart = cpuSeconds();
    const auto start = Clock::now();
    request->startFileTransport(nullptr);
    const double clientPut = std::chrono::duration<double>(Clock::now() - start).count();
    const double clientPutCpu = cpuSeconds() - clientCpuStart;
    std::printf("upload %llu MiB to a group: client %.1f MiB/s (incl. MD5), floor %.1f MiB/s, "
                "ratio %.2f (goal >= 0.70)\n",
                static_cast<unsigned long long>(mib), mib / clientPut, mib / floorPut,
                floorPut / clientPut);
    std::printf("  the file's MD5 alone (1 MiB reads, one digest): %.2f s\n", md5Seconds);
    std::printf("  processor time, both ends: client %.2f s, floor %.2f s\n", clientPutCpu,
                floorPutCpu);

    // 2. Download.
    const std::string fid = request->cPath();
    const auto grant1 = env->agent->cloudFileDownloadsign(300, fid, "group", nullptr);
    double floorSync = 0;
    const double floorGetCpuStart = cpuSeconds();
    const double floorGet = curlSeconds(cloud.baseUrl() + (*grant1)["url"].get<std::string>(),
                                        false, (dir / "floor-get.bin").string(),
                                        {"Authorization: " + (*grant1)["sign"].get<std::string>(),
                                         "Date: " + env->agent->traskTimestamp()},
                                        ca, &floorSync);
    const double floorGetCpu = cpuSeconds() - floorGetCpuStart;
    const auto grant2 = env->agent->cloudFileDownloadsign(300, fid, "group", nullptr);
    const double clientGetCpuStart = cpuSeconds();
    const auto getStart = Clock::now();
    env->agent->traskDownloadFile((*grant2)["url"], (dir / "client-get.bin").string(),
                                  (*grant2)["sign"], nullptr);
    const double clientGet = std::chrono::duration<double>(Clock::now() - getStart).count();
    const double clientGetCpu = cpuSeconds() - clientGetCpuStart;
    std::printf("download %llu MiB: client %.1f MiB/s, floor %.1f MiB/s, ratio %.2f (goal >= 0.80)\n",
                static_cast<unsigned long long>(mib), mib / clientGet, mib / floorGet,
                floorGet / clientGet);
    std::printf("  the floor's final sync alone: %.2f s; without it: %.1f MiB/s, ratio %.2f\n",
                floorSync, mib / (floorGet - floorSync), (floorGet - floorSync) / clientGet);
    std::printf("  processor time, both ends: client %.2f s, floor %.2f s\n", clientGetCpu,
                floorGetCpu);
    fs::remove(floorFile);
    fs::remove(dir / "floor-get.bin");
    fs::remove(dir / "client-get.bin");

    // 3. Peak memory of a large multipart upload.
    const std::string big = (dir / "big.bin").string();
    writeFile(big, bigMib << 20, 3);
    fs::remove_all(dir / "peer");  // the peer's copies of the first files
    fs::create_directories(dir / "peer");
    // The peer runs in this process too; its part files go to disk as they arrive.
    const long idle = currentKiB();
    auto bigRequest = groupUpload(env, big);
    bigRequest->startFileTransport(nullptr);
    const long peak = peakKiB();
    std::printf("multipart upload of %llu MiB: peak %.1f MiB over idle %.1f MiB: +%.1f MiB "
                "(goal <= 64 MiB)\n",
                static_cast<unsigned long long>(bigMib), peak / 1024.0, idle / 1024.0,
                (peak - idle) / 1024.0);
    cloud.stop();
    fs::remove_all(dir);
    return 0;
}
