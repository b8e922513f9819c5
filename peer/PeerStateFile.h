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
    // changed, before its answer goes out. Each change marks the rows it touches where it is
    // made (KeptMap, and the counters); after each request the peer's I/O thread takes its
    // marks: a request that marked nothing, with nothing waiting before it, is answered at once;
    // the others' answers (and the notices they made) wait while a writer thread copies the
    // marked rows out under the families' lock and writes those that changed; the requests
    // answered while it writes are written together next. When a write fails, every change
    // that waits for a write is put back as the file holds it and the requests that made them
    // are answered with an error (500), what they would have sent to others dropped.
    bool keep(WirePeer& peer);
    // Writes the rows marked since the last write (those that changed). False when the write
    // failed: those changes are put back as the file holds them.
    bool save(WirePeer& peer);
    // The rows where the peer differs from the file though no mark waits for them, as
    // "table key" (tests: a change made without its mark). A walk of the whole state.
    std::vector<std::string> unmarkedRows(WirePeer& peer);
    // After each write, prints each such row as "unmarked row TABLE KEY" (tests).
    void checkMarks(bool check);
    // Makes the writer wait `delay` before each write (tests: a slow disk).
    void holdWrites(std::chrono::milliseconds delay);
    // How long the answers held for a write waited: the longest of the shortest `fraction` of
    // them (0.99: the 99th percentile), in steps of 50 us up to 200 ms and as measured beyond;
    // how many were held in `held`.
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
