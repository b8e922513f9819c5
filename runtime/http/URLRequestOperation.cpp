/*
 * Runs one HTTP exchange over libcurl while the calling thread waits. sendRequest resets the
 * state, binds the cancel and network status handlers, configures a Connection and starts its
 * worker, then sleeps until isFinished_ is set, joins the worker and lets the parser make the
 * result. On the worker, curl's callbacks pass the head and body to the connectionDid... methods,
 * which fill the output stream and offer progress. Whichever ending comes first wins, because
 * markFinished and finishWithError test and set isFinished_ under mutex_. Progress has its own
 * lock, publishMutex_, and idle curl engines are shared by the whole process.
 */
#include "runtime/http/URLRequestOperation.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/http/HttpSessionHooks.h"
#include "runtime/events/IEventSource.h"
#include "runtime/log/LogHelper.h"
#include "runtime/events/Selector_IEventListener.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/HttpCookieStorage.h"
#include "platform/foundation/Thread.h"

namespace quenda {
namespace {

// Read again at each progress offer, so a new interval also reaches exchanges that are already
// running.
std::atomic<int64_t> gThrottleMillis{500};
// The transfer floor: the window and the rate a transfer must keep over it.
std::atomic<int64_t> gFloorWindowMillis{60000};
std::atomic<double> gFloorBytesPerSecond{1024.0};

// What curl reads from a file body at a time.
constexpr long kUploadBufferSize = 512L * 1024;

std::mutex gExtraCaMutex;
// The caller must hold gExtraCaMutex for as long as it uses the reference.
std::string& extraCaFileLocked() {
    static auto* path = new std::string();  // never destroyed: exchanges may outlive exit
    return *path;
}
uint64_t gExtraCaGeneration = 0;  // guarded by gExtraCaMutex; counts every change of the file

// The extra CA file and the count of its changes, read together.
std::pair<std::string, uint64_t> extraCaFileAndGeneration() {
    std::lock_guard lock(gExtraCaMutex);
    return {extraCaFileLocked(), gExtraCaGeneration};
}

// Transfer engines (multi handles) kept idle between exchanges with their open connections
// and the TLS state curl keeps in them, so that the next exchange with the same server skips
// the TCP and TLS handshakes. An engine serves one exchange at a time; it is taken again only
// for the same scheme, host and port under the same trusted authorities, and only after an
// exchange that ended normally (curl closes a connection left in the middle of a transfer).
class IdleEngines {
  public:
    // Bounds applied by give. The age limit below has no timer behind it: an engine idle for too
    // long is closed by the next take, whatever origin that asks for, unless give has pushed it
    // out before.
    static constexpr size_t kPerOrigin = 2;
    static constexpr size_t kTotal = 6;
    static constexpr std::chrono::seconds kMaxIdle{30};

    static IdleEngines& shared() {
        static auto* engines = new IdleEngines();  // never destroyed, as the CA path above
        return *engines;
    }

    // An idle engine for the origin, or a new one (null when none can be made).
    CURLM* take(const std::string& origin) {
        // Expired engines are only collected under the lock and closed after it, because closing
        // connections can take time and other exchanges would have to wait.
        std::vector<CURLM*> expired;
        CURLM* found = nullptr;
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (now - it->since > kMaxIdle) {
                    expired.push_back(it->multi);
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            }
            // The most recently used one first: its connection is the likeliest to be open.
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->origin == origin) {
                    found = it->multi;
                    // A reverse iterator's base() points one past its element, so the next one's
                    // base() is the element itself. For index 2 of 4, it.base() is index 3 and
                    // std::next(it).base() is index 2, the one to erase.
                    idle_.erase(std::next(it).base());
                    break;
                }
            }
        }
        for (CURLM* multi : expired) {
            curl_multi_cleanup(multi);
        }
        if (found != nullptr) {
            return found;
        }
        CURLM* multi = curl_multi_init();
        if (multi != nullptr) {
            // One exchange at a time needs one cached connection; a larger cache would also hold
            // sockets to hosts that a redirect merely passed through.
            curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
        }
        return multi;
    }

    // Keeps an engine whose exchange ended normally; the oldest beyond the bounds are closed.
    void give(CURLM* multi, const std::string& origin) {
        std::vector<CURLM*> dropped;
        {
            std::lock_guard lock(mutex_);
            // Appending keeps idle_ ordered by age. Both trimming loops below depend on this,
            // since they drop from the front.
            idle_.push_back({multi, origin, std::chrono::steady_clock::now()});
            // Counted after the push, so the new engine is included: with two already idle for
            // this origin the count is 3, and the loop closes the oldest and leaves 2.
            size_t sameOrigin = static_cast<size_t>(std::count_if(
                idle_.begin(), idle_.end(), [&](const Idle& i) { return i.origin == origin; }));
            for (auto it = idle_.begin(); it != idle_.end() && sameOrigin > kPerOrigin;) {
                if (it->origin == origin) {
                    dropped.push_back(it->multi);
                    it = idle_.erase(it);
                    --sameOrigin;
                } else {
                    ++it;
                }
            }
            // This bound ignores origins: a seventh idle engine pushes out the one that has waited
            // longest, whichever server it belongs to.
            while (idle_.size() > kTotal) {
                dropped.push_back(idle_.front().multi);
                idle_.erase(idle_.begin());
            }
        }
        for (CURLM* engine : dropped) {
            curl_multi_cleanup(engine);
        }
    }

  private:
    struct Idle {
        CURLM* multi;
        std::string origin;
        std::chrono::steady_clock::time_point since;
    };
    std::mutex mutex_;
    std::vector<Idle> idle_;  // oldest first
};

// "scheme://host:port" of the URL and the trust it is verified under; empty when the URL
// cannot be read (such an exchange gets an engine of its own).
std::string originOf(const std::string& url, const std::string& extraCa, uint64_t generation) {
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return {};
    }
    std::string origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL
    // without a port and one with port 443 share a key.
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        // The generation is part of the key because the path alone is not enough: setting the same
        // path again, perhaps with new contents, must also stop the reuse of older connections.
        origin = std::string(scheme) + "://" + host + ":" + port + " " +
                 std::to_string(generation) + " " + extraCa;
    }
    // The pointers start as null and curl_free accepts null, so this clean-up serves the case
    // where only some of the parts could be read as well.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return origin;
}

// Adds the extra CA file to the store of a TLS exchange, beside the system's authorities.
CURLcode addExtraCa(CURL*, void* sslContext, void* user) {
    // Points at the Connection's own copy of the path, which a setExtraCaFile during the exchange
    // does not touch.
    const auto* path = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
        return CURLE_SSL_CACERT_BADFILE;  // the exchange fails; it never trusts less or more
    }
    return CURLE_OK;
}

void ensureCurlGlobalInit() {
    // A second thread waits in call_once until the first has finished the initialisation, so no
    // handle is created before it is complete.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Strips blanks and line ends from both ends only: " a b \r\n" gives "a b". Text made of nothing
// else gives an empty string, which is how onHeader recognises the end of a head.
std::string trim(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// An integer read leniently from an event value, as the platform's integerValue did: numbers of
// any width, or a text starting with digits; anything else is 0.
int64_t integerValue(const std::any& value) {
    // The pointer form of any_cast matches the exact stored type and yields null otherwise,
    // without converting. Hence one branch for each type, with long and long long listed
    // separately even where they have the same width.
    if (const auto* v = std::any_cast<int>(&value))
        return *v;
    if (const auto* v = std::any_cast<unsigned>(&value))
        return *v;
    if (const auto* v = std::any_cast<long>(&value))
        return *v;
    if (const auto* v = std::any_cast<unsigned long>(&value))
        return static_cast<int64_t>(*v);
    if (const auto* v = std::any_cast<long long>(&value))
        return *v;
    if (const auto* v = std::any_cast<unsigned long long>(&value))
        return static_cast<int64_t>(*v);
    if (const auto* v = std::any_cast<short>(&value))
        return *v;
    if (const auto* v = std::any_cast<unsigned short>(&value))
        return *v;
    if (const auto* v = std::any_cast<signed char>(&value))
        return *v;
    if (const auto* v = std::any_cast<unsigned char>(&value))
        return *v;
    if (const auto* v = std::any_cast<bool>(&value))
        return *v ? 1 : 0;
    // The cast drops the fraction, so 2.9 becomes 2.
    if (const auto* v = std::any_cast<double>(&value))
        return static_cast<int64_t>(*v);
    if (const auto* v = std::any_cast<float>(&value))
        return static_cast<int64_t>(*v);
    if (const auto* v = std::any_cast<std::string>(&value)) {
        // stoll stops at the first character that does not fit, so "3abc" gives 3. It throws for
        // text without a number and for one out of range, and both end as 0.
        try {
            return std::stoll(*v);
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::string requestErrorText(const ErrorPtr& error) {
    if (!error) {
        return "(null)";
    }
    return "Error Domain=" + error->domain + " Code=" + std::to_string(error->code) + " \"" +
           error->description + "\"";
}

// The lower bound of a microsecond keeps the speed divisions finite: 1000 bytes with no measurable
// time passed give 1e9 bytes a second instead of a division by zero.
double secondsSince(std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::max(seconds, 1e-6);
}

}  // namespace

// The libcurl side of one exchange: an easy handle in a multi handle of its own, driven by one
// worker thread, which a cancel wakes at once.
struct URLRequestOperation::Connection {
    // The operation is held as a plain pointer. That works because sendRequest keeps a shared
    // reference to it and joins the worker before returning.
    explicit Connection(URLRequestOperation* operation) : op(operation) {}
    // The worker is joined first, since it uses everything released below. The easy handle leaves
    // the multi handle before either is cleaned up, and the header list goes after the easy
    // handle, which refers to it without a copy.
    ~Connection() {
        if (worker.joinable()) {
            worker.join();
        }
        if (multi != nullptr) {  // configured but never run
            curl_multi_remove_handle(multi, easy);
            curl_multi_cleanup(multi);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headerList);
        if (bodyFd >= 0) {
            ::close(bodyFd);
        }
    }

    // The next bytes of a file body (prefix, file range, suffix); a file that ends early fails
    // the exchange.
    static size_t onRead(char* buffer, size_t size, size_t count, void* user) {
        // One call serves one part, and a short count is fine for curl. With a prefix of 100
        // bytes, a range of 1000 and a suffix of 50, and room for 512, the calls return 100, 512,
        // 488, 50 and finally 0, which tells curl the body is over.
        auto* self = static_cast<Connection*>(user);
        const size_t room = size * count;
        if (self->prefixSent < self->bodyPrefix.size()) {
            const size_t n = std::min(room, self->bodyPrefix.size() - self->prefixSent);
            std::memcpy(buffer, self->bodyPrefix.data() + self->prefixSent, n);
            self->prefixSent += n;
            return n;
        }
        if (self->bodyLeft > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(room, self->bodyLeft));
            // pread takes the position from bodyOffset and leaves the descriptor's own position
            // alone, so onSeek can rewind by resetting numbers.
            const ssize_t n =
                ::pread(self->bodyFd, buffer, want, static_cast<off_t>(self->bodyOffset));
            // Returning 0 here would look like a normal end of the body although fewer bytes were
            // sent than announced, so an early end of file aborts just as a read error does.
            if (n <= 0) {
                return CURL_READFUNC_ABORT;
            }
            self->bodyOffset += static_cast<uint64_t>(n);
            self->bodyLeft -= static_cast<uint64_t>(n);
            return static_cast<size_t>(n);
        }
        const size_t n = std::min(room, self->bodySuffix.size() - self->suffixSent);
        std::memcpy(buffer, self->bodySuffix.data() + self->suffixSent, n);
        self->suffixSent += n;
        return n;
    }

    // Back to the start of a file body; curl asks for no other place.
    static int onSeek(void* user, curl_off_t offset, int origin) {
        auto* self = static_cast<Connection*>(user);
        if (offset != 0 || origin != SEEK_SET) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        // Must come before bodyOffset is reset, as it needs the distance read. For a range of 500
        // bytes from offset 1000 with 200 read, bodyOffset is 1200 and bodyLeft 300; 300 + 200
        // restores 500, and only then does the offset go back to 1000.
        self->bodyLeft += self->bodyOffset - self->bodyStart;
        self->bodyOffset = self->bodyStart;
        self->prefixSent = 0;
        self->suffixSent = 0;
        return CURL_SEEKFUNC_OK;
    }

    // Null on success.
    ErrorPtr configure(const URLRequest& request) {
        // Runs on the calling thread before the worker exists, so it needs no lock for the members
        // it fills. An early return releases nothing itself; the destructor does that.
        ensureCurlGlobalInit();
        easy = curl_easy_init();
        if (easy == nullptr) {
            return makeError(kTransportErrorDomain, CURLE_FAILED_INIT, "cannot create a transfer");
        }
        const std::string& method = request.httpMethod();
        const std::optional<Bytes>& body = request.httpBody();
        const bool bodyless = method == "GET" || method == "HEAD";
        // An empty body counts for methods such as PUT, which then send a length of 0, but not for
        // GET or HEAD. A GET with a body of 10 bytes does send it, through the last branch below.
        const bool sendsBody = body && (!body->empty() || !bodyless);

        CURLcode rc = CURLE_OK;
        // Keeps the first failure. Later options are still applied but cannot overwrite it, so one
        // check after the last option is enough.
        auto set = [&rc](CURLcode result) {
            if (rc == CURLE_OK) {
                rc = result;
            }
        };
        set(curl_easy_setopt(easy, CURLOPT_URL, request.url().c_str()));
        set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer));
        set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
        set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
        set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
        set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L));
        // Certificate and host name checks are never turned off; an extra authority may only
        // be added to the system's.
        set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
        set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
        uint64_t trustGeneration = 0;
        // Path and count are taken in one step, so the key built from them describes the very file
        // this exchange will load.
        std::tie(extraCaFile, trustGeneration) = extraCaFileAndGeneration();
        origin = originOf(request.url(), extraCaFile, trustGeneration);
        // curl stores the address of extraCaFile and not its text. The string must therefore stay
        // a member and stay unchanged until the exchange ends.
        if (!extraCaFile.empty()) {
            set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addExtraCa));
            set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extraCaFile));
        }
        // The request time-out, as the platform applied it: for connecting, and as the longest
        // time without a byte moving.
        const double timeout = request.timeoutInterval() > 0 ? request.timeoutInterval()
                                                             : URLRequest::kDefaultTimeoutInterval;
        set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000)));
        set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
        set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(timeout))));
        set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024));
        // And as a whole: see overdue().
        answerTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(2 * timeout));
        // The size limit is exclusive: a body of 65536 bytes is still an answer unless the pace
        // says otherwise, one of 65537 is a transfer.
        transfer = request.pace() == URLRequest::Pace::Transfer || request.httpBodyFile() ||
                   (body && body->size() > URLRequest::kTransferBodyBytes);
        // Copied once, so that overdue and pollMillis work with the same window throughout; a
        // later setTransferFloor applies to exchanges configured after it.
        floorWindow = URLRequestOperation::transferFloorWindow();
        floorRate = URLRequestOperation::transferFloorRate();

        // Tested before the method, so a body file is sent whatever the method is, and takes
        // precedence over an in-memory body.
        if (const auto& file = request.httpBodyFile()) {
            // Streamed from the file as curl asks for it, never held whole in memory.
            bodyFd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (bodyFd < 0) {
                return makeError(kTransportErrorDomain, CURLE_READ_ERROR,
                                 "cannot open the body file");
            }
            // bodyStart stays fixed as the place onSeek returns to, while bodyOffset moves with
            // each read.
            bodyStart = bodyOffset = file->offset;
            bodyLeft = file->length;
            bodyPrefix = file->prefix;
            // The length announced below is the sum of the three parts, and onRead has to deliver
            // exactly that many bytes: 100 + 1000 + 50 makes 1150.
            bodySuffix = file->suffix;
            set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
            set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(file->length + file->prefix.size() +
                                                         file->suffix.size())));
            set(curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Connection::onRead));
            set(curl_easy_setopt(easy, CURLOPT_READDATA, this));
            // A body sent on a kept connection that the server had just closed is sent again
            // from its start on a new one.
            set(curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Connection::onSeek));
            set(curl_easy_setopt(easy, CURLOPT_SEEKDATA, this));
            set(curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize));
            // POST mode is what makes curl send the body; this replaces only the method word on
            // the request line, so a PUT keeps the same body handling.
            if (method != "POST") {
                set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
            }
        } else if (method == "HEAD") {
            set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
        } else if (method == "GET" && !sendsBody) {
            set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
        } else {
            // POST comes here even with no body at all and then announces a length of 0.
            if (sendsBody || method == "POST") {
                static const uint8_t kNothing = 0;
                // curl must get a non-null pointer even for an empty body, because a null one
                // makes it ask the read callback for data. It does not copy the bytes either; they
                // stay valid because the operation holds the request until the exchange is over.
                const uint8_t* data = body && !body->empty() ? body->data() : &kNothing;
                // The size is given explicitly since a body may contain zero bytes, at which curl
                // would otherwise stop counting.
                const curl_off_t size = body ? static_cast<curl_off_t>(body->size()) : 0;
                set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size));
                set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data));
            }
            // A forced method word is also used for the requests that follow a redirect. POST is
            // left to curl, whose own rules may turn it into GET after some redirects.
            if (method != "POST") {
                set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
            }
        }

        bool hasExpect = false;
        bool hasCookie = false;
        for (const auto& [name, value] : request.allHTTPHeaderFields()) {
            // A request can hold only valid fields; check again, the wire is what matters.
            if (!HttpFields::isValidName(name) || !HttpFields::isValidValue(value)) {
                return makeError(kTransportErrorDomain, CURLE_BAD_FUNCTION_ARGUMENT,
                                 "invalid header field");
            }
            hasExpect = hasExpect || HttpFields::equalsIgnoringCase(name, "Expect");
            hasCookie = hasCookie || HttpFields::equalsIgnoringCase(name, "Cookie");
            // In curl's header list "Name;" sends the field with an empty value, whereas "Name:"
            // with nothing behind it would remove the field instead.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            headerList = curl_slist_append(headerList, line.c_str());
        }
        if (!hasCookie) {
            // The shared cookie store decides which hosts get which cookies; a Cookie field the
            // caller set itself wins.
            const std::string cookies =
                HttpCookieStorage::shared().cookieHeaderForURL(request.url());
            // A cookie string that is unfit for a header is left out and the exchange goes on,
            // unlike a bad field of the request itself, which fails it above.
            if (!cookies.empty() && HttpFields::isValidValue(cookies)) {
                headerList = curl_slist_append(headerList, ("Cookie: " + cookies).c_str());
            }
        }
        if (!hasExpect) {
            // No "100 Continue" round trip before a body.
            headerList = curl_slist_append(headerList, "Expect:");
        }
        set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList));

        set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Connection::onHeader));
        set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
        set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Connection::onWrite));
        set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
        set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Connection::onProgress));
        set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this));
        set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
        if (rc != CURLE_OK) {
            return makeError(kTransportErrorDomain, rc, curl_easy_strerror(rc));
        }
        // Taken last, so that the failures above do not use up an idle engine. No lock is needed
        // yet: sendRequest has not published this Connection, and a cancel cannot reach it.
        multi = origin.empty() ? curl_multi_init() : IdleEngines::shared().take(origin);
        if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
            return makeError(kTransportErrorDomain, CURLE_FAILED_INIT, "cannot start a transfer");
        }
        return nullptr;
    }

    void start() {
        worker = startThread([this] { run(); });
    }

    void join() {
        // After a first join the thread is no longer joinable, so the destructor's own check finds
        // nothing left to do.
        if (worker.joinable()) {
            worker.join();
        }
    }

    // Stops the transfer from any thread; the worker notices at once.
    void cancel() {
        // The flag is set before the wake-up, so the worker sees it when the poll returns. A
        // wake-up sent while the worker is not polling makes its next poll return at once. The
        // lock stops run from closing the engine or giving it away between the null check and the
        // call. The worker may come here itself through a failed write, as it holds no multiMutex
        // while curl runs its callbacks.
        aborted = true;
        std::lock_guard lock(multiMutex);
        if (multi != nullptr) {
            curl_multi_wakeup(multi);
        }
    }

    // The bytes moved up and down so far, counted across the restarts of curl's own counts (a
    // redirect, a body sent again).
    curl_off_t movedSoFar() {
        curl_off_t down = 0;
        curl_off_t up = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
        // A count lower than the last one means curl started again from zero, so the whole new
        // count is growth. Readings of 500, 700 and then 100 add 500, 200 and 100, which makes
        // 800.
        const auto grown = [](curl_off_t now, curl_off_t& last) {
            const curl_off_t step = now >= last ? now - last : now;
            last = now;
            return step;
        };
        moved += grown(down, lastDownloaded) + grown(up, lastUploaded);
        return moved;
    }

    // Why the exchange has lasted too long, or null: an answer past its deadline; a transfer
    // past it that moved less than the floor over the floor's window. Called at least every
    // eighth of the window.
    const char* overdue(std::chrono::steady_clock::time_point now) {
        // Counts are taken from the start and not just after the deadline, so that a full window
        // of history can already exist when the deadline passes.
        const curl_off_t total = movedSoFar();
        // Spacing the entries keeps the queue short: a window of 60 s stores one at most every
        // 3.75 s.
        if (moves.empty() || now - moves.back().first >= floorWindow / 16) {
            moves.emplace_back(now, total);
        }
        // The oldest kept count is the last one from before the window.
        while (moves.size() >= 2 && moves[1].first <= now - floorWindow) {
            moves.pop_front();
        }
        if (now < deadline) {
            return nullptr;
        }
        if (!transfer) {
            return "no whole answer within twice the time-out";
        }
        // The queue cannot be empty here, because the first call adds an entry and the loop above
        // leaves at least one.
        const auto& [since, before] = moves.front();
        // Without a whole window of history there is no verdict. With a time-out of 10 s the
        // deadline passes after 20 s, yet under a window of 60 s a slow transfer goes on until
        // about 60 s have been observed.
        if (now - since < floorWindow) {
            return nullptr;
        }
        const double seconds = std::chrono::duration<double>(now - since).count();
        // The rate is compared over the time really covered, which may exceed the window: at 1024
        // bytes a second and 64 s, at least 65536 bytes must have moved. A rate of 0 lets a fully
        // stalled transfer pass this test.
        if (static_cast<double>(total - before) >= floorRate * seconds) {
            return nullptr;
        }
        return "the transfer fell below its lowest rate";
    }

    // How long to wait for the transfer at most before looking at the time again.
    int pollMillis(std::chrono::steady_clock::time_point now) const {
        // An eighth of the window, capped at a second: 60 s would give 7.5 s and becomes 1 s, 2 s
        // gives 250 ms.
        std::chrono::steady_clock::duration wait =
            std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1), floorWindow / 8);
        if (now < deadline) {
            wait = std::min(wait, deadline - now);
        }
        // Rounded up, so that the poll does not wake just short of the deadline and spin. The
        // lower limit of 1 matters for tiny windows, where an eighth of 1 ms comes to 0.
        const auto millis = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        return static_cast<int>(std::clamp<int64_t>(millis, 1, 1000));
    }

    void run() {
        CURLcode result = CURLE_OK;
        bool done = false;
        // The time runs from here and not from configure: with a time-out of 60 s the deadline is
        // 120 s after the worker starts.
        deadline = std::chrono::steady_clock::now() + answerTime;
        while (!aborted && !done) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            int left = 0;
            // The result comes only through this queue, so it is read after each step. There is
            // one easy handle, hence one DONE message to expect.
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            // Checked before the time limits, so an exchange that completes right at its deadline
            // still succeeds.
            if (done) {
                break;
            }
            // Without this, a handle that stopped without reporting a result would leave the loop
            // polling with nothing to wait for.
            if (mc == CURLM_OK && running == 0) {
                mc = CURLM_INTERNAL_ERROR;  // ended without a result
            }
            const auto now = std::chrono::steady_clock::now();
            if (const char* why = mc == CURLM_OK ? overdue(now) : nullptr) {
                result = CURLE_OPERATION_TIMEDOUT;
                // The reason travels in curl's error buffer, from where the failure text below
                // picks it up.
                std::snprintf(errorBuffer, sizeof errorBuffer, "%s", why);
                break;
            }
            if (mc == CURLM_OK) {
                // Returns on socket activity, on the wake-up sent by cancel, or when it is time to
                // look at the limits again.
                mc = curl_multi_poll(multi, nullptr, 0, pollMillis(now), nullptr);
            }
            if (mc != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                std::snprintf(errorBuffer, sizeof errorBuffer, "%s", curl_multi_strerror(mc));
                done = true;
            }
        }
        {
            // Once multi is null, a late cancel only sets the flag and cannot wake an engine that
            // already serves another exchange. The easy handle is detached first, so the engine
            // keeps just its connection, while the easy handle can still be asked for the status
            // and URL.
            std::lock_guard lock(multiMutex);
            curl_multi_remove_handle(multi, easy);
            if (done && result == CURLE_OK && !aborted && !origin.empty()) {
                IdleEngines::shared().give(multi, origin);
            } else {
                curl_multi_cleanup(multi);
            }
            multi = nullptr;
        }
        if (aborted) {
            return;  // the operation has already ended (cancel, offline, stream failure)
        }
        if (result == CURLE_OK) {
            // An answer without a body never reaches onWrite, so its head is delivered here. This
            // must precede the finish, which wakes the caller to read the response.
            if (!responseDelivered) {
                deliverResponse();
            }
            op->connectionDidFinishLoading();
            return;
        }
        std::string text = curl_easy_strerror(result);
        if (errorBuffer[0] != '\0') {
            text.append(": ").append(errorBuffer);
        }
        op->connectionDidFailWithError(makeError(kTransportErrorDomain, result, text),
                                       responseDelivered ? nullptr : lastCompleteResponse());
    }

    // Status and URL belong to the last answer after redirects. A length of -1 means the server
    // announced none.
    URLResponsePtr currentResponse() const {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return std::make_shared<const URLResponse>(url != nullptr ? url : "", status,
                                                   responseHeaders, length);
    }

    // The head of the final answer when one had fully arrived before a failure.
    URLResponsePtr lastCompleteResponse() const {
        // If the connection drops after a complete 200 head but before the first body byte, the
        // caller gets that head along with the error. An interim answer such as 100 is not
        // reported.
        if (!headerBlockComplete) {
            return nullptr;
        }
        URLResponsePtr response = currentResponse();
        return response->statusCode() >= 200 ? response : nullptr;
    }

    void deliverResponse() {
        // Set before the call, so that the head is handed over once.
        responseDelivered = true;
        op->connectionDidReceiveResponse(currentResponse());
    }

    static size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
        auto* self = static_cast<Connection*>(user);
        const size_t length = size * count;
        // A return value other than the length received makes curl end the transfer; onWrite uses
        // the same means.
        if (self->aborted) {
            return 0;
        }
        const std::string_view line(buffer, length);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new head (after a redirect or an interim answer): forget the last one.
            self->responseHeaders.clear();
            self->headerBlockComplete = false;
            return length;
        }
        const std::string text = trim(line);
        if (text.empty()) {
            self->headerBlockComplete = true;
            return length;
        }
        // Split at the first colon only, so a value may contain more: "X-Time: 10:30" gives
        // "10:30". A line without a colon is skipped and does not fail the exchange.
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            return length;
        }
        std::string name = trim(std::string_view(text).substr(0, colon));
        std::string value = trim(std::string_view(text).substr(colon + 1));
        auto it = self->responseHeaders.find(name);
        if (it == self->responseHeaders.end()) {
            self->responseHeaders.emplace(std::move(name), std::move(value));
        } else {
            // Repeated fields become one list in order of arrival: two lines with the values "a"
            // and "b" are stored as "a, b".
            it->second.append(", ").append(value);
        }
        return length;
    }

    static size_t onWrite(char* buffer, size_t size, size_t count, void* user) {
        auto* self = static_cast<Connection*>(user);
        const size_t length = size * count;
        if (self->aborted) {
            return 0;
        }
        // The first body bytes show that the head is the final one, as curl does not pass on the
        // body of a redirect it follows. The stream has to be opened by this delivery before any
        // data is written to it.
        if (!self->responseDelivered) {
            self->deliverResponse();
        }
        if (self->aborted ||
            !self->op->connectionDidReceiveData(reinterpret_cast<const uint8_t*>(buffer), length)) {
            return 0;
        }
        return length;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal,
                          curl_off_t ulnow) {
        auto* self = static_cast<Connection*>(user);
        if (self->aborted) {
            return 1;
        }
        // curl also calls this when nothing has moved, so only growth is reported. If a body is
        // sent again from the start after 800 bytes, there is no report until the new count passes
        // 800.
        if (ulnow > self->uploaded) {
            self->uploaded = ulnow;
            self->op->connectionDidSendBodyData(ulnow, ultotal);
        }
        return self->aborted ? 1 : 0;
    }

    URLRequestOperation* const op;
    int bodyFd = -1;  // a file body, sent by onRead
    // While a file body is sent, bodyOffset + bodyLeft stays equal to bodyStart plus the file
    // length; onRead and onSeek both keep this.
    uint64_t bodyStart = 0;
    uint64_t bodyOffset = 0;
    uint64_t bodyLeft = 0;
    Bytes bodyPrefix, bodySuffix;
    size_t prefixSent = 0, suffixSent = 0;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // guarded by multiMutex once the worker runs
    std::mutex multiMutex;
    // curl refers to this list without copying it, so it must last as long as the easy handle.
    curl_slist* headerList = nullptr;
    std::string extraCaFile;  // read once per exchange; the TLS set-up reads it
    std::string origin;       // where the engine may be taken again; empty: never
    // Never set back: a Connection serves one exchange, and sendRequest makes a new one each time.
    std::atomic<bool> aborted{false};
    // curl writes here during the transfer, so it has to live as long as the easy handle. run puts
    // its own reasons in it too.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Worker-only state.
    HeaderFields responseHeaders;
    bool headerBlockComplete = false;
    bool responseDelivered = false;
    curl_off_t uploaded = 0;
    // How long it may last (set up by configure, the deadline when it starts), and what it
    // moved within the floor's window.
    std::chrono::steady_clock::duration answerTime{};
    std::chrono::steady_clock::time_point deadline;
    bool transfer = false;
    std::chrono::milliseconds floorWindow{60000};
    double floorRate = 0;
    // Pairs of a time and the total moved by then, oldest first; filled and trimmed by overdue.
    std::deque<std::pair<std::chrono::steady_clock::time_point, curl_off_t>> moves;
    curl_off_t moved = 0;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    std::thread worker;
};

// --- life ----------------------------------------------------------------------------------

URLRequestOperation::URLRequestOperation(ConstURLRequestPtr request, HttpResponseParserPtr parser)
    : request_(std::move(request)), responseParser_(std::move(parser)) {}

URLRequestOperation::~URLRequestOperation() {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined outside it, because the worker may need mutex_ to
        // come to its end.
        connection = std::move(connection_);
    }
    if (connection) {
        connection->cancel();
        connection->join();
    }
}

std::shared_ptr<URLRequestOperation> URLRequestOperation::create(ConstURLRequestPtr request) {
    return create(std::move(request), std::make_shared<HttpResponseMemoryParser>());
}

std::shared_ptr<URLRequestOperation> URLRequestOperation::create(ConstURLRequestPtr request,
                                                                 HttpResponseParserPtr parser) {
    // Replacing null here lets setupOperation and sendRequest use the parser without a check.
    if (!parser) {
        parser = std::make_shared<HttpResponseMemoryParser>();
    }
    return std::make_shared<URLRequestOperation>(std::move(request), std::move(parser));
}

void URLRequestOperation::setProgressThrottleInterval(std::chrono::milliseconds interval) {
    gThrottleMillis.store(interval.count());
}

void URLRequestOperation::setExtraCaFile(std::string path) {
    std::lock_guard lock(gExtraCaMutex);
    extraCaFileLocked() = std::move(path);
    ++gExtraCaGeneration;  // connections verified under the former trust are not reused
}

std::string URLRequestOperation::extraCaFile() {
    std::lock_guard lock(gExtraCaMutex);
    return extraCaFileLocked();
}

std::chrono::milliseconds URLRequestOperation::progressThrottleInterval() {
    return std::chrono::milliseconds(gThrottleMillis.load());
}

void URLRequestOperation::setTransferFloor(std::chrono::milliseconds window,
                                           double bytesPerSecond) {
    // A window of 0 or less becomes 1 ms. A negative rate becomes 0, and with that no transfer is
    // ever ended for being slow.
    gFloorWindowMillis.store(std::max<int64_t>(window.count(), 1));
    gFloorBytesPerSecond.store(std::max(bytesPerSecond, 0.0));
}

std::chrono::milliseconds URLRequestOperation::transferFloorWindow() {
    return std::chrono::milliseconds(gFloorWindowMillis.load());
}

double URLRequestOperation::transferFloorRate() {
    return gFloorBytesPerSecond.load();
}

bool URLRequestOperation::isFinished() const {
    std::lock_guard lock(mutex_);
    return isFinished_;
}

URLResponsePtr URLRequestOperation::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

ErrorPtr URLRequestOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// --- sending -------------------------------------------------------------------------------

URLResponseWrapperPtr URLRequestOperation::sendRequest(
    const std::shared_ptr<IExecutionControl>& control) {
    // A null answer means that no exchange was started. Once it runs, a cancel comes back as a
    // wrapper holding the cancelled error.
    if (control && control->isCancelled()) {
        return nullptr;
    }
    if (!request_) {
        return nullptr;
    }
    // Set before setupOperation, which splits it. The set-up in turn comes before the handlers are
    // bound, because it clears isFinished_ and would otherwise wipe out an early cancel.
    mainControl_ = control;
    setupOperation();

    // Needs an operation owned by a shared_ptr, as create makes it. The reference keeps the
    // operation alive while this thread waits.
    auto self = shared_from_this();
    if (control) {
        if (auto port = control->onCancel()) {
            port->bindEventListener(
                Selector_IEventListener::create(&URLRequestOperation::onCancelEventHandler, self),
                this);
        }
        // A cancel that came before the binding was missed by it.
        if (control->isCancelled()) {
            return nullptr;
        }
    }
    // Bound before the worker starts, so that going offline during configure is noticed by the
    // check further down.
    if (auto port = HttpSessionHooks::statusChangePort()) {
        port->bindEventListener(
            Selector_IEventListener::create(&URLRequestOperation::onStatusChangeEventHandler, self),
            this);
    }

    auto connection = std::make_shared<Connection>(this);
    ErrorPtr setupError = connection->configure(*request_);
    LogHelper::logWithLevelAndFormat(1, "dohttp: %s", request_->logDescription().c_str());
    bool started = false;
    if (!setupError) {
        std::lock_guard lock(mutex_);
        // Checked and published under the lock finishWithError uses. Either the ending came first
        // and the worker never starts, or it comes later and finds connection_ to cancel.
        if (!isFinished_) {  // not already cancelled or taken offline
            connection_ = connection;
            connection->start();
            started = true;
        }
    }
    if (setupError) {
        // Takes the same path as a transport failure, which sets isFinished_, so the wait below
        // returns immediately.
        connectionDidFailWithError(setupError, nullptr);
    }

    {
        std::unique_lock lock(mutex_);
        // There is no time limit here. The worker reports a result or failure when it stops, and
        // if it was aborted the operation had already ended.
        condition_.wait(lock, [this] { return isFinished_; });
    }
    // The worker stops at once after the end; wait for it so nothing writes to the body
    // stream while the parser reads it.
    if (started) {
        connection->join();
    }

    // Read after the join, when the worker can no longer change either. From the next line on,
    // `response` names the local variable and not the method.
    auto wrapper = std::make_shared<URLResponseWrapper>(response(), error());
    const URLResponsePtr response = wrapper->response();
    LogHelper::logWithLevelAndFormat(1, "dohttp: %s",
                                     response ? response->logDescription().c_str() : "(null)");
    // Failed exchanges are reported as well, with status 0 and no fields when no head arrived.
    reportExchange(response);
    // After an error the parser is not run and the wrapper stays without result data.
    if (!wrapper->error()) {
        wrapper->setResultData(responseParser_->parseHttpResponse(response, wrapper->error()));
    }
    return wrapper;
}

void URLRequestOperation::setupOperation() {
    const auto now = Clock::now();
    uploadStartTime_ = now;
    downloadStartTime_ = now;
    totalBytesRead_ = 0;
    {
        std::lock_guard lock(mutex_);
        isFinished_ = false;
        response_.reset();
        error_.reset();
    }
    {
        std::lock_guard lock(publishMutex_);
        lastProgressPublishTime_ = now;
        // Equal counters mean that no offer is waiting to be published.
        latestOffer_ = publishedOffer_ = 0;
        lastControl_.reset();
    }
    outputStream_ = responseParser_->outputStream();
    uploadSubControl_.reset();
    responseSubControl_.reset();
    if (mainControl_) {
        const std::string& method = request_->httpMethod();
        // Decided by the method alone and not by whether there is a body: POST and PUT split off
        // 100, the others 0.
        const bool uploads = method == "POST" || method == "PUT";
        uploadSubControl_ = mainControl_->getSplitControl(uploads ? 100.0 : 0.0);
        responseSubControl_ = mainControl_->getSplitControl(0.0);
    }
}

void URLRequestOperation::reportExchange(const URLResponsePtr& response) const {
    HttpSessionHooks::sendHttpLog("http", request_->url(), request_->allHTTPHeaderFields(),
                                  response ? response->statusCode() : 0,
                                  response ? response->allHeaderFields() : HeaderFields{});
}

bool URLRequestOperation::markFinished() {
    {
        // Just one caller gets true, even when a finish and a cancel race. Setting the flag under
        // the mutex the waiter checks it with means the wake-up cannot be lost.
        std::lock_guard lock(mutex_);
        if (isFinished_) {
            return false;
        }
        isFinished_ = true;
    }
    condition_.notify_all();
    return true;
}

bool URLRequestOperation::finishWithError(ErrorPtr error) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        if (isFinished_) {
            return false;
        }
        isFinished_ = true;
        // Stored in the same locked step as the flag, so the waiting thread cannot see a finished
        // exchange without its error.
        error_ = std::move(error);
        connection = connection_;
    }
    if (connection) {
        // Only asks the worker to stop. Joining here is not possible, since the caller may be the
        // worker itself after a failed write.
        connection->cancel();
    }
    condition_.notify_all();
    return true;
}

// --- handlers ------------------------------------------------------------------------------

void URLRequestOperation::onCancelEventHandler(const EventObject&, const std::any&) {
    // A cancelled exchange is a failure, never a success with a partial body.
    finishWithError(makeError(kTransportErrorDomain, kCancelledErrorCode, "cancelled"));
}

void URLRequestOperation::onStatusChangeEventHandler(const EventObject&, const std::any& data) {
    if (isFinished()) {
        return;
    }
    int64_t status = 0;
    if (const auto* dict = std::any_cast<Dictionary>(&data)) {
        if (auto it = dict->find("newStatus"); it != dict->end()) {
            status = integerValue(it->second);
        }
    }
    // Statuses 1 to 4 let the exchange go on. Data of another type, a missing "newStatus" or an
    // unreadable value leaves 0 and therefore ends it as offline, while the text "2" is read as 2
    // and does not.
    if (status >= 1 && status <= 4) {
        return;
    }
    finishWithError(makeError(kOfflineErrorDomain, kOfflineErrorCode));
}

// --- connection callbacks ------------------------------------------------------------------

void URLRequestOperation::connectionDidSendBodyData(int64_t totalBytesWritten,
                                                    int64_t totalBytesExpectedToWrite) {
    // 250 of 1000 bytes give 25; with no known total the value is 100.
    const double progress =
        totalBytesExpectedToWrite > 0
            ? 100.0 * static_cast<double>(totalBytesWritten) / totalBytesExpectedToWrite
            : 100.0;
    const double speed = static_cast<double>(totalBytesWritten) / secondsSince(uploadStartTime_);
    publishProgress(progress, kUploadSpeedKey, speed, uploadSubControl_);
}

void URLRequestOperation::connectionDidReceiveResponse(URLResponsePtr response) {
    // Read before the response is moved into the member below.
    const int64_t expectedLength = response->expectedContentLength();
    {
        std::lock_guard lock(mutex_);
        response_ = std::move(response);
    }
    outputStream_->open();
    outputStream_->expectLength(expectedLength);
    if (uploadSubControl_) {
        // Closes the upload part even when nothing was sent. Going around the throttle also
        // cancels a pending upload value that would otherwise appear after the 100.
        publishDirect(uploadSubControl_, 100.0);
    }
    if (responseSubControl_) {
        publishDirect(responseSubControl_, 100.0);
    }
    // Restarted here so that the download speed leaves out the time spent sending and waiting for
    // the head.
    downloadStartTime_ = Clock::now();
}

bool URLRequestOperation::connectionDidReceiveData(const uint8_t* data, size_t length) {
    // Holds the worker, and with it the transfer, until the stream has room. A stream error or an
    // ending from another thread gets it out, so the wait does not outlast a cancel.
    while (!outputStream_->hasSpaceAvailable()) {
        if (ErrorPtr streamError = outputStream_->streamError()) {
            finishWithError(streamError);
            return false;
        }
        if (isFinished()) {
            return false;
        }
        std::this_thread::yield();
    }
    size_t offset = 0;
    while (offset < length) {
        // The stream may take fewer bytes than offered; the loop goes on from where it stopped
        // until the whole block is written.
        const ssize_t written = outputStream_->write(data + offset, length - offset);
        if (written <= 0) {
            ErrorPtr streamError = outputStream_->streamError();
            finishWithError(streamError ? streamError
                                        : makeError("HttpOutputStream", EIO, "write failed"));
            return false;
        }
        offset += static_cast<size_t>(written);
    }
    const uint64_t total = totalBytesRead_ += length;
    const URLResponsePtr current = response();
    // Without an announced length the progress stays 0 while the speed is still reported. With
    // one, 300 of 1200 bytes give 25.
    const int64_t expected = current ? current->expectedContentLength() : -1;
    const double progress =
        expected > 0 ? static_cast<double>(total) * 100.0 / static_cast<double>(expected) : 0.0;
    const double speed = static_cast<double>(total) / secondsSince(downloadStartTime_);
    publishProgress(progress, kDownloadSpeedKey, speed, mainControl_);
    return true;
}

void URLRequestOperation::connectionDidFinishLoading() {
    // The final 100 is published only if this call ended the exchange, not when a cancel or
    // failure came first.
    if (markFinished() && mainControl_) {
        publishDirect(mainControl_, 100.0);
    }
}

void URLRequestOperation::connectionDidFailWithError(const ErrorPtr& error,
                                                     URLResponsePtr lastResponse) {
    QUENDA_LOG(1, "dohttp:连接中断 error:%s", requestErrorText(error).c_str());
    if (lastResponse) {
        std::lock_guard lock(mutex_);
        // Stored before the finish, so that the caller finds the head together with the error. A
        // response already delivered is kept.
        if (!isFinished_ && !response_) {
            response_ = std::move(lastResponse);
        }
    }
    finishWithError(error);
}

// --- progress throttle ---------------------------------------------------------------------

void URLRequestOperation::publishProgress(double progress, const char* speedKey, double speed,
                                          const std::shared_ptr<IExecutionControl>& control) {
    // With an interval of 500 ms and the last publication at 0, offers at 100 and 300 ms are held
    // back, and the first sets a check for 600. That check finds the newest offer only 300 ms old
    // and moves to 800, where it publishes it if nothing newer came. An offer after more than 500
    // ms is published directly.
    std::lock_guard lock(publishMutex_);
    lastProgress_ = progress;
    ++latestOffer_;
    if (lastControl_ != control) {
        lastControl_ = control;
    }
    if (!control) {
        return;
    }
    lastSpeedKey_ = speedKey;
    lastSpeed_ = speed;
    const auto now = Clock::now();
    lastOfferTime_ = now;
    if (now - lastProgressPublishTime_ > progressThrottleInterval()) {
        publishedOffer_ = latestOffer_;
        lastProgressPublishTime_ = now;
        // Called with publishMutex_ held, which keeps publications from the worker and the main
        // thread in order.
        control->publishProgress(progress, {{speedKey, speed}});
    } else if (!checkPending_) {
        checkPending_ = true;
        scheduleProgressCheckLocked(now + progressThrottleInterval());
    }
}

void URLRequestOperation::publishDirect(const std::shared_ptr<IExecutionControl>& control,
                                        double progress) {
    // `control` must not be null; the callers check it first.
    std::lock_guard lock(publishMutex_);
    publishedOffer_ = latestOffer_;  // a pending check must not bring an older value back
    control->publishProgress(progress, {});
}

void URLRequestOperation::scheduleProgressCheckLocked(Clock::time_point due) {
    // A weak reference, so that a waiting timer does not keep a finished operation alive.
    std::weak_ptr<URLRequestOperation> weak = weak_from_this();
    // A due time that has already passed gives a delay of zero and not a negative one.
    const auto delay = std::max(Clock::duration::zero(), due - Clock::now());
    checkTimer_ = DispatchTimer::after(DispatchQueue::main(), delay, [weak] {
        if (auto operation = weak.lock()) {
            operation->runProgressCheck();
        }
    });
}

// On the main thread: publishes the latest offer once it has stood for a whole interval.
void URLRequestOperation::runProgressCheck() {
    std::lock_guard lock(publishMutex_);
    checkPending_ = false;
    // isFinished takes mutex_ while publishMutex_ is held. Code that holds mutex_ must therefore
    // not take publishMutex_, or the two threads could block each other.
    if (isFinished() || latestOffer_ == publishedOffer_ || !lastControl_) {
        return;
    }
    const auto now = Clock::now();
    if (now - lastOfferTime_ >= progressThrottleInterval()) {
        publishedOffer_ = latestOffer_;
        lastProgressPublishTime_ = now;
        lastControl_->publishProgress(lastProgress_, {{lastSpeedKey_, lastSpeed_}});
    } else {
        checkPending_ = true;
        scheduleProgressCheckLocked(lastOfferTime_ + progressThrottleInterval());
    }
}

}  // namespace quenda
