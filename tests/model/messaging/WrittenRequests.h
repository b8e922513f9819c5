#pragma once

// Requests written by hand, headers and body, as an outside client would write them: sent by a
// user's headless client process (quenda-chat's "request" command), which also says each group
// and discussion-group notice it hears ("notice <family> <method> ...").
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/model/messaging/ChildProcess.h"

namespace quenda::test {

// Wire chat types.
inline constexpr int kWrittenGroupChat = 2;

// A text line as a client writes it: the headers of line `id` (its time-stamped client id) of
// chat type `type` from `from` to `to`, and the body of `text`.
inline std::vector<std::pair<std::string, std::string>> textLineHeaders(int type, int64_t from,
                                                                        int64_t to, int64_t id) {
    return {{"type", std::to_string(type)},
            {"uid", std::to_string(from)},
            {"from", std::to_string(from)},
            {"to", std::to_string(to)},
            {"time", std::to_string(id)},
            {"basemsgid", std::to_string(id)},
            {"msgid", std::to_string(id)},
            {"subid", "0"},
            {"nextsubid", "0"}};
}
inline std::string textLineBody(const std::string& text) {
    return "<msg><text c=\"" + text + "\"/></msg>";
}

// An answer: its code (-1 without one) and its body on one line (bytes outside printable ASCII
// as \xHH).
struct WrittenAnswer {
    int code = -1;
    std::string body;
};

class WrittenRequests {
  public:
    WrittenRequests(ChildProcess& chat, int64_t uid) : chat_(&chat), uid_(uid) {}

    int64_t id() const { return uid_; }
    std::string idText() const { return std::to_string(uid_); }

    WrittenAnswer ask(const std::string& family, const std::string& method,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      const std::string& body = "") {
        // The version each family's module sends with; a message in the text form ("1.1"),
        // whose headers go as written.
        const char* version = family == "topic" ? "0x10003" : family == "msg" ? "0x10001" : "1";
        std::string line = "request " + family + " " + version + " " + method;
        for (const auto& [name, value] : headers)
            line += " " + name + "=" + value;
        if (!body.empty())
            line += " -- " + body;
        chat_->send(line);
        const std::string lead = "answer " + family + " " + method + " ";
        const auto answered = chat_->waitLine(lead);
        WrittenAnswer answer;
        if (!answered)
            return answer;
        const std::string rest = answered->substr(lead.size());
        const size_t space = rest.find(' ');
        answer.code = std::stoi(rest.substr(0, space));
        answer.body = space == std::string::npos ? std::string() : rest.substr(space + 1);
        return answer;
    }

    // A line of the given chat type (2: a group) to `to`, in this user's name.
    WrittenAnswer sendLine(int type, int64_t to, const std::string& text) {
        const int64_t id = 1780000000000 + ++lines_ + uid_ * 1000;
        return ask("msg", "msg_request", textLineHeaders(type, uid_, to, id), textLineBody(text));
    }

    // The notices heard of that family and method, each as the words after its name.
    std::vector<std::vector<std::string>> heard(const std::string& family,
                                                const std::string& method) const {
        std::vector<std::vector<std::string>> found;
        const std::string lead = "notice " + family + " " + method;
        for (const auto& line : chat_->linesWith(lead)) {
            if (line.size() != lead.size() && line[lead.size()] != ' ')
                continue;  // another method that starts alike
            auto all = words(line);
            found.emplace_back(all.begin() + 3, all.end());
        }
        return found;
    }
    size_t heardOf(const std::string& family, const std::string& method) const {
        return heard(family, method).size();
    }
    // Waits until `count` such notices were heard.
    bool waitHeard(const std::string& family, const std::string& method, size_t count = 1,
                   std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const size_t seen = chat_->lineCount();
            if (heardOf(family, method) >= count)
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= until ||
                !chat_->waitMoreLines(
                    seen, std::chrono::duration_cast<std::chrono::milliseconds>(until - now)))
                return heardOf(family, method) >= count;
        }
    }

  private:
    ChildProcess* chat_;
    int64_t uid_;
    int64_t lines_ = 0;
};

}  // namespace quenda::test
