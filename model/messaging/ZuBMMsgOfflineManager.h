#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/message/ZuBMMessage.h"
#include "model/messaging/MessagingEnvironment.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class ZUIMSMsgNotifyObject;

// Fetches the messages kept for the user while no client of the user was connected: asks from
// the start (time 0, id 0); a reply with code 210 is split and, after a pause of 5 s, followed
// by the next page from where it ended; code 200 is the last page. The server forgets a page
// only once a request starts past it, so after the last page that carried anything one more
// request from where it ended says it is held; its empty answer ends the fetch. Message packets
// become messages for the service, any other packet goes to the protocol client's offline
// dispatch.
//
// A page is never dropped: the next page is asked for only once the one before it is stored.
// A request whose answer does not come in time is asked again from the same start, twice on one
// link, then at the next connection (the next fetch); a page the store refused is asked again
// from the same start once the store takes writes again (storeWritable) or at the next
// connection; a refused request stops the fetch until the next connection. So does a server
// that would keep the fetch going for ever: a page that says more follow (or that carried
// something and so is to be confirmed) while its `last_id` does not rise above the one it was
// asked from in the same mailbox (`offlineType`, `offlineId`; ids need not rise across
// mailboxes), and the page past the bound on pages of one connection (counted afresh at each
// connection, far above what a real backlog needs). The fetch's callers hear its first failure
// at once and its retries go on after.
// A chain of pages belongs to one sign-in: sign-out ends it, and a page that answers after
// that is still stored (the server handed it over) but asks for no further page.
class ZuBMMsgOfflineManager : public std::enable_shared_from_this<ZuBMMsgOfflineManager> {
  public:
    static constexpr std::chrono::milliseconds kPagePause{5000};
    // How many times a request whose answer did not come is asked again on one link.
    static constexpr int kTimeOutRetries = 2;
    // How many pages one connection's fetch takes at most.
    static constexpr size_t kPageBound = 10000;

    // Takes one page of messages, in order: calls `stored` (when it is not empty) once they are
    // durably stored, and the completion once they are stored and told to their listeners (an
    // error when they could not be stored). The next page is asked for from `stored` on, so
    // that telling one page overlaps fetching the next; the fetch ends with the completion of
    // its last page.
    using PageSink = std::function<void(std::vector<ZuBMMessagePtr> page,
                                        std::function<void()> stored, Completion<void> done)>;
    using Converter = std::function<ZuBMMessagePtr(const ZUIMSMsgNotifyObject& notice)>;

    ZuBMMsgOfflineManager(MessagingEnvironment environment, Converter convert, PageSink sink);

    // Called at every connection: starts the fetch, or goes on with a stopped one from where it
    // stopped. One fetch at a time: a call while a fetch runs completes when that fetch ends or
    // first fails.
    void fetch(Completion<void> done);
    // The store takes writes again after it refused some: a fetch stopped by a page the store
    // refused goes on, and with no fetch running one starts, for the received messages the
    // store refused meanwhile (the server keeps what was not acknowledged).
    void storeWritable();
    void logout();
    // Lowers the bound on pages of one connection (kPageBound) for a test.
    void setPageBoundForTesting(size_t bound);

  private:
    enum class Stop { Link, Store };

    void ask(const ZuIMSGetOfflineMsgRequestObject& param, uint64_t chain);
    // `link`: the connection the request went on.
    void take(const ZuIMSGetOfflineMsgRequestObject& param, uint64_t chain, uint64_t link,
              std::shared_ptr<ZuIMSGetOfflineMsgResult> reply);
    // Ends the chain `chain` when it is still the running one: the fetch is done.
    void finish(uint64_t chain);
    // The request `param` of the chain `chain` failed: tells the callers and asks again (a
    // time-out, while this link has retries left; any failure of a link replaced since) or
    // stops until `stop` comes.
    void fail(ErrorPtr error, const ZuIMSGetOfflineMsgRequestObject& param, uint64_t chain,
              uint64_t link, Stop stop, bool timedOut);
    // Asks with `next` once the pause is over, unless sign-out ended the chain meanwhile.
    void askAfterPause(const ZuIMSGetOfflineMsgRequestObject& next, uint64_t chain);

    MessagingEnvironment environment_;
    Converter convert_;
    PageSink sink_;
    std::mutex mutex_;
    bool running_ = false;
    // Counts the chains; a sign-out moves it on, so a late page knows it is stale.
    uint64_t chain_ = 0;
    // Where a stopped fetch goes on.
    std::optional<ZuIMSGetOfflineMsgRequestObject> resume_;
    // Counts the connections (the calls of fetch); requests of this link whose answers did not
    // come in time, in a row.
    uint64_t link_ = 0;
    int timeOuts_ = 0;
    // Pages taken since this connection's fetch started, and the most it takes.
    size_t pages_ = 0;
    size_t pageBound_ = kPageBound;
    std::vector<Completion<void>> waiting_;
    std::shared_ptr<void> pause_;
};

}  // namespace quenda
