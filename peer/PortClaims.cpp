#include "peer/PortClaims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quenda::peer {

namespace {

// The user's claims folder: made private, and used only when it is a real folder of the user's
// (another user's, or a link planted there, would let others steer or read the claims).
std::string claimsFolder() {
    const std::string folder =
        std::string(P_tmpdir) + "/quenda-peer-ports-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 0022) != 0)
        return {};
    return folder;
}

}  // namespace

PortClaims::PortClaims(const std::string& state)
    : state_(std::filesystem::absolute(state).lexically_normal().string()),
      folder_(claimsFolder()) {}

bool PortClaims::claimedByAnother(int port) const {
    if (folder_.empty())
        return false;
    std::ifstream in(folder_ + "/" + std::to_string(port), std::ios::binary);
    const std::string owner((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty claim is one being written: its peer listens on the port meanwhile, so a start
    // on it fails by itself.
    if (owner.empty() || owner == state_)
        return false;
    std::error_code ec;
    return std::filesystem::exists(owner, ec);
}

int PortClaims::startOnFreePort(const std::function<bool(int)>& start) const {
    int low = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low;
    for (int port = std::max(1024, low - 8192); port < low; ++port) {
        if (!claimedByAnother(port) && start(port)) {
            claim(port);
            return port;
        }
    }
    return 0;
}

void PortClaims::claim(int port) const {
    if (folder_.empty() || port <= 0)
        return;
    const std::string path = folder_ + "/" + std::to_string(port);
    {
        std::ifstream in(path, std::ios::binary);
        const std::string owner((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (owner == state_)
            return;
    }
    const std::string partial = path + ".partial." + std::to_string(::getpid());
    const int fd =
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written =
        ::write(fd, state_.data(), state_.size()) == static_cast<ssize_t>(state_.size());
    if (::close(fd) == 0 && written && std::rename(partial.c_str(), path.c_str()) == 0)
        return;
    ::unlink(partial.c_str());
}

}  // namespace quenda::peer
