#pragma once

#include <map>
#include <set>
#include <string>

namespace quenda {

// The names of files seen in a few folders, each known until the kernel reports anything done
// under that name there (removed, moved away, created or moved in anew) or to the folder itself
// (removed or moved: all its names go). A name known is there as it was seen without a look at
// the disk. One queue uses it. Where the kernel cannot report (no inotify) nothing is known and
// every look goes to the disk.
class KeptFiles {
  public:
    KeptFiles();
    ~KeptFiles();
    KeptFiles(const KeptFiles&) = delete;
    KeptFiles& operator=(const KeptFiles&) = delete;

    // Takes in what the kernel has reported so far: call it before a round of contains().
    void refresh();
    // Whether `name` was noted in `folder` and nothing was done under it since, as of the last
    // refresh().
    bool contains(const std::string& folder, const std::string& name) const;
    // Has what is done in `folder` reported from now on; false when it cannot be. Call it before
    // the look at a file that note() then records.
    bool watch(const std::string& folder);
    // Records `name` as there in a watched `folder`, just seen after watch().
    void note(const std::string& folder, const std::string& name);

  private:
    struct Folder {
        int watch = -1;
        std::set<std::string, std::less<>> names;
    };
    void forgetAll();

    bool asked_ = false;
    int fd_ = -1;
    std::map<std::string, Folder, std::less<>> folders_;
};

}  // namespace quenda
