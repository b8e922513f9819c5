#pragma once

#include <map>
#include <string>

#include "runtime/http/HttpRequestModifier.h"

namespace quenda {

// The body is a multipart form: one part per parameter, then one per file, then the closing
// line, with a boundary drawn once (a random upper-case UUID). Sets "Content-Type" to
// "multipart/form-data; boundary=<boundary>".
//
// Field names and file names are quoted with '"' written as "%22"; a name holding CR, LF or
// NUL would break the part's head, and building the body raises "Failed to build url request."
// instead. Parameter values and file bytes are written unchanged.
class HttpRequestMultipartFormModifier : public HttpRequestModifier {
  public:
    struct FileEntry {
        std::string fileName;  // as sent to the server
        Bytes fileContentData;
    };
    using ParamMap = std::map<std::string, std::string>;     // field name to value
    using FilePathMap = std::map<std::string, std::string>;  // field name to local file path
    using FileDataMap = std::map<std::string, FileEntry>;    // field name to file entry

    // Reads every file now; a path that does not exist is skipped, and so (with a warning in
    // the log) is one that is not a readable regular file.
    HttpRequestMultipartFormModifier(ParamMap paramMap, const FilePathMap& fileMap);
    HttpRequestMultipartFormModifier(ParamMap paramMap, FileDataMap fileDataMap);

    const std::string& boundary() const { return boundary_; }
    // "--" boundary, and "--" boundary "--".
    std::string boundaryMultiPart() const { return "--" + boundary_; }
    std::string boundaryEnd() const { return "--" + boundary_ + "--"; }
    const ParamMap& paramMap() const { return paramMap_; }
    const FileDataMap& fileDataMap() const { return fileDataMap_; }

    std::optional<Bytes> modifyBodyData(const std::optional<Bytes>& body) override;
    HeaderModifierList headerModifiers() const override;

  private:
    const std::string boundary_;
    const ParamMap paramMap_;
    FileDataMap fileDataMap_;
};

}  // namespace quenda
