#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quenda::peer {

class PeerCloudFiles;

// The file-share web host's shared-file pages, as the test peer serves them on the cloud-file
// listener:
//   GET  /gdocs/index.html?v=<version>    the page of a group's or topic's files
//   GET  /gdocs/person.html?v=<version>   the page of a person chat's files
//   POST /gdocs/list     the chat description -> {"files": [file objects]}
//   POST /gdocs/delete   {"chattype", "chatid", "fid", "ut"} -> {"code": 0}
// Every request must carry the cookie "ZUKRSID=<a known passport>"; without it the answer is
// 403. The page asks the application for its chat ("getCid"), lists that chat's files with
// their names set as text, and offers a button per page call for each file (downFile,
// saveasFile, openFile, previewFile, commentFile, canDelete, deleteConfirm), raised through
// KRHScript.ThrowEvent; its global functions "getCid" and "updateTask" show what they were
// handed (#cid, #tasks), and every answer of the application lands in #answers.
class FileTabAnswers {
  public:
    struct File {
        std::string fid;
        std::string fn;
        uint64_t fs = 0;
        std::string up;
        std::string ut;
        std::string fm;
        std::string vurl;
        std::string curl;
    };

    // Registers the routes; call before the listener starts.
    explicit FileTabAnswers(PeerCloudFiles& files);

    // A file of a chat: "<chattype>:<chatid>" with the wire chat type (1 person, 2 group,
    // 6 topic); for a person chat the chat id is the other user's uid.
    void addFile(const std::string& chat, File file);
    std::vector<std::string> deletedFids() const;
    // The page's HTML (for the tests of the page itself).
    static std::string pageHtml();

  private:
    struct State {
        mutable std::mutex mutex;
        std::map<std::string, std::vector<File>> files;
        std::vector<std::string> deleted;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quenda::peer
