/*
 * Builds a multipart form body and the "Content-Type" header that announces its boundary. Files
 * are loaded by the constructor, so later changes on disk do not reach the request and the body
 * can be built repeatedly with the same bytes. HttpHelper::buildRequest takes the header in
 * pre-processing and the body afterwards; they match because the boundary is fixed at
 * construction.
 */
#include "runtime/http/HttpRequestMultipartFormModifier.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "runtime/http/HttpRequestHeaderModifier.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/Exception.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

// A field or file name as it goes between quotes in a part's head.
std::string quotedName(std::string_view name) {
    // The length 3 is given because the set contains a NUL, at which a plain C string would end.
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        throw Exception("Failed to build url request.",
                        "A multipart field name or file name holds CR, LF or NUL.");
    }
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        // The file name a"b.txt becomes "a%22b.txt", so a quote in the name cannot end the quoted
        // text early.
        if (c == '"') {
            out.append("%22");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

HttpRequestMultipartFormModifier::HttpRequestMultipartFormModifier(ParamMap paramMap,
                                                                   const FilePathMap& fileMap)
    : boundary_(StringHelper::generateGUID()), paramMap_(std::move(paramMap)) {
    for (const auto& [field, path] : fileMap) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // The error_code overload keeps a file system error from throwing. Such a path is skipped
        // without a log line, like a missing one.
        if (ec || !fs::exists(status)) {
            continue;
        }
        std::ifstream in;
        // Directories, pipes and devices are not opened; the stream stays closed and the next test
        // reports them and leaves them out.
        if (fs::is_regular_file(status)) {
            in.open(path, std::ios::binary);
        }
        if (!in.is_open()) {
            QUENDA_LOG(2, "multipart: file of field %s is not a readable file, left out",
                       field.c_str());
            continue;
        }
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            QUENDA_LOG(2, "multipart: file of field %s could not be read, left out", field.c_str());
            continue;
        }
        // Only the last path component is sent: "/tmp/a/photo.png" travels as "photo.png".
        fileDataMap_[field] = FileEntry{fs::path(path).filename().string(), std::move(data)};
    }
}

HttpRequestMultipartFormModifier::HttpRequestMultipartFormModifier(ParamMap paramMap,
                                                                   FileDataMap fileDataMap)
    : boundary_(StringHelper::generateGUID()),
      paramMap_(std::move(paramMap)),
      fileDataMap_(std::move(fileDataMap)) {}

// Ignores the body it is given, so whatever earlier modifiers made is replaced. Parts come in the
// order of the field names, because both maps are sorted.
std::optional<Bytes> HttpRequestMultipartFormModifier::modifyBodyData(const std::optional<Bytes>&) {
    const std::string opening = boundaryMultiPart() + "\r\n";
    // An estimate for reserve only; falling short costs a reallocation, not correctness. The fixed
    // text around a parameter is 45 bytes and around a file 113, so 64 and 128 leave some room for
    // quotes that grow to "%22".
    size_t size = boundaryEnd().size();
    for (const auto& [name, value] : paramMap_) {
        size += opening.size() + name.size() + value.size() + 64;
    }
    for (const auto& [name, entry] : fileDataMap_) {
        size += opening.size() + name.size() + entry.fileName.size() +
                entry.fileContentData.size() + 128;
    }
    Bytes body;
    body.reserve(size);
    for (const auto& [name, value] : paramMap_) {
        append(body, opening);
        append(body, "Content-Disposition: form-data; name=" + quotedName(name) + "\r\n\r\n");
        append(body, value);
        // This line end belongs to the boundary that follows, not to the value, so the receiver
        // gets the value unchanged.
        append(body, "\r\n");
    }
    for (const auto& [name, entry] : fileDataMap_) {
        append(body, opening);
        append(body, "Content-Disposition: form-data; name=" + quotedName(name) +
                         "; filename=" + quotedName(entry.fileName) + "\r\n");
        append(body, "Content-Type: application/octet-stream; charset=utf-8\r\n\r\n");
        body.insert(body.end(), entry.fileContentData.begin(), entry.fileContentData.end());
        append(body, "\r\n");
    }
    append(body, boundaryEnd());
    return body;
}

// Overrides the base list, so rules given to setHeaderModifiers have no effect on this class.
HttpRequestModifier::HeaderModifierList HttpRequestMultipartFormModifier::headerModifiers() const {
    return {HttpRequestHeaderModifier::modifierWithKey(
        "Content-Type", "multipart/form-data; boundary=" + boundary_)};
}

}  // namespace quenda
