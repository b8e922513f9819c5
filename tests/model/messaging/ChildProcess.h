#pragma once

// A program the test runs as a process of its own: its standard input is a pipe the test
// writes commands to, and its standard output is read line by line on a thread.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace quenda::test {

// The blank-separated words of one line a child printed.
inline std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

class ChildProcess {
  public:
    // With `withErrors` the lines the process writes to its standard error are read as its
    // output too.
    explicit ChildProcess(const std::vector<std::string>& argv, bool withErrors = false) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (withErrors) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            close(in[1]);
            close(out[0]);
            return;
        }
        input_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            std::string pending;
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                pending.append(buf, static_cast<size_t>(n));
                size_t cut;
                while ((cut = pending.find('\n')) != std::string::npos) {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(pending.substr(0, cut));
                    times_.push_back(std::chrono::steady_clock::now());
                    pending.erase(0, cut + 1);
                    changed_.notify_all();
                }
            }
            close(fd);
            std::lock_guard lock(mutex_);
            closed_ = true;
            changed_.notify_all();
        });
    }
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (input_ >= 0) {
            close(input_);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0 && !reaped_; }
    pid_t pid() const { return pid_; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (input_ >= 0) {
            (void)!write(input_, text.data(), text.size());
        }
    }

    // The first line (from the start of the output) that starts with `prefix` and that no
    // earlier call took, waiting for it.
    std::optional<std::string> waitLine(
        const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            taken_.resize(lines_.size(), false);
            for (size_t i = 0; i < lines_.size(); ++i) {
                if (!taken_[i] && lines_[i].rfind(prefix, 0) == 0) {
                    taken_[i] = true;
                    found = lines_[i];
                    return true;
                }
            }
            return closed_;
        });
        return found;
    }

    // Every line so far that starts with `prefix`.
    std::vector<std::string> linesWith(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    // Every line so far that starts with `prefix`, each with the time it was read.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> timedLinesWith(
        const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> out;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].rfind(prefix, 0) == 0) {
                out.emplace_back(lines_[i], times_[i]);
            }
        }
        return out;
    }

    // Sends a command and collects the lines up to the one starting with `end`.
    std::vector<std::string> ask(const std::string& command, const std::string& each,
                                 const std::string& end) {
        const size_t from = lineCount();
        send(command);
        waitLine(end);
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (size_t i = from; i < lines_.size(); ++i) {
            if (lines_[i].rfind(each, 0) == 0) {
                out.push_back(lines_[i]);
            }
        }
        return out;
    }

    // Marks every line so far taken: waitLine then sees only what comes next.
    void skipAll() {
        std::lock_guard lock(mutex_);
        taken_.assign(lines_.size(), true);
    }

    size_t lineCount() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

    // Waits until the child printed more than `seen` lines; whether it did within `timeout`.
    bool waitMoreLines(size_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return lines_.size() > seen; });
    }

    void signal(int sig) {
        if (running()) {
            kill(pid_, sig);
        }
    }

    // Waits for the process to end; its exit code (-1 when a signal ended it).
    int wait() {
        if (pid_ <= 0 || reaped_) {
            return exitCode_;
        }
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitCode_;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    std::vector<bool> taken_;
    bool closed_ = false;
};

// The rows of a quenda-chat client's chat with `peer`, as its "rows" command lists them:
// text -> (status, copies).
inline std::map<std::string, std::pair<int, int>> chatRows(ChildProcess& chat, int64_t peer) {
    std::map<std::string, std::pair<int, int>> out;
    for (const auto& row : chat.ask("rows " + std::to_string(peer), "row ", "end")) {
        const auto w = words(row);
        if (w.size() < 6) {
            continue;
        }
        auto& entry = out[w[5]];
        entry.first = std::stoi(w[3]);
        ++entry.second;
    }
    return out;
}

}  // namespace quenda::test
