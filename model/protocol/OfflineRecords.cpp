#include "model/protocol/OfflineRecords.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

// Records read at a time: a few tens of microseconds of work.
constexpr size_t kRecordsPerRead = 8;
// Jobs reading ahead of the visiting thread: reading a record costs about what visiting it does,
// so two keep ahead of it.
constexpr size_t kReadAheadJobs = 2;

// The records of one page and who has read which: each run of kRecordsPerRead records is taken
// by one reader (the visiting thread or the pool's job), read, then marked ready.
class RecordReader {
  public:
    explicit RecordReader(std::shared_ptr<const ZuIMSGetOfflineMsgResult> page)
        : page_(std::move(page)) {
        ZuIMSGetOfflineMsgResult::splitOfflineRecords(page_->messageData, spans_);
        records_.resize(spans_.size());
        failures_.resize(spans_.size());
        runs_ = (spans_.size() + kRecordsPerRead - 1) / kRecordsPerRead;
        ready_ = std::make_unique<std::atomic<bool>[]>(runs_);
    }

    size_t size() const { return records_.size(); }
    size_t runs() const { return runs_; }

    // Reads the first run nobody took yet; false when every run is taken.
    bool readNextRun() {
        const size_t run = next_.fetch_add(1);
        if (run >= runs_) {
            return false;
        }
        const size_t end = std::min(spans_.size(), (run + 1) * kRecordsPerRead);
        for (size_t i = run * kRecordsPerRead; i < end; ++i) {
            // What a reading throws reaches the visiting thread at the record's turn; the run is
            // marked ready all the same, so nobody waits for it for ever.
            try {
                read(i);
            } catch (...) {
                failures_[i] = std::current_exception();
            }
        }
        {
            std::lock_guard lock(mutex_);
            ready_[run].store(true, std::memory_order_release);
        }
        readyChanged_.notify_all();
        return true;
    }

    // Record `i` once read: when its run is not ready, this thread reads the runs nobody took
    // meanwhile, and waits only while another reader reads it.
    OfflineRecord& at(size_t i) {
        const size_t run = i / kRecordsPerRead;
        while (!ready_[run].load(std::memory_order_acquire)) {
            if (readNextRun()) {
                continue;
            }
            std::unique_lock lock(mutex_);
            readyChanged_.wait(lock,
                                [&] { return ready_[run].load(std::memory_order_acquire); });
        }
        if (failures_[i]) {
            std::rethrow_exception(failures_[i]);
        }
        return records_[i];
    }

  private:
    void read(size_t i) {
        auto packet = std::make_shared<ZUIMSPacket>();
        if (!packet->parseFromBuffer(page_->messageData.data() + spans_[i].packetOffset,
                                     spans_[i].packetLength)) {
            return;
        }
        if (packet->wsCmd == "msg") {
            records_[i].notice.emplace();
            records_[i].notice->updateMsgNotifyFromOffliePacket(*packet);
        }
        records_[i].packet = std::move(packet);
    }

    std::shared_ptr<const ZuIMSGetOfflineMsgResult> page_;
    std::vector<ZuIMSGetOfflineMsgResult::RecordSpan> spans_;
    std::vector<OfflineRecord> records_;
    std::vector<std::exception_ptr> failures_;
    size_t runs_ = 0;
    std::unique_ptr<std::atomic<bool>[]> ready_;
    std::atomic<size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable readyChanged_;
};

}  // namespace

void visitOfflineRecords(const std::shared_ptr<const ZuIMSGetOfflineMsgResult>& page,
                         const std::function<void(OfflineRecord&)>& visit) {
    if (!page) {
        return;
    }
    auto reader = std::make_shared<RecordReader>(page);
    const size_t jobs = reader->runs() > 1 ? std::min(reader->runs() - 1, kReadAheadJobs) : 0;
    for (size_t job = 0; job < jobs; ++job) {
        DispatchQueue::global()->async([reader] {
            while (reader->readNextRun()) {
            }
        });
    }
    for (size_t i = 0; i < reader->size(); ++i) {
        OfflineRecord& record = reader->at(i);
        if (record.packet) {
            visit(record);
        }
    }
    // The page's packets are freed on the pool: the caller goes on with the messages meanwhile.
    DispatchQueue::global()->async([reader = std::move(reader)] {});
}

}  // namespace quenda
