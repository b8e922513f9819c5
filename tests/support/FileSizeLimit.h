#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace quenda::test {

// A disk that refuses writes, for a running process of the test's own: the system's limit on
// the size of the files a process writes (RLIMIT_FSIZE), set on that process from outside; a
// write that would take a file past it fails (EFBIG), as a write to a full disk fails, and
// files already longer keep what they hold. Needs no privileges and no file system of its own.
class FileSizeLimit {
  public:
    // The system also sends a process writing past the limit SIGXFSZ, which ends it unless it
    // ignores the signal: the test process ignores it before it starts the process, which
    // inherits that through its start.
    static void ignoreSignalInChildren() { ::signal(SIGXFSZ, SIG_IGN); }

    // Files of process `pid` cannot grow past `bytes` from now on.
    static bool set(pid_t pid, rlim_t bytes) {
        const rlimit limit{bytes, RLIM_INFINITY};
        return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
    // Lifts the limit again.
    static bool lift(pid_t pid) {
        const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
};

}  // namespace quenda::test
