#pragma once

// What users made on a running peer, kept in its state file so that a restarted peer has it
// again: the accounts and their numbers, profiles, friends, friend groups, blocks and friend
// requests waiting for an answer, groups and discussion groups with their members, details,
// remarks and cards, and the counters that number new groups and discussion groups (a number is
// never handed out twice). What tests script (answer codes, refusals, held answers), what was
// received and presence are not kept. Pictures, files and voice clips live in a folder beside
// the state file (peerFilesFolder).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quenda::peer {

class WirePeer;

class PeerStateFile {
  public:
    PeerStateFile() = default;
    ~PeerStateFile();
    PeerStateFile(const PeerStateFile&) = delete;
    PeerStateFile& operator=(const PeerStateFile&) = delete;

    // Opens (creating when missing) the kept part of the state file at `path` (the message
    // store may share the file) and, when it holds what an earlier run kept, puts it into the
    // peer: answers whether it did (false for a new file). False in `opened` when the file
    // cannot be used.
    bool open(WirePeer& peer, const std::string& path, bool& opened);
    // Writes what the peer holds now, and from now on what every request the peer answers
    // changed, before its answer goes out: the answers (and the notices the request made) wait
    // on the peer's I/O thread while a writer thread writes only the rows that changed; the
    // requests answered while it writes are written together next. A write that fails lets
    // its answers go (what it held is written with the next one).
    bool keep(WirePeer& peer);
    // Writes what the peer holds now, if it changed since the last write.
    bool save(WirePeer& peer);
    // Makes the writer wait `delay` before each write (tests: a slow disk).
    void holdWrites(std::chrono::milliseconds delay);
    // How long the answers held for a write waited: the longest of the shortest `fraction` of
    // them (0.99: the 99th percentile), in steps of 50 us; how many were held in `held`.
    std::chrono::microseconds answerWait(double fraction, uint64_t* held = nullptr) const;

    struct Store;

  private:
    std::shared_ptr<Store> store_;
};

// The folder beside the state file where the peer keeps the bytes it was given.
std::string peerFilesFolder(const std::string& statePath);

// The files of a folder the peer keeps bytes in, by name (none when it does not exist yet;
// files of a write that never finished are left out).
std::map<std::string, std::vector<uint8_t>> keptFiles(const std::string& folder);
// Writes a file of such a folder (made when missing) whole: readers never see half of it.
// False when it could not be written whole (a file of that name before stays as it was).
bool keepFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace quenda::peer
