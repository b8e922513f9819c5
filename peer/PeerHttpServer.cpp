/*
 * Runs an HTTP or HTTPS listener for tests, with routes that answer chosen status codes, generated
 * bytes, echoes, scripted responses and answers that never end. Settings such as TLS and the
 * keep-alive time are taken before start, which registers the routes, binds the port and then
 * listens on a thread of its own; stop ends the open answers and joins that thread. Handlers run
 * on the library's pool threads, so scripts and recorded requests sit behind one mutex, while the
 * counters and the stop flag are atomics. Tests steer the routes through the setters and read
 * copies of what was recorded.
 */
#include "peer/PeerHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "peer/PeerCertificate.h"

namespace quenda::peer {
namespace {

// 251 is prime and so out of step with chunk sizes that are powers of two: losing a chunk of 65536
// bytes shifts the pattern by 25 (65536 - 261 * 251), which a byte comparison notices.
constexpr size_t kPatternPeriod = 251;
// The largest single write of a generated body; the table's size depends on it.
constexpr size_t kMaxChunk = 1024 * 1024;

// Every generated body is a window of this table, so no byte is computed twice.
const std::vector<char>& patternTable() {
    static const std::vector<char> table = [] {
        // A window starts at offset % 251, at most 250, and is at most kMaxChunk long, so it ends
        // inside a table of kPatternPeriod + kMaxChunk bytes.
        std::vector<char> t(kPatternPeriod + kMaxChunk);
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = static_cast<char>(PeerHttpServer::patternByte(i));
        }
        return t;
    }();
    return table;
}

// Gives the fallback for a parameter that is absent, does not start with a number or is too large,
// the last two by catching what std::stoull throws. Digits followed by other text count up to that
// text: "12ms" is 12.
size_t queryNumber(const httplib::Request& req, const char* key, size_t fallback) {
    if (!req.has_param(key)) {
        return fallback;
    }
    try {
        return static_cast<size_t>(std::stoull(req.get_param_value(key)));
    } catch (...) {
        return fallback;
    }
}

// -1 marks a character that is no hex digit; formDecode relies on it to leave malformed escapes
// alone.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Makes one pass, so decoded text is not decoded again: "a%2Bb+c" becomes "a+b c" and "%252B"
// becomes "%2B". A percent sign without two hex digits behind it is kept as it stands.
std::string formDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The body read as an x-www-form-urlencoded form, decoded here and not by the server library,
// so a test sees exactly what a server would.
nlohmann::json parseForm(std::string_view body) {
    nlohmann::json form = nlohmann::json::object();
    size_t pos = 0;
    while (pos < body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos) {
            amp = body.size();
        }
        // Pairs are cut at '&' and '=' before decoding, so an escaped %26 or %3D stays part of its
        // key or value.
        const std::string_view pair = body.substr(pos, amp - pos);
        const size_t eq = pair.find('=');
        // Without an '=' the substr takes the whole pair as the key, and the value is empty.
        const std::string key = formDecode(pair.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
        // Empty pairs, as in "a=1&&b=2", are skipped. When a key comes twice the later value
        // replaces the earlier one.
        if (!pair.empty()) {
            form[key] = value;
        }
        pos = amp + 1;
    }
    return form;
}

void setJson(httplib::Response& res, const nlohmann::json& value, int status = 200) {
    res.status = status;
    res.set_content(value.dump(), "application/json");
}

// Carries the client's own type from the pre-routing handler to serveEcho. Its presence is also
// what tells serveEcho to split the body as a form.
constexpr const char* kOriginalTypeHeader = "X-Peer-Original-Content-Type";

// The value of `key="..."` in a header line, or empty.
std::string quotedParameter(const std::string& line, const std::string& key) {
    const std::string marker = key + "=\"";
    // The separator in front of the key keeps "name" from matching inside "filename": in `;
    // filename="a.txt"` neither form of the search for name succeeds.
    size_t at = line.find("; " + marker);
    at = at == std::string::npos ? line.find(" " + marker) : at;
    if (at == std::string::npos) {
        return {};
    }
    const size_t begin = line.find('"', at) + 1;
    const size_t end = line.find('"', begin);
    return end == std::string::npos ? std::string() : line.substr(begin, end - begin);
}

std::string lowered(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values, which a plain char above 127 can be, hence the
        // cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A multipart/form-data body split into its parts, read here rather than by the server library
// (whose parser insists on a line break after the closing delimiter, which the form does not
// need). Nothing when the body is not a well-formed form.
std::optional<std::vector<PeerHttpServer::UploadedPart>> parseMultipart(
    const std::string& body, const std::string& boundary) {
    const std::string delimiter = "--" + boundary;
    // The body has to open with the delimiter itself; text before the first one makes the form
    // ill-formed here.
    if (boundary.empty() || body.compare(0, delimiter.size(), delimiter) != 0) {
        return std::nullopt;
    }
    std::vector<PeerHttpServer::UploadedPart> parts;
    size_t pos = delimiter.size();
    // At the top of each round pos stands just behind a delimiter. Two dashes there end the form
    // and a line break opens another part; a body that stops at this point matches neither and is
    // refused.
    for (;;) {
        if (body.compare(pos, 2, "--") == 0) {
            return parts;  // the closing delimiter; anything after it is epilogue
        }
        if (body.compare(pos, 2, "\r\n") != 0) {
            return std::nullopt;
        }
        pos += 2;
        const size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos) {
            return std::nullopt;
        }
        PeerHttpServer::UploadedPart part;
        size_t line = pos;
        while (line < headEnd) {
            size_t lineEnd = body.find("\r\n", line);
            // The last header line ends where the head does, so a line is never read on into the
            // content.
            lineEnd = std::min(lineEnd, headEnd);
            const std::string text = body.substr(line, lineEnd - line);
            const size_t colon = text.find(':');
            if (colon != std::string::npos) {
                const std::string name = lowered(text.substr(0, colon));
                std::string value = text.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                // Header names are compared in lower case, and the quoted values are taken from
                // the untouched line so that file names keep their case.
                if (name == "content-disposition") {
                    part.name = quotedParameter(text, "name");
                    part.filename = quotedParameter(text, "filename");
                } else if (name == "content-type") {
                    part.contentType = value;
                }
            }
            line = lineEnd + 2;
        }
        const size_t contentBegin = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the content. A part
        // holding "hi" is followed by CR LF and the delimiter, and its content is 2 bytes; line
        // breaks within the content stay.
        const size_t next = body.find("\r\n" + delimiter, contentBegin);
        if (next == std::string::npos) {
            return std::nullopt;
        }
        part.content = body.substr(contentBegin, next - contentBegin);
        parts.push_back(std::move(part));
        // Skips that line break (2 bytes) and the delimiter, which restores the loop's starting
        // condition.
        pos = next + 2 + delimiter.size();
    }
}

// The library's pool of connection threads, counting the connections it is done with: each
// task is one accepted connection, and it returns once the connection is closed.
class CountingThreadPool : public httplib::ThreadPool {
  public:
    explicit CountingThreadPool(std::atomic<int>& closed)
        : httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT), closed_(closed) {}

    void enqueue(std::function<void()> fn) override {
        // The task captures the counter by reference and not the pool, and adds to it after the
        // wrapped call has returned.
        httplib::ThreadPool::enqueue([fn = std::move(fn), &closed = closed_] {
            fn();
            ++closed;
        });
    }

  private:
    std::atomic<int>& closed_;
};

}  // namespace

struct PeerHttpServer::Impl {
    std::unique_ptr<httplib::Server> listener;           // an httplib::SSLServer over TLS
    std::shared_ptr<const PeerCertificate> certificate;  // null: plain HTTP
    std::thread thread;
    std::string host;
    int port = 0;
    std::chrono::seconds keepAlive{0};  // 0: the default of makeHttpServer
    // Polled by the byte and hang providers, which could otherwise hold up the join in stop for as
    // long as a client keeps reading.
    std::atomic<bool> stopping{false};
    std::atomic<int> connectionsClosed{0};

    // Guards the members from scripted down to passportRequests. The three services at the end are
    // called by their routes without it.
    mutable std::mutex mutex;
    std::map<std::string, ScriptedResponse> scripted;
    // Answered by /net/ both as the HTTP status and as "code" in the body.
    int netStatus = 200;
    std::vector<RecordedRequest> netRequests;
    std::vector<RecordedRequest> scriptedRequests;
    std::vector<RecordedRequest> canaryRequests;
    std::vector<UploadedPart> lastMultipart;
    std::vector<std::string> verifyImageKeys;
    // Used up in the order of the requests, with the last one repeating; while empty, each request
    // gets 200.
    std::vector<int> authStatuses;
    std::vector<RecordedRequest> authRequests;
    std::vector<RecordedRequest> passportRequests;
    // Counts up only, whereas hangRunning falls again when the library releases the answer.
    std::atomic<int> hangStarted{0};
    std::atomic<int> hangRunning{0};
    PeerZudns zudns;
    PeerPublicAccounts publicAccounts;
    PeerMessageSearch messageSearch;

    void routes();
    void serveBytes(const httplib::Request& req, httplib::Response& res);
    void serveHang(httplib::Response& res);
    void serveEcho(const httplib::Request& req, httplib::Response& res);
};

// Called by start on a new listener before it is bound. The handlers capture this, so the Impl has
// to live until the listening thread has been joined.
void PeerHttpServer::Impl::routes() {
    httplib::Server& server = *listener;
    // A multipart upload to /echo is taken as raw bytes and split here (see parseMultipart):
    // the type is renamed before the library reads the body.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        if (req.path == "/echo" && req.is_multipart_form_data()) {
            auto& request =
                const_cast<httplib::Request&>(req);  // not yet read, owned by the server
            // Copied before the erase. The headers are a multimap, so adding the new type without
            // erasing the old would leave two of them.
            const std::string type = request.get_header_value("Content-Type");
            request.headers.erase("Content-Type");
            request.headers.emplace(kOriginalTypeHeader, type);
            request.headers.emplace("Content-Type", "application/octet-stream");
        }
        // Unhandled lets the normal routing go on with the changed request.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto status = [](const httplib::Request& req, httplib::Response& res) {
        // The pattern admits exactly three digits, so the conversion cannot fail.
        const int code = std::stoi(req.matches[1]);
        res.status = code;
        if (code < 200 || code == 204 || code == 304) {
            return;  // answers that carry no body
        }
        res.set_content("<html><body><h1>" + std::to_string(code) + "</h1></body></html>",
                        "text/html");
    };
    server.Get(R"(/status/(\d{3}))", status);
    server.Post(R"(/status/(\d{3}))", status);
    server.Put(R"(/status/(\d{3}))", status);

    server.Get(R"(/json/(object|array|empty|invalid|deep))",
               [](const httplib::Request& req, httplib::Response& res) {
                   const std::string kind = req.matches[1];
                   // "empty" matches none of the branches and is answered with no body under the
                   // JSON type; "invalid" breaks off after a key that has no value.
                   std::string body;
                   if (kind == "object") {
                       body = R"({"code":200,"name":"quenda","items":[1,2,3]})";
                   } else if (kind == "array") {
                       body = "[1,2,3]";
                   } else if (kind == "invalid") {
                       body = R"({"code": 200, "name": )";
                   } else if (kind == "deep") {
                       // An object whose value nests 100 000 arrays deep.
                       body = R"({"code":200,"items":)" + std::string(100000, '[') +
                              std::string(100000, ']') + "}";
                   }
                   res.set_content(body, "application/json");
               });

    server.Get(R"(/bytes/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        serveBytes(req, res);
    });
    server.Get("/hang",
               [this](const httplib::Request&, httplib::Response& res) { serveHang(res); });
    // The cloud-file gateway: "/download" serves path "hang" as /hang and "bytes-<n>" as n
    // generated bytes; "/copy" answers the scripted response "copy"; "/streaming" answers 200.
    server.Get("/download", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.get_param_value("path");
        if (path == "hang") {
            serveHang(res);
            return;
        }
        if (path.rfind("bytes-", 0) != 0) {
            res.status = 404;
            return;
        }
        const uint64_t n = std::stoull(path.substr(6));
        // Built whole in memory, unlike /bytes/<n>. For "bytes-300" the values run from 0 to 250
        // and then from 0 to 48.
        std::string body(n, '\0');
        for (uint64_t i = 0; i < n; ++i) body[i] = static_cast<char>(PeerHttpServer::patternByte(i));
        res.set_content(body, "application/octet-stream");
    });
    server.Get("/copy", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // Looked up for each request, so a script set later takes effect at once; without one the
        // answer is 404. These requests are not recorded among the scripted ones.
        auto it = scripted.find("copy");
        if (it == scripted.end()) {
            res.status = 404;
            return;
        }
        res.status = it->second.status;
        res.set_content(it->second.body, it->second.contentType);
    });
    server.Get("/streaming", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "text/plain");
    });
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/json/object");
    });

    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
        serveEcho(req, res);
    };
    server.Post("/echo", echo);
    server.Put("/echo", echo);

    auto headers = [](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json fields = nlohmann::json::object();
        // A header sent more than once shows up with its last value. The remote port lets a caller
        // see whether two requests shared a connection.
        for (const auto& [name, value] : req.headers) {
            fields[name] = value;
        }
        setJson(res, {{"method", req.method},
                      {"headers", fields},
                      {"body_size", req.body.size()},
                      {"form", parseForm(req.body)},
                      {"remote_port", req.remote_port}});
    };
    server.Get("/headers", headers);
    server.Post("/headers", headers);
    server.Put("/headers", headers);
    server.Delete("/headers", headers);

    server.Post("/net/", [this](const httplib::Request& req, httplib::Response& res) {
        int status;
        {
            std::lock_guard lock(mutex);
            RecordedRequest record{req.method, req.path, {}, req.body};
            for (const auto& [name, value] : req.headers) {
                record.headers.emplace(name, value);
            }
            netRequests.push_back(std::move(record));
            // Copied under the lock so that the answer can be built after it is released.
            status = netStatus;
        }
        setJson(res, {{"code", status}}, status);
    });

    // The web passport: a sign-in answers fixed session tokens, a sign-out errno 0.
    const auto passport = [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            RecordedRequest record{req.method, req.path, {}, req.body};
            for (const auto& [name, value] : req.headers) {
                record.headers.emplace(name, value);
            }
            passportRequests.push_back(std::move(record));
        }
        // Both passport routes share this handler, and the path alone tells a sign-in from a
        // sign-out.
        if (req.path == "/v2/sapi/login") {
            setJson(res,
                    {{"errno", 0},
                     {"krsid", kPassportKrsid},
                     {"stoken", "peer-stoken"},
                     {"ptoken", "peer-ptoken"}},
                    200);
        } else {
            setJson(res, {{"errno", 0}}, 200);
        }
    };
    server.Post("/v2/sapi/login", passport);
    server.Post("/sapi/logout", passport);

    server.Post("/zudns/", [this](const httplib::Request& req, httplib::Response& res) {
        auto [status, body] = zudns.handle(req.body);
        res.status = status;
        res.set_content(body, "text/plain");
    });

    server.Get("/cgi-bin/genimg", [this](const httplib::Request& req, httplib::Response& res) {
        // The challenge key is the whole query string.
        std::string key;
        if (!req.params.empty()) {
            // A query without '=' is parsed as a name with an empty value: "?abc" gives the key
            // "abc".
            key = req.params.begin()->first;
        }
        {
            std::lock_guard lock(mutex);
            // Recorded before the check below, so a request without a key is listed too, as an
            // empty string.
            verifyImageKeys.push_back(key);
        }
        if (key.empty()) {
            res.status = 404;
            return;
        }
        static const unsigned char kPicture[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
            0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02,
            0x00, 0x00, 0x00, 0x3c, 0xaf, 0xe9, 0xa7, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44,
            0x41, 0x54, 0x78, 0x9c, 0x63, 0x30, 0xef, 0xfc, 0x88, 0x15, 0x31, 0x50, 0x4f,
            0x02, 0x00, 0x7b, 0xfa, 0x36, 0x21, 0x80, 0x49, 0xf0, 0x51, 0x00, 0x00, 0x00,
            0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        res.set_content(std::string(reinterpret_cast<const char*>(kPicture), sizeof kPicture),
                        "image/png");
    });

    server.Get("/eeauth/authAction", [this](const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        {
            std::lock_guard lock(mutex);
            // The number of requests recorded so far is the index of this one's status. With {401,
            // 200} the first request gets 401, and the second and all later ones get 200.
            const size_t answered = authRequests.size();
            if (!authStatuses.empty()) {
                status = authStatuses[std::min(answered, authStatuses.size() - 1)];
            }
            RecordedRequest recorded{req.method, req.path, {}, req.body};
            for (const auto& [name, value] : req.headers) {
                recorded.headers.emplace(name, value);
            }
            // The recorded path is given the data value in decoded form, since the library's path
            // leaves the query out.
            recorded.path += "?data=" + req.get_param_value("data");
            authRequests.push_back(std::move(recorded));
        }
        res.status = status;
        res.set_content(
            "<html><body><h1>authorise " + std::to_string(status) + "</h1></body></html>",
            "text/html");
    });

    auto publicAccount = [this](const httplib::Request& req, httplib::Response& res) {
        PeerPublicAccounts::Request request{req.path, {}, {}, req.body};
        for (const auto& [name, value] : req.params) {
            // Rebuilt from the parsed parameters, so values are already decoded and the names come
            // in sorted order, not as they were sent.
            request.query += (request.query.empty() ? "" : "&") + name + "=" + value;
        }
        for (const auto& [name, value] : req.headers) {
            request.headers.emplace(name, value);
        }
        auto answer = publicAccounts.handle(std::move(request));
        res.status = answer.status;
        res.set_content(answer.body, answer.contentType);
    };
    server.Post(R"(/client_service/.+)", publicAccount);
    server.Post(R"(/gecs/.+)", publicAccount);

    server.Get(R"(/search/(message|limit))", [this](const httplib::Request& req,
                                                     httplib::Response& res) {
        PeerMessageSearch::Request request{req.path, {}, {}};
        for (const auto& [name, value] : req.params) {
            // A parameter given twice keeps its last value.
            request.params[name] = value;
        }
        for (const auto& [name, value] : req.headers) {
            request.headers.emplace(name, value);
        }
        auto answer = messageSearch.handle(std::move(request));
        res.status = answer.status;
        res.set_content(answer.body, answer.contentType);
    });

    auto scriptedAnswer = [this](const httplib::Request& req, httplib::Response& res) {
        ScriptedResponse answer;
        {
            std::lock_guard lock(mutex);
            RecordedRequest record{req.method, req.path, {}, req.body};
            for (const auto& [name, value] : req.headers) {
                record.headers.emplace(name, value);
            }
            // Recorded before the lookup, so a request for a name without a script is kept as
            // well, although it is answered 404.
            scriptedRequests.push_back(std::move(record));
            auto it = scripted.find(req.matches[1]);
            if (it == scripted.end()) {
                res.status = 404;
                return;
            }
            // Copied out of the map, so the response is filled without the lock and a script
            // replaced meanwhile does no harm.
            answer = it->second;
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        res.set_content(answer.body, answer.contentType);
    };
    server.Get(R"(/scripted/(.+))", scriptedAnswer);
    server.Post(R"(/scripted/(.+))", scriptedAnswer);

    // Records the request whatever follows /canary/ and answers 204 without a body. It is bound to
    // six methods, so a test can find out whether something reached these paths at all.
    auto canaryAnswer = [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        RecordedRequest record{req.method, req.path, {}, req.body};
        for (const auto& [name, value] : req.headers) {
            record.headers.emplace(name, value);
        }
        canaryRequests.push_back(std::move(record));
        res.status = 204;
    };
    const std::string canary = "/canary/(.*)";
    server.Get(canary, canaryAnswer);
    server.Post(canary, canaryAnswer);
    server.Put(canary, canaryAnswer);
    server.Delete(canary, canaryAnswer);
    server.Options(canary, canaryAnswer);
    server.Patch(canary, canaryAnswer);
}

void PeerHttpServer::Impl::serveBytes(const httplib::Request& req, httplib::Response& res) {
    const uint64_t total = std::stoull(req.matches[1]);
    // The lower bound keeps a chunk of 0 from writing nothing for ever, and the upper one keeps
    // each write inside the pattern table.
    const size_t chunk = std::clamp<size_t>(queryNumber(req, "chunk", 65536), 1, kMaxChunk);
    const auto delay = std::chrono::milliseconds(queryNumber(req, "delay_ms", 0));
    const bool chunked = queryNumber(req, "chunked", 0) != 0;
    // The library calls this after serveBytes has returned, so the numbers are captured by value.
    // Returning false breaks the answer off.
    auto write = [this, total, chunk, delay](size_t offset, httplib::DataSink& sink) {
        if (stopping) {
            return false;
        }
        // The first chunk goes out at once; the delay comes before each later one.
        if (delay.count() > 0 && offset > 0) {
            std::this_thread::sleep_for(delay);
        }
        // The last chunk is cut to what is left. For 100000 bytes in chunks of 65536 the second
        // write has 34464 bytes and starts at table position 25, where the pattern goes on without
        // a break.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, total - offset));
        return sink.write(patternTable().data() + offset % kPatternPeriod, n);
    };
    // A chunked answer announces no length, so its end has to be signalled with done(). With a
    // known length the library stops asking once the total has been written.
    if (chunked) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [total, write](size_t offset, httplib::DataSink& sink) {
                                             if (offset >= total) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return write(offset, sink);
                                         });
    } else {
        res.set_content_provider(static_cast<size_t>(total), "application/octet-stream",
                                 [write](size_t offset, size_t, httplib::DataSink& sink) {
                                     return write(offset, sink);
                                 });
    }
}

void PeerHttpServer::Impl::serveHang(httplib::Response& res) {
    ++hangStarted;
    ++hangRunning;
    // The provider never calls done(), so the answer ends when a write fails or the server stops.
    // The releaser given last then takes this answer out of hangRunning.
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this](size_t offset, httplib::DataSink& sink) {
            // The first 1024 bytes go out at once, so the client sees an answer that has begun and
            // then stalls.
            if (offset == 0) {
                return sink.write(patternTable().data(), 1024);
            }
            // A byte now and then, so a client that has gone is noticed by a failed write.
            for (int i = 0; i < 4 && !stopping; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (stopping) {
                return false;
            }
            return sink.write(patternTable().data() + offset % kPatternPeriod, 1);
        },
        [this](bool) { --hangRunning; });
}

void PeerHttpServer::Impl::serveEcho(const httplib::Request& req, httplib::Response& res) {
    // Without the renamed type the body is not a form, and it goes back byte for byte under the
    // type it came with.
    if (!req.has_header(kOriginalTypeHeader)) {
        const std::string type = req.has_header("Content-Type")
                                     ? req.get_header_value("Content-Type")
                                     : "application/octet-stream";
        res.set_content(req.body, type.c_str());
        return;
    }
    const std::string type = req.get_header_value(kOriginalTypeHeader);
    const size_t at = type.find("boundary=");
    // Skips the 9 characters of "boundary=" and then drops further parameters from the next ';'
    // on. A type without a boundary leaves this empty, which parseMultipart refuses, and the
    // client gets 400.
    std::string boundary = at == std::string::npos ? std::string() : type.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    const auto parts = parseMultipart(req.body, boundary);
    if (!parts) {
        res.status = 400;
        return;
    }
    nlohmann::json fields = nlohmann::json::object();
    nlohmann::json files = nlohmann::json::object();
    for (const auto& part : *parts) {
        // A part with a file name counts as a file and is reported by its size and type; its
        // content can be read through lastMultipart.
        if (part.filename.empty()) {
            fields[part.name] = part.content;
        } else {
            files[part.name] = {{"filename", part.filename},
                                {"content_type", part.contentType},
                                {"size", part.content.size()}};
        }
    }
    {
        std::lock_guard lock(mutex);
        // Replaced by well-formed forms only; a refused one leaves the previous parts in place.
        lastMultipart = *parts;
    }
    setJson(res, {{"fields", fields}, {"files", files}});
}

PeerHttpServer::PeerHttpServer() : impl_(std::make_unique<Impl>()) {}

PeerHttpServer::~PeerHttpServer() {
    // The thread has to be joined before Impl goes, since destroying a joinable std::thread
    // terminates the program.
    stop();
}

bool PeerHttpServer::start(const std::string& host, int port) {
    // A running server is left as it is, even if another host or port is asked for.
    if (impl_->thread.joinable()) {
        return true;
    }
    // A client that goes away mid-answer must not kill the process that hosts the peer.
    std::signal(SIGPIPE, SIG_IGN);
    // The certificate decides between TLS and plain HTTP here, which is why useTls refuses a
    // change once the thread runs.
    impl_->listener = makeHttpServer(impl_->certificate);
    if (!impl_->listener) {
        return false;
    }
    if (impl_->keepAlive.count() > 0) {
        impl_->listener->set_keep_alive_timeout(static_cast<time_t>(impl_->keepAlive.count()));
    }
    // Set before listening, because the library asks for its task queue when it starts to listen.
    // It takes ownership of the returned pool.
    impl_->listener->new_task_queue = [this] {
        return new CountingThreadPool(impl_->connectionsClosed);
    };
    impl_->routes();
    impl_->host = host;
    // Port 0 lets the system pick a free port, and the chosen number is stored. A failed bind
    // leaves a value that is not positive, and start returns false without having made a thread.
    impl_->port = port == 0 ? impl_->listener->bind_to_any_port(host)
                            : (impl_->listener->bind_to_port(host, port) ? port : -1);
    if (impl_->port <= 0) {
        return false;
    }
    // Binding came first, on the caller's thread, so the port is known and a failure reported
    // before this thread exists.
    impl_->thread = std::thread([this] { impl_->listener->listen_after_bind(); });
    // This version of the library has no wait-until-ready.
    for (int i = 0; i < 2000 && !impl_->listener->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return impl_->listener->is_running();
}

void PeerHttpServer::stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    // The flag is raised before the join, because the pool's running answers have to finish first
    // and the slow and hanging ones look at it to give up.
    impl_->stopping = true;
    impl_->listener->stop();
    impl_->thread.join();
}

bool PeerHttpServer::useTls(std::shared_ptr<const PeerCertificate> certificate) {
    if (impl_->thread.joinable()) {
        return false;
    }
    // A null argument asks for a newly made certificate; the result is false if that yields none.
    impl_->certificate = certificate ? std::move(certificate) : PeerCertificate::make();
    return impl_->certificate != nullptr;
}

std::shared_ptr<const PeerCertificate> PeerHttpServer::certificate() const {
    return impl_->certificate;
}

bool PeerHttpServer::setKeepAliveTime(std::chrono::seconds time) {
    // Zero is refused because it stands for "not set" in Impl, and start would then leave the
    // default in place.
    if (impl_->thread.joinable() || time.count() <= 0) {
        return false;
    }
    impl_->keepAlive = time;
    return true;
}

int PeerHttpServer::connectionsClosed() const {
    return impl_->connectionsClosed.load();
}

int PeerHttpServer::port() const {
    return impl_->port;
}

std::string PeerHttpServer::url(const std::string& path) const {
    // The port is filled in by start, so a URL asked for earlier does not lead to the listener.
    return (impl_->certificate ? "https://" : "http://") + impl_->host + ":" +
           std::to_string(impl_->port) + path;
}

// Public, so that a reader can work out the expected byte at an offset without the table: offset
// 250 gives 250, 251 gives 0 and 300 gives 49.
uint8_t PeerHttpServer::patternByte(uint64_t offset) {
    return static_cast<uint8_t>(offset % kPatternPeriod);
}

void PeerHttpServer::setScriptedResponse(const std::string& name, ScriptedResponse response) {
    std::lock_guard lock(impl_->mutex);
    // Replaces an earlier response of the same name. The name is what follows "/scripted/" in the
    // path, and "copy" also feeds the /copy route.
    impl_->scripted[name] = std::move(response);
}

void PeerHttpServer::setNetStatus(int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->netStatus = status;
}

std::vector<PeerHttpServer::RecordedRequest> PeerHttpServer::passportRequests() const {
    // Returns a copy made under the lock, so the caller can go through it while further requests
    // arrive. The other list getters work the same way.
    std::lock_guard lock(impl_->mutex);
    return impl_->passportRequests;
}

std::vector<PeerHttpServer::RecordedRequest> PeerHttpServer::netRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->netRequests;
}

std::vector<PeerHttpServer::RecordedRequest> PeerHttpServer::scriptedRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->scriptedRequests;
}

std::vector<PeerHttpServer::RecordedRequest> PeerHttpServer::canaryRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->canaryRequests;
}

std::vector<PeerHttpServer::UploadedPart> PeerHttpServer::lastMultipart() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastMultipart;
}

void PeerHttpServer::setAuthStatuses(std::vector<int> statuses) {
    std::lock_guard lock(impl_->mutex);
    // Recorded requests are kept, and their number goes on being the index: set the list before
    // the first request if its first entry is to be used.
    impl_->authStatuses = std::move(statuses);
}

std::vector<PeerHttpServer::RecordedRequest> PeerHttpServer::authRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->authRequests;
}

std::vector<std::string> PeerHttpServer::verifyImageKeys() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->verifyImageKeys;
}

int PeerHttpServer::hangRequestsStarted() const {
    return impl_->hangStarted.load();
}

// These three hand out references to members of Impl, valid as long as the server object, and take
// no lock.
PeerZudns& PeerHttpServer::zudns() { return impl_->zudns; }
PeerPublicAccounts& PeerHttpServer::publicAccounts() { return impl_->publicAccounts; }
PeerMessageSearch& PeerHttpServer::messageSearch() { return impl_->messageSearch; }

int PeerHttpServer::hangRequestsRunning() const {
    // Falling back to 0 shows that the hanging answers have been released, for instance after
    // their clients went away.
    return impl_->hangRunning.load();
}

}  // namespace quenda::peer
