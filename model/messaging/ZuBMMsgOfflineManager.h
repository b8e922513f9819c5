#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "model/message/ZuBMMessage.h"
#include "model/messaging/MessagingEnvironment.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class ZUIMSMsgNotifyObject;
struct ZuIMSGetOfflineMsgRequestObject;

// Fetches the messages kept for the user while no client of the user was connected: asks from
// the start (time 0, id 0); a reply with code 210 is split and, after a pause of 5 s, followed
// by the next page from where it ended; code 200 is the last page. Message packets become
// messages for the service, any other packet goes to the protocol client's offline dispatch.
// A chain of pages belongs to one sign-in: sign-out ends it, and a page that answers after
// that is still stored (the server handed it over) but asks for no further page.
class ZuBMMsgOfflineManager : public std::enable_shared_from_this<ZuBMMsgOfflineManager> {
  public:
    static constexpr std::chrono::milliseconds kPagePause{5000};

    // Takes one page of messages, in order: calls `stored` (when it is not empty) once they are
    // durably stored, and the completion once they are stored and told to their listeners. The
    // next page is asked for from `stored` on, so that telling one page overlaps fetching the
    // next; the fetch ends with the completion of its last page.
    using PageSink = std::function<void(std::vector<ZuBMMessagePtr> page,
                                        std::function<void()> stored, Completion<void> done)>;
    using Converter = std::function<ZuBMMessagePtr(const ZUIMSMsgNotifyObject& notice)>;

    ZuBMMsgOfflineManager(MessagingEnvironment environment, Converter convert, PageSink sink);

    // One fetch at a time: a call while a fetch runs completes when that fetch ends.
    void fetch(Completion<void> done);
    void logout();

  private:
    void ask(const ZuIMSGetOfflineMsgRequestObject& param, uint64_t chain);
    // Ends the chain `chain` when it is still the running one.
    void finish(ErrorPtr error, uint64_t chain);
    bool isCurrent(uint64_t chain);
    // Asks with `next` once the pause is over, unless sign-out ended the chain meanwhile.
    void askAfterPause(const ZuIMSGetOfflineMsgRequestObject& next, uint64_t chain);

    MessagingEnvironment environment_;
    Converter convert_;
    PageSink sink_;
    std::mutex mutex_;
    bool running_ = false;
    // Counts the chains; a sign-out moves it on, so a late page knows it is stale.
    uint64_t chain_ = 0;
    std::vector<Completion<void>> waiting_;
    std::shared_ptr<void> pause_;
};

}  // namespace quenda
