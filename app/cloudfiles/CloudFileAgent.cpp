/*
 * Builds and sends the HTTP calls that move files to and from three services: a file-share service
 * that signs and records transfers, an object storage that takes the bytes, and a personal cloud
 * storage. Endpoints come from the core configuration and are checked while being read; an empty
 * base makes the calls that need it raise before anything is sent. A signed upload takes several
 * calls in turn: ask file-share for a signature, PUT the file or its parts to the storage host
 * with it, then report the result back to file-share. The agent's methods are const and keep no
 * transfer state, so ids, part results and signatures travel through the caller.
 */
#include "app/cloudfiles/CloudFileAgent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileURLRequestModifier.h"
#include "runtime/files/FileHelper.h"
#include "runtime/http/HttpFields.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpRequestMultipartFormModifier.h"
#include "runtime/http/HttpRequestStringBodyModifier.h"
#include "runtime/http/HttpResponseJSONParser.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/base/JsonReader.h"
#include "runtime/crypto/KrCryptUcryptUtil.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/StringEncodingAdditions.h"
#include "runtime/text/StringHelper.h"
#include "runtime/http/URLRequest.h"
#include "platform/foundation/Exception.h"

namespace quenda::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Gives the extension in lower case without its dot, the form the extension lists below are
// written in. "a.TAR.GZ" gives "gz"; a name without an extension, or a dot file such as
// ".profile", gives an empty string. The characters pass through unsigned char because tolower is
// undefined for negative values, which bytes above 0x7f would be where char is signed.
std::string lowerExtension(const std::string& pathOrName) {
    std::string ext = fs::path(pathOrName).extension().string();
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// The part after the last slash. A path that ends in a slash gives an empty name, so callers pass
// the path of a file.
std::string lastComponent(const std::string& path) {
    return fs::path(path).filename().string();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A file-name value inside a multipart head: no quote, CR, LF or NUL can end it early.
std::string formFileName(const std::string& name) {
    // The quote becomes its percent form and each of the other three characters one underscore, so
    // a"b turns into a%22b. Other bytes, UTF-8 included, pass unchanged.
    std::string out;
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r' || c == '\n' || c == '\0')
            out += '_';
        else
            out += c;
    }
    return out;
}

Bytes toBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// stat follows symbolic links, so a link to a regular file counts as a file, while a directory or
// a broken link does not.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

[[noreturn]] void throwNotFound(const std::string& path) {
    throw Exception("InvalidArgumentException", "File to upload is not found.",
                    {{"filePath", path}});
}

// Up to `length` bytes of the file from `offset`; an unreadable file raises.
Bytes readRange(const std::string& path, uint64_t offset, uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Exception("FileIOException", "Cannot read the file to upload.", {{"filePath", path}});
    Bytes out;
    struct stat st {};
    // The buffer is cut to what the file holds behind the offset. For a file of 10 bytes, offset 8
    // and length 4 give 2 bytes; offset 10 gives an empty buffer and no error. The size test
    // before the subtraction keeps the unsigned result from wrapping round.
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > offset)
        out.resize(static_cast<size_t>(std::min<uint64_t>(length, st.st_size - offset)));
    size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from where the last read
    // stopped. An error, or a file that became shorter after the fstat, ends the loop early and
    // leaves `done` below the buffer size.
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Checked after the descriptor is closed, so the exception leaks none. Callers thus get the
    // complete range or an exception, not a half-filled buffer.
    if (done != out.size())
        throw Exception("FileIOException", "Cannot read the file to upload.", {{"filePath", path}});
    return out;
}

std::shared_ptr<json> jsonOf(const URLResponseWrapperPtr& wrapper) {
    if (!wrapper)
        return nullptr;
    // The result is copied into a local so that the pointer any_cast returns stays valid until the
    // value is read from it. The pointer form of any_cast gives null for another type instead of
    // throwing, so a foreign result ends as null, just like a null wrapper.
    const std::any result = wrapper->resultData();
    const JsonPtr* out = std::any_cast<JsonPtr>(&result);
    return out ? *out : nullptr;
}

URLRequestPtr requestWith(const std::string& url, const std::string& method,
                          const HeaderFields& header, double timeout = 0) {
    auto request = std::make_shared<URLRequest>(url);
    request->setHTTPMethod(method);
    // With 0, the default, the request keeps the interval it was made with.
    if (timeout > 0)
        request->setTimeoutInterval(timeout);
    // A refused field stops the request here. Skipping it instead would send the call without,
    // say, its Authorization or Cookie field.
    for (const auto& [name, value] : header) {
        if (!request->setValue(value, name))
            throw Exception(HttpHelper::kBuildRequestException, "Header field refused.");
    }
    return request;
}

// The file-share service names the id after the kind of conversation: "topic" uses "tid", and any
// other type falls back to "gid".
std::string idKeyFor(const std::string& type) {
    return type == "topic" ? "tid" : "gid";
}

// These lists sort files into the folders of getCloudfileDir. Entries must be lower case and
// without a dot, since they are compared with the result of lowerExtension; "PDF" or ".pdf" would
// not match. The array sizes are written out, so a new entry needs its count raised too.
const std::array<const char*, 25> kDocuments = {
    "doc", "docx", "ppt", "pptx", "xls", "xlsx", "vsd", "pot",  "pps",  "rtf", "wps", "et", "dps",
    "pdf", "txt",  "epub", "xlt", "odm", "csv", "xltx", "potx", "ppsx", "ods", "ots", "odt"};
const std::array<const char*, 7> kVideos = {"mp4", "avi", "wmv", "flv", "mkv", "mov", "rmvb"};
const std::array<const char*, 9> kMusic = {"m4a", "oga", "mp3", "wav", "ogg",
                                           "wma", "ra",  "ape", "midi"};
const std::array<const char*, 12> kPictures = {"jpg", "png", "gif", "jpeg", "tiff", "tif",
                                               "bmp", "jpe", "cur", "svg",  "svgz", "ico"};

// `ext` is a std::string, so == compares the text and not the pointers. The size is a template
// parameter because the lists differ in length.
template <size_t N>
bool listed(const std::array<const char*, N>& list, const std::string& ext) {
    return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
}

// Reads one service address and answers an empty string for anything it refuses, which the callers
// of that service treat as not configured. Trailing slashes go first, as the URL builders add
// their own slash after the base. A value of nothing but the scheme loses its slashes that way and
// then fails the prefix test. A query or fragment mark is refused because a path is appended to
// the value.
std::string httpsBase(const json& app, const char* key) {
    const auto it = app.find(key);
    if (it == app.end() || !it->is_string())
        return {};
    std::string value = it->get<std::string>();
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    // Passports travel with every call: https only.
    if (value.rfind("https://", 0) != 0 || value.size() <= 8 ||
        value.find_first_of("\r\n ?#") != std::string::npos)
        return {};
    return value;
}

}  // namespace

// Each setting is taken on its own: one that is absent, of the wrong type or refused leaves its
// field unset or at its default, and the others are still read. Text whose top level or "app"
// member is not an object gives the defaults throughout.
CloudFileEndpoints CloudFileEndpoints::fromCoreConfig(const std::string& configText) {
    CloudFileEndpoints out;
    const json config = JsonReader::read(configText);
    if (!config.is_object() || !config.contains("app") || !config["app"].is_object())
        return out;
    const json& app = config["app"];
    out.fileShareBase = httpsBase(app, "fileshare_service");
    out.velmBase = httpsBase(app, "velm_service");
    out.velmDownloadBase = httpsBase(app, "velm_download_service");
    // The host is checked here and again in traskUrl, because other hosts reach that method
    // straight from callers.
    if (const auto it = app.find("trask_host"); it != app.end() && it->is_string() &&
                                                isValidHost(it->get<std::string>()))
        out.traskHost = it->get<std::string>();
    // A number written as a JSON string is not an integer here and leaves the default id.
    if (const auto it = app.find("velm_app_id"); it != app.end() && it->is_number_integer())
        out.velmAppId = it->get<int32_t>();
    // uploadCloudFile writes this value into its Cookie header behind "domain=". It must therefore
    // be a valid field value, and a semicolon is refused because it would begin a further
    // attribute.
    if (const auto it = app.find("velm_cookie_domain"); it != app.end() && it->is_string() &&
                                                        HttpFields::isValidValue(it->get<std::string>()) &&
                                                        it->get<std::string>().find(';') ==
                                                            std::string::npos)
        out.velmCookieDomain = it->get<std::string>();
    return out;
}

// Accepts a name made of ASCII-style letters, digits, hyphens and dots with an optional port, and
// nothing else: no scheme, path, user part or bracketed address. Without a colon, find returns
// npos and substr then takes the whole text as the name.
bool CloudFileEndpoints::isValidHost(const std::string& host) {
    if (host.empty() || host.size() > 261)
        return false;
    const size_t colon = host.find(':');
    const std::string name = host.substr(0, colon);
    if (name.empty() || name.front() == '.' || name.front() == '-')
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    }
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        // The order of the tests matters: std::stoi runs after the text is known to be one to five
        // digits, so it can neither throw nor overflow. "host:" fails on the empty port,
        // "host:80:81" on the second colon, "host:0" and "host:70000" on the range.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; }) ||
            std::stoi(port) == 0 || std::stoi(port) > 65535)
            return false;
    }
    return true;
}

// The path is appended directly to the host, so it must start with exactly one slash and have at
// least one character behind it. Spaces, control characters, '#' and backslash are refused. A
// question mark passes, so a path may bring its own query, and bytes from 0x80 up pass as well
// because they are compared unsigned.
bool CloudFileEndpoints::isValidObjectPath(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path[1] == '/')
        return false;
    return std::none_of(path.begin(), path.end(), [](unsigned char c) {
        return c < 0x21 || c == 0x7f || c == '#' || c == '\\';
    });
}

CloudFileAgent::CloudFileAgent(Links links) : links_(std::move(links)) {}

// Asks the link at every call, so a session that changes between two requests is picked up by the
// second. Without a link the cookie is still sent, with an empty value.
std::string CloudFileAgent::sessionCookie() const {
    return "KRSID=" + (links_.passportKrsid ? links_.passportKrsid() : std::string());
}

// Makes a URL fit for the log by replacing the values of credential parameters with their length.
// A query of uk=abcd&path=x comes out as uk=<4 chars>&path=x. Parameter names are matched as they
// stand in the URL, without percent-decoding, so a new secret parameter must be added to the list
// below or be known to isSensitiveName.
std::string CloudFileAgent::redactedUrl(const std::string& url) {
    const size_t query = url.find('?');
    if (query == std::string::npos)
        return url;
    std::string out = url.substr(0, query + 1);
    size_t at = query + 1;
    // The bound includes url.size() so that a query ending in '&' still gives its empty last pair;
    // substr allows a start equal to the size. `at` then becomes size + 1 and the loop ends.
    while (at <= url.size()) {
        size_t end = url.find('&', at);
        if (end == std::string::npos)
            end = url.size();
        const std::string pair = url.substr(at, end - at);
        // Without '=' the name is the whole pair and there is no value to hide, so the pair is
        // copied unchanged.
        const size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        if (eq != std::string::npos &&
            (name == "zutoken" || name == "sign" || name == "uk" || name == "krsid" ||
             HttpFields::isSensitiveName(name)))
            out += name + "=<" + std::to_string(pair.size() - eq - 1) + " chars>";
        else
            out += pair;
        // Written only between pairs, so the output keeps the separators of the input and gains
        // none at its end.
        if (end < url.size())
            out += '&';
        at = end + 1;
    }
    return out;
}

// ---- file-share --------------------------------------------------------------------------

std::shared_ptr<json> CloudFileAgent::postFileShare(const std::string& url, const json* body,
                                                    const char* userAgent, bool jsonType,
                                                    bool log, const Control& control) const {
    // Callers build their URL from the base before this point. With an empty base it would start
    // at the path, so the call is stopped here, before logging or sending.
    if (links_.endpoints.fileShareBase.empty())
        throw Exception("InvalidArgumentException", "The file-share service is not configured.");
    if (log) {
        if (body)
            LogHelper::logWithLevelAndFormat(1, "dohttp: url=%s body=%s", redactedUrl(url).c_str(),
                                             body->dump().c_str());
        else
            LogHelper::logWithLevelAndFormat(1, "dohttp: url=%s", redactedUrl(url).c_str());
    }
    HeaderFields header;
    // Null and "" differ: null leaves the field out of the header map, while "" puts it in with an
    // empty value. The signing calls for downloads pass the browser agent, the one the storage
    // request then sends as well.
    if (userAgent)
        header["User-Agent"] = userAgent;
    header["Cookie"] = sessionCookie();
    // The flag changes the header alone; the body is JSON text in either case.
    if (jsonType)
        header["Content-Type"] = "application/json";
    // Stays without a value when there is no JSON, so a call such as the quota query is a POST
    // with no body rather than one with an empty object. dump() throws on text that is not UTF-8,
    // so a file name in another encoding raises instead of being sent altered.
    std::optional<Bytes> data;
    if (body)
        data = toBytes(body->dump());
    return HttpHelper::sendRequestForJSONResult(url, "POST", header, data, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileGetQuota(int64_t id, const std::string& type,
                                                        const Control& control) const {
    // The type is a segment of the path here and in the calls that follow. The id is sent as "gid"
    // whatever the type is, unlike the calls that choose the key with idKeyFor.
    const std::string url = links_.endpoints.fileShareBase + "/" + type +
                            "/get/quota?gid=" + std::to_string(id);
    return postFileShare(url, nullptr, "", false, true, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileUploadsign(int64_t id, const std::string& filePath,
                                                          const std::string& md5,
                                                          const std::string& type,
                                                          const Control& control) const {
    // Asks for the signature of an upload in one piece. The checksum goes twice, as given and in
    // the form md5ToBmd5 makes, which is the form putFile later sends as Content-Md5. The host is
    // the default one because traskUploadFile sends to that same host; changing one of them means
    // changing the other.
    json body{{"bmd5", FileHelper::md5ToBmd5(md5)},
              {"fn", lastComponent(filePath)},
              {"fs", FileHelper::getFileSize(filePath)},
              {idKeyFor(type), id},
              {"host", defaultTraskHost()},
              {"md5", md5}};
    return postFileShare(links_.endpoints.fileShareBase + "/" + type + "/get/uploadsign", &body, "",
                         false, true, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileUploadSuccess(int64_t id, const std::string& fid,
                                                             const std::string& type,
                                                             const Control& control) const {
    // Belongs after the PUT to the object storage has succeeded: the storage call itself tells
    // file-share nothing. `fid` is the service's id of the file, not a path.
    json body{{"fid", fid}, {idKeyFor(type), id}};
    return postFileShare(links_.endpoints.fileShareBase + "/" + type + "/set/uploadsuccess", &body,
                         "", true, true, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileDownloadsign(int64_t id, const std::string& fid,
                                                            const std::string& type,
                                                            const Control& control) const {
    // The host named here is the one traskDownloadFile fetches from, and the browser agent matches
    // the one traskHeaders sets for that fetch.
    json body{{"fid", fid}, {idKeyFor(type), id}, {"host", defaultTraskHost()}, {"rd", 0}};
    return postFileShare(links_.endpoints.fileShareBase + "/" + type + "/get/downloadsign", &body,
                         kBrowserUserAgent, false, true, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileInitMultiUpload(int64_t id,
                                                               const std::string& filePath,
                                                               const std::string& md5,
                                                               const std::string& type,
                                                               const Control& control) const {
    // Starts an upload in parts. Neither host nor bmd5 is sent yet; they go with the signature
    // request of each part in cloudFileUploadPartSign.
    json body{{"fn", lastComponent(filePath)},
              {"fs", FileHelper::getFileSize(filePath)},
              {idKeyFor(type), id},
              {"md5", md5}};
    return postFileShare(links_.endpoints.fileShareBase + "/" + type + "/get/initmultiupload",
                         &body, "", false, true, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileUploadPartSign(int64_t id, const std::string& fid,
                                                              const std::string& upId,
                                                              const std::string& bmd5,
                                                              int64_t pageNumber,
                                                              const std::string& type,
                                                              const Control& control) const {
    // Signs one part per call. The extra braces make an array holding one object, as in
    // [{"bmd5":"...","pn":3}]; with one level fewer the pairs would become arrays. `bmd5` must
    // come already converted, while getBigFilegetSginWithFid takes the plain md5 and converts it
    // itself.
    json body{{"fid", fid},
              {idKeyFor(type), id},
              {"host", defaultTraskHost()},
              {"upid", upId},
              {"parts", json::array({{{"bmd5", bmd5}, {"pn", pageNumber}}})}};
    return postFileShare(links_.endpoints.fileShareBase + "/" + type + "/get/uploadpartsign", &body,
                         "", false, true, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileCompleteMultiPartUpload(
    int64_t id, const std::string& fid, const std::string& upId, const json& parts,
    const std::string& type, const Control& control) const {
    // The ids travel in the query and the body holds just the list of parts. `fid` and `upId` are
    // joined in as they are, so they must be usable in a URL without encoding. Call it once the
    // parts are stored, since the ETags come from their uploads.
    const std::string url = links_.endpoints.fileShareBase + "/" + type +
                            "/set/completemultipartupload?" + idKeyFor(type) + "=" +
                            std::to_string(id) + "&fid=" + fid + "&upid=" + upId;
    json body{{"parts", parts}};
    return postFileShare(url, &body, "", true, true, control);
}

std::shared_ptr<json> CloudFileAgent::postMultipartPicture(const std::string& url,
                                                           const std::string& fields,
                                                           const std::string& boundary,
                                                           const std::string& fileName,
                                                           const Bytes& data,
                                                           const Control& control) const {
    // This request does not pass through postFileShare, so the configuration is checked here as
    // well.
    if (links_.endpoints.fileShareBase.empty())
        throw Exception("InvalidArgumentException", "The file-share service is not configured.");
    std::string head = fields;
    // The boundary declared in the header below is "--G--" for a GUID G. A part line is that value
    // with two dashes in front, "----G--", and the closing line has two more behind, "----G----".
    // The three texts, and the ones the callers write into `fields`, must change together, or the
    // form can no longer be split into its parts.
    head += "----" + boundary + "--\r\nContent-Disposition: form-data; name=\"gpic\"; filename=\"" +
            formFileName(fileName) + "\"\r\n\r\n";
    // The picture is put in as raw bytes between the texts, so its length and any NUL bytes in it
    // are kept.
    Bytes body = toBytes(head);
    body.insert(body.end(), data.begin(), data.end());
    const std::string tail = "\r\n----" + boundary + "----";
    body.insert(body.end(), tail.begin(), tail.end());
    HeaderFields header;
    header["Content-Type"] = "multipart/form-data; boundary=--" + boundary + "--";
    header["Cookie"] = sessionCookie();
    header["x-tamrek-request-id"] = StringHelper::generateGUID();
    return HttpHelper::sendRequestForJSONResult(url, "POST", header, body, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileImageUpload(int64_t id, const std::string& filePath,
                                                           const std::string& md5,
                                                           const std::string& type,
                                                           const Control& control) const {
    // The boundary is made here and handed on because the parts written below and those of
    // postMultipartPicture must use the same one. Each field ends in CRLF, which the next boundary
    // line needs in front of it.
    const std::string boundary = StringHelper::generateGUID();
    const std::string name = lastComponent(filePath);
    std::string fields = "----" + boundary + "--\r\nContent-Disposition: form-data; name=\"" +
                         idKeyFor(type) + "\"\r\n\r\n" + std::to_string(id) + "\r\n";
    fields += "----" + boundary + "--\r\nContent-Disposition: form-data; name=\"fn\"\r\n\r\n" +
              name + "\r\n";
    // The huge length is cut to the file's size by readRange, so this loads the whole picture into
    // memory. An unreadable file raises before anything is sent.
    const Bytes data = readRange(filePath, 0, UINT64_MAX);
    return postMultipartPicture(links_.endpoints.fileShareBase + "/" + type + "/put/pic?md5=" + md5,
                                fields, boundary, name, data, control);
}

std::shared_ptr<json> CloudFileAgent::cloudFileImagePartUpload(
    int64_t id, const std::string& filePath, const std::string& md5, const std::string& fid,
    int32_t pageNum, int32_t finish, const Bytes& partData, const std::string& type,
    const Control& control) const {
    const std::string boundary = StringHelper::generateGUID();
    // The shared start of a field stops inside the quoted name, so each line below adds the rest
    // of the name, the closing quote and the value.
    const std::string b = "----" + boundary + "--\r\nContent-Disposition: form-data; name=\"";
    std::string fields = b + idKeyFor(type) + "\"\r\n\r\n" + std::to_string(id) + "\r\n";
    // An empty id leaves the field out altogether instead of sending it blank.
    if (!fid.empty())
        fields += b + "fid\"\r\n\r\n" + fid + "\r\n";
    // The size of the whole file on disk, not of `partData`. The file must therefore still be
    // there, unchanged, while its parts are being sent, although their bytes come from the caller.
    fields += b + "fs\"\r\n\r\n" + std::to_string(FileHelper::getFileSize(filePath)) + "\r\n";
    fields += b + "pn\"\r\n\r\n" + std::to_string(pageNum) + "\r\n";
    fields += b + "fin\"\r\n\r\n" + std::to_string(finish) + "\r\n";
    return postMultipartPicture(
        links_.endpoints.fileShareBase + "/" + type + "/put/multipartpic?md5=" + md5, fields,
        boundary, lastComponent(filePath), partData, control);
}

std::shared_ptr<json> CloudFileAgent::cloudPersonFileUploadsignWithFile(
    const std::string& filePath, const std::string& md5, int32_t category,
    const std::string& host, const Control& control) const {
    // The personal counterpart of cloudFileUploadsign: there is no conversation id, and a category
    // goes along. The caller chooses the host and passes one again to traskPersonalUploadFile when
    // sending the bytes.
    json body{{"fn", lastComponent(filePath)},
              {"fs", FileHelper::getFileSize(filePath)},
              {"category", category},
              {"bmd5", FileHelper::md5ToBmd5(md5)},
              {"md5", md5},
              {"host", host}};
    return postFileShare(links_.endpoints.fileShareBase + "/user/get/uponeshot", &body, "", false,
                         true, control);
}

std::shared_ptr<json> CloudFileAgent::cloudPersonBigFileUploadOpWithFileParams(
    const json& params, const Control& control) const {
    // One address serves the steps of a personal upload in parts, and the "op" member of the
    // parameters tells them apart: "init" from getBigFileInt, "getsign" from
    // getBigFilegetSginWithFid. Parameters passed in directly go out as they are, so they must
    // carry their own "op".
    return postFileShare(links_.endpoints.fileShareBase + "/user/get/upmulti", &params, "", false,
                         true, control);
}

std::shared_ptr<json> CloudFileAgent::getBigFileInt(const std::string& filePath,
                                                    const std::string& md5, int32_t category,
                                                    const std::string& host,
                                                    const Control& control) const {
    // The first step of a personal upload in parts. Unlike cloudFileInitMultiUpload it names the
    // host and sends the converted checksum at the start.
    json body{{"op", "init"},
              {"fn", lastComponent(filePath)},
              {"fs", FileHelper::getFileSize(filePath)},
              {"category", category},
              {"md5", md5},
              {"bmd5", FileHelper::md5ToBmd5(md5)},
              {"host", host}};
    return cloudPersonBigFileUploadOpWithFileParams(body, control);
}

std::shared_ptr<json> CloudFileAgent::getBigFilegetSginWithFid(const std::string& fid,
                                                               const std::string& uploadId,
                                                               const std::string& host,
                                                               const std::string& md5, int64_t pn,
                                                               const Control& control) const {
    // `md5` is the checksum of the one part numbered `pn`, not of the whole file. The same
    // converted value has to go with the part as its Content-Md5, which putPart takes ready-made.
    json body{{"op", "getsign"},
              {"fid", fid},
              {"uploadId", uploadId},
              {"host", host},
              {"parts", json::array({{{"pn", pn}, {"bmd5", FileHelper::md5ToBmd5(md5)}}})}};
    return cloudPersonBigFileUploadOpWithFileParams(body, control);
}

std::shared_ptr<json> CloudFileAgent::traskPersonFileUploadNotifyWithFid(
    const std::string& fid, const std::string& uploadId, const json* parts,
    const Control& control) const {
    json body{{"fid", fid}};
    // Null parts mean the file went up in one piece: the body then holds the fid alone and
    // `uploadId` is ignored. With parts, both members are sent, even if the list is empty.
    if (parts) {
        body["uploadId"] = uploadId;
        body["parts"] = *parts;
    }
    return postFileShare(links_.endpoints.fileShareBase + "/user/set/upnotify", &body, "", false,
                         true, control);
}

std::shared_ptr<json> CloudFileAgent::traskPersonFileUploadShareWithReceiver(
    int64_t receiver, const std::string& fid, const std::string& fname, int64_t fsize,
    const Control& control) const {
    json body{{"receiver", receiver}, {"fid", fid}, {"fname", fname}, {"fsz", fsize}};
    return postFileShare(links_.endpoints.fileShareBase + "/user/set/share", &body, "", false, true,
                         control);
}

std::shared_ptr<json> CloudFileAgent::traskPersonalCloudFileQueryWith(const json& params,
                                                                      const Control& control) const {
    return postFileShare(links_.endpoints.fileShareBase + "/user/get/query", &params, "", false,
                         true, control);
}

std::shared_ptr<json> CloudFileAgent::personFileDownloadsign(int64_t sender, int64_t gid,
                                                             const std::string& fid,
                                                             const std::string& type,
                                                             const Control& control) const {
    json body{{"sender", sender}, {"fid", fid}, {"host", defaultTraskHost()}};
    // The id is added for files of a group or topic and left out for other types. Its key is "gid"
    // for topics too, in contrast to idKeyFor.
    if (type == "group" || type == "topic")
        body["gid"] = gid;
    return postFileShare(links_.endpoints.fileShareBase + "/user/get/download", &body,
                         kBrowserUserAgent, false, true, control);
}

std::shared_ptr<json> CloudFileAgent::personalTraskFileDownloadsign(
    int64_t sender, int64_t /*gid*/, const std::string& fid, const std::string& /*type*/,
    const std::string& host, const Control& control) const {
    // Same address as personFileDownloadsign, but the caller names the host and the conversation
    // is not sent; the gid and type parameters are accepted and ignored.
    json body{{"sender", sender}, {"fid", fid}, {"host", host}};
    return postFileShare(links_.endpoints.fileShareBase + "/user/get/download", &body,
                         kBrowserUserAgent, false, true, control);
}

// ---- object storage ----------------------------------------------------------------------

std::string CloudFileAgent::traskTimestamp() const {
    // The names are spelled out because those of strftime follow the locale of the process, while
    // an HTTP date is English. The order matches tm_wday, which counts from Sunday as 0, and
    // tm_mon, which counts from January as 0.
    static const std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
    static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The server's clock is preferred and the machine's own clock is the fallback, both when no
    // link is set and when the link has no time to give. A computer with a wrong clock can thus
    // still send a usable Date.
    std::optional<Date> now = links_.serverTime ? links_.serverTime() : std::nullopt;
    const double seconds = now ? now->timeIntervalSince1970 : Date::now().timeIntervalSince1970;
    // floor rounds down for times before 1970 too, where a plain cast would round towards zero.
    // Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm {};
    gmtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

// The storage calls get their URL here, so both values are checked in one place before they are
// joined. An unset default host fails the first test, which makes an unconfigured storage raise
// instead of sending. The URL is https whatever the caller passes.
std::string CloudFileAgent::traskUrl(const std::string& host, const std::string& objectPath) const {
    if (!CloudFileEndpoints::isValidHost(host))
        throw Exception("InvalidArgumentException", "The object-storage host is not usable.",
                        {{"host", host}});
    if (!CloudFileEndpoints::isValidObjectPath(objectPath))
        throw Exception("InvalidArgumentException", "The object path is not usable.",
                        {{"url", objectPath}});
    return "https://" + host + objectPath;
}

// `auth` is the finished signature and is sent as given; the Date is made anew at each call. A
// checksum marks an upload: it brings in the content type, a fresh request id and Content-Md5.
// Downloads pass null and send none of these three.
HeaderFields CloudFileAgent::traskHeaders(const std::string& auth, const std::string* bmd5) const {
    HeaderFields header;
    header["User-Agent"] = kBrowserUserAgent;
    header["Date"] = traskTimestamp();
    header["Authorization"] = auth;
    if (bmd5) {
        header["Content-Type"] = "application/octet-stream";
        header["x-tamrek-request-id"] = StringHelper::generateGUID();
        header["Content-Md5"] = *bmd5;
    }
    return header;
}

bool CloudFileAgent::putFile(const std::string& host, const std::string& objectPath,
                             const std::string& filePath, const std::string& bmd5,
                             const std::string& auth, const Control& control) const {
    // Built before the file is opened, so a bad host or path raises without touching the disk.
    const std::string url = traskUrl(host, objectPath);
    // An unreadable file fails here; it never goes out as an empty body.
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Evaluated from left to right, so fstat is not called on a failed descriptor. The last test
    // turns away directories, which open for reading without an error.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Two failures arrive here, and only one of them has a descriptor to close.
        if (fd >= 0)
            ::close(fd);
        throw Exception("FileIOException", "Cannot read the file to upload.",
                        {{"filePath", filePath}});
    }
    ::close(fd);
    auto request = requestWith(url, "PUT", traskHeaders(auth, &bmd5));
    // The body carries the path, start and size rather than the bytes, so a large file is not held
    // in memory. The size is the one measured above, so the file must stay unchanged until the
    // request has finished. The two empty members are the texts before and after the file, which a
    // raw PUT does not have.
    request->setHTTPBodyFile(URLRequest::BodyFile{filePath, 0, static_cast<uint64_t>(st.st_size), {}, {}});
    const auto wrapper = HttpHelper::sendRequest(request, std::make_shared<HttpResponseMemoryParser>(),
                                                 control);
    // True says that a response wrapper came back. A status or body in it is not examined here.
    return wrapper != nullptr;
}

bool CloudFileAgent::traskUploadFile(const std::string& objectPath, const std::string& filePath,
                                     const std::string& bmd5, const std::string& auth,
                                     const Control& control) const {
    return putFile(defaultTraskHost(), objectPath, filePath, bmd5, auth, control);
}

bool CloudFileAgent::traskPersonalUploadFile(const std::string& objectPath,
                                             const std::string& filePath, const std::string& bmd5,
                                             const std::string& auth, const std::string& host,
                                             const Control& control) const {
    return putFile(host, objectPath, filePath, bmd5, auth, control);
}

std::shared_ptr<json> CloudFileAgent::putPart(const std::string& host,
                                              const std::string& objectPath, const Bytes* data,
                                              const URLRequest::BodyFile* file,
                                              const std::string& bmd5, int64_t partNumber,
                                              const std::string& uploadId,
                                              const std::string& auth,
                                              const Control& control) const {
    // The id is joined into the query below without encoding, so characters that would end the
    // value or start another parameter, path or fragment are refused.
    if (uploadId.find_first_of("&#?\r\n /") != std::string::npos)
        throw Exception("InvalidArgumentException", "The upload id is not usable.");
    const std::string url = traskUrl(host, objectPath) + "?partNumber=" +
                            std::to_string(partNumber) + "&uploadId=" + uploadId;
    auto request = requestWith(url, "PUT", traskHeaders(auth, &bmd5));
    // `file` wins when it is given; otherwise `data` must not be null, as it is read without a
    // check. The callers below pass exactly one of the two.
    if (file)
        request->setHTTPBodyFile(*file);
    else
        request->setHTTPBody(*data);
    const auto wrapper = HttpHelper::sendRequest(request, std::make_shared<HttpResponseMemoryParser>(),
                                                 control);
    const auto response = wrapper ? wrapper->response() : nullptr;
    // No response gives null, whereas a response without a usable ETag raises below. Callers have
    // to handle both.
    if (!response)
        return nullptr;
    const auto& fields = response->allHeaderFields();
    const auto it = fields.find("ETag");
    std::string etag = it == fields.end() ? std::string() : it->second;
    // Servers send the ETag in double quotes. They are removed so that "abc" with its quotes is
    // returned as plain abc; a value of nothing but quotes becomes empty and counts as absent.
    etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
    if (etag.empty())
        throw Exception("ServerOperationException", "The part upload was answered without an ETag.",
                        {{"partNumber", partNumber}});
    // One entry of the part list. The caller collects these over all parts for the call that
    // finishes the upload, since the agent keeps none of them.
    return std::make_shared<json>(json{{"eTag", etag}, {"partNumber", partNumber}});
}

std::shared_ptr<json> CloudFileAgent::traskUploadPartFileRange(
    const std::string& objectPath, const std::string& filePath, uint64_t offset, uint64_t length,
    const std::string& bmd5, int64_t partNumber, const std::string& uploadId,
    const std::string& auth, const std::string& host, const Control& control) const {
    const URLRequest::BodyFile file{filePath, offset, length, {}, {}};
    // An empty host means the default one here, so this method serves both conversation and
    // personal uploads. The range is handed on as path, offset and length and is not loaded into
    // memory.
    return putPart(host.empty() ? defaultTraskHost() : host, objectPath, nullptr, &file, bmd5,
                   partNumber, uploadId, auth, control);
}

std::shared_ptr<json> CloudFileAgent::traskUploadPartFile(const std::string& objectPath,
                                                          const Bytes& data,
                                                          const std::string& bmd5,
                                                          int64_t partNumber,
                                                          const std::string& uploadId,
                                                          const std::string& auth,
                                                          const Control& control) const {
    // Sends a part already in memory to the default host.
    return putPart(defaultTraskHost(), objectPath, &data, nullptr, bmd5, partNumber, uploadId, auth,
                   control);
}

std::shared_ptr<json> CloudFileAgent::traskPersonalUploadPartFile(
    const std::string& objectPath, const Bytes& data, const std::string& bmd5, int64_t partNumber,
    const std::string& uploadId, const std::string& auth, const std::string& host,
    const Control& control) const {
    // The host is used as given: an empty one raises in traskUrl, unlike in
    // traskUploadPartFileRange, which replaces it by the default.
    return putPart(host, objectPath, &data, nullptr, bmd5, partNumber, uploadId, auth, control);
}

std::optional<std::string> CloudFileAgent::traskDownloadFile(const std::string& objectPath,
                                                             const std::string& filePath,
                                                             const std::string& auth,
                                                             const Control& control) const {
    // Null for the checksum keeps the upload fields out of the headers. The URL is checked first,
    // so a bad object path raises before a request is made.
    return HttpHelper::sendRequestForFile(traskUrl(defaultTraskHost(), objectPath), "GET",
                                          traskHeaders(auth, nullptr), std::nullopt, filePath,
                                          control);
}

// ---- personal cloud storage --------------------------------------------------------------

std::string CloudFileAgent::getCloudfileDir(const std::string& pathOrName) {
    // Chooses the remote folder from the extension alone, so a bare name works as well as a path.
    // "Plan.PDF" goes to 文档; a file with no extension or an unlisted one goes to 其他. The result
    // has no trailing slash, so callers that append a name add one. The folder name follows
    // kVelmFolder directly, so any separator between them has to be part of that constant.
    const std::string ext = lowerExtension(pathOrName);
    const std::string base = kVelmFolder;
    if (listed(kDocuments, ext))
        return base + "文档";
    if (listed(kVideos, ext))
        return base + "视频";
    if (listed(kMusic, ext))
        return base + "音乐";
    if (listed(kPictures, ext))
        return base + "图片";
    return base + "其他";
}

// A new list for each call, so callers may append their body modifier to it without affecting
// another request.
HttpRequestModifierList CloudFileAgent::commonModifiers() const {
    return {std::make_shared<CloudFileURLRequestModifier>(links_.cookieHelper,
                                                          links_.passportKrsid)};
}

// Gives the common start of the storage's URLs, on which the callers build the rest. An empty base
// raises here, so these calls need no check of their own.
std::string CloudFileAgent::velmUrl() const {
    if (links_.endpoints.velmBase.empty())
        throw Exception("InvalidArgumentException",
                        "The personal cloud storage is not configured.");
    return links_.endpoints.velmBase + "/rest/2.0/velm/";
}

// Offers the storage the file's checksums so that it can create the file without receiving its
// bytes. No value means that this did not work or was not tried, and the caller then has to upload
// the file in the usual way; a file that does not exist raises.
std::optional<std::string> CloudFileAgent::rapidUploadFile(const std::string& filePath,
                                                           const Control& control) const {
    // The comparison is case-sensitive: "a.log" is skipped, "a.LOG" goes on. It comes before the
    // existence check, so a missing .log file gives no value instead of an exception.
    if (filePath.size() >= 4 && filePath.compare(filePath.size() - 4, 4, ".log") == 0)
        return std::nullopt;
    if (!fileExists(filePath))
        throwNotFound(filePath);
    const int64_t size = FileHelper::getFileSize(filePath);
    if (size < static_cast<int64_t>(kRapidUploadMinimumSize))
        return std::nullopt;
    LogHelper::logWithLevelAndFormat(1, "开始秒传:%s", filePath.c_str());
    // Folder and name are joined first and then encoded together, because the service takes the
    // full remote path in one parameter here. uploadCloudFile sends the two separately.
    const std::string remote =
        StringHelper::stringByEncodingURLFormat(getCloudfileDir(filePath) + "/" +
                                                lastComponent(filePath));
    // Holds its own copy of the control, which may be null. Both checksums read the file from
    // disk, so cancelling has to reach into them and not just the request.
    const auto cancel = [control] { return control && control->isCancelled(); };
    const std::string contentMd5 = FileHelper::md5HashOfFileAtPath(filePath, cancel).value_or("");
    // The service is given a checksum of the file's first kSliceLength bytes beside that of the
    // whole, this one in upper case.
    const Bytes slice = readRange(filePath, 0, kSliceLength);
    const std::string sliceMd5 = upper(FileHelper::md5(slice));
    const std::string crcHex = FileHelper::crc32OfFileAtPath(filePath, cancel).value_or("");
    // The checksum comes as hexadecimal text and the service is sent a decimal number: "ff"
    // becomes 255. The empty text is caught first because stoull would throw on it.
    const unsigned long long crc = crcHex.empty() ? 0 : std::stoull(crcHex, nullptr, 16);
    const std::string url = velmUrl() + "file?method=rapidupload&app_id=" +
                            std::to_string(links_.endpoints.velmAppId) + "&path=" + remote +
                            "&content-length=" + std::to_string(size) +
                            "&content-md5=" + contentMd5 + "&slice-md5=" + sliceMd5 +
                            "&content-crc32=" + std::to_string(crc) + "&ondup=newcopy";
    LogHelper::logWithLevelAndFormat(1, "dohttp: url=%s", redactedUrl(url).c_str());
    HeaderFields header{{"User-Agent", ""}, {"Cookie", sessionCookie()}};
    const auto answer = HttpHelper::sendRequestForJSONResult(url, "POST", header, std::nullopt,
                                                             control);
    // An answer without a string path counts as not done and does not raise, in contrast to
    // uploadCloudFile. An error answer thus also leads to the usual upload.
    if (!answer || !answer->contains("path") || !(*answer)["path"].is_string())
        return std::nullopt;
    return (*answer)["path"].get<std::string>();
}

std::string CloudFileAgent::uploadCloudFile(const std::string& filePath,
                                            const Control& control) const {
    if (!fileExists(filePath))
        throwNotFound(filePath);
    const std::string name = lastComponent(filePath);
    const std::string boundary = StringHelper::generateGUID();
    const std::string url = velmUrl() + "file?method=upload&app_id=" +
                            std::to_string(links_.endpoints.velmAppId) + "&dir=" +
                            StringHelper::stringByEncodingURLFormat(getCloudfileDir(filePath)) +
                            "&filename=" + StringHelper::stringByEncodingURLFormat(name) +
                            "&ondup=newcopy";
    HeaderFields header;
    // The plain boundary is declared here, so part lines are "--" plus the boundary and the
    // closing line has "--" behind it as well. This is a different scheme from
    // postMultipartPicture, which puts dashes into the declared value.
    header["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    header["Cookie"] = sessionCookie() + "; path=/; domain=" + links_.endpoints.velmCookieDomain;
    header["x-velm-request-id"] = StringHelper::generateGUID();
    const int64_t size = FileHelper::getFileSize(filePath);
    // A negative size means that it could not be read. Without this check the cast to an unsigned
    // type below would turn it into an enormous length.
    if (size < 0)
        throw Exception("FileIOException", "Cannot read the file to upload.", {{"filePath", filePath}});
    // The same bytes as the whole file in memory between the two texts, streamed from disk.
    auto request = requestWith(url, "POST", header);
    // The first text is the head of the form's one part and ends in the blank line that separates
    // it from the data; the second closes the form. The name is escaped for the head, while in the
    // URL it is percent-encoded.
    request->setHTTPBodyFile(URLRequest::BodyFile{
        filePath, 0, static_cast<uint64_t>(size),
        toBytes("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                formFileName(name) +
                "\"\r\nContent-Type: application/octet-stream; charset=utf-8\r\n\r\n"),
        toBytes("\r\n--" + boundary + "--")});
    // The request is sent by hand because the body comes from a file; jsonOf then takes the parsed
    // answer out of the wrapper, or gives null if there is none.
    const auto answer =
        jsonOf(HttpHelper::sendRequest(request, std::make_shared<HttpResponseJSONParser>(), control));
    const json params{{"filePath", filePath}};
    // Raises for a null answer, so `answer` may be used without a check after this line.
    checkJSONResult(answer, "Velm upload service", params);
    const auto path = answer->find("path");
    // An answer without an error code can still lack a usable path, so that is checked separately.
    // The path returned is the one to use from now on, since it comes from the service and may
    // differ from the requested name.
    if (path == answer->end() || !path->is_string() || path->get<std::string>().empty()) {
        LogHelper::logWithLevelAndFormat(1, "Cloud File Velm upload service returns empty path.");
        throw Exception("ServerOperationException", "Velm upload service returns empty path.",
                        {{"filePath", filePath}});
    }
    return path->get<std::string>();
}

std::string CloudFileAgent::uploadCloudFileFragment(const std::string& filePath, uint64_t offset,
                                                    uint64_t length,
                                                    const Control& control) const {
    if (!fileExists(filePath))
        throwNotFound(filePath);
    // A range that passes the end of the file gives a shorter fragment, so the last one needs no
    // special length. The bytes are held in memory until the request is done.
    Bytes data = readRange(filePath, offset, length);
    const std::string url = velmUrl() + "file?method=upload&type=tmpfile&app_id=" +
                            std::to_string(links_.endpoints.velmAppId);
    HttpRequestModifierList modifiers = commonModifiers();
    HttpRequestMultipartFormModifier::FileDataMap files;
    files["file"] = {lastComponent(filePath), std::move(data)};
    // The body modifier is added behind the common ones. There are no plain form parameters, just
    // the one file field named "file".
    modifiers.push_back(
        std::make_shared<HttpRequestMultipartFormModifier>(HttpRequestMultipartFormModifier::ParamMap{},
                                                           std::move(files)));
    const auto answer = HttpHelper::sendRequestForJSONResult(url, "POST", modifiers, control);
    const json params{{"filePath", filePath}, {"offset", offset}, {"length", length}};
    checkJSONResult(answer, "Velm tmpfile upload service", params);
    // The service's own checksum of the fragment is what the caller must keep.
    // mergeCloudFileWithFragments names the fragments by these values.
    const auto md5 = answer->find("md5");
    if (md5 == answer->end() || !md5->is_string() || md5->get<std::string>().empty())
        throw Exception("ServerOperationException", "Velm tmpfile upload service returns empty md5.",
                        {{"filePath", filePath}, {"offset", offset}, {"length", length}});
    return md5->get<std::string>();
}

std::string CloudFileAgent::mergeCloudFileWithFragments(const std::vector<std::string>& md5s,
                                                        const std::string& fileName,
                                                        const Control& control) const {
    // An empty list is refused before the URL is built, as there would be nothing to join. The
    // checksums go out in the order given, so the caller must keep them in the order of the
    // fragments in the file, even if the uploads finished in another.
    if (md5s.empty())
        throw Exception("InvalidArgumentException", "fileFragmentMD5List cannot be empty.");
    const std::string url = velmUrl() + "file?method=createsuperfile&app_id=" +
                            std::to_string(links_.endpoints.velmAppId) + "&dir=" +
                            StringHelper::stringByEncodingURLFormat(getCloudfileDir(fileName)) +
                            "&filename=" + StringHelper::stringByEncodingURLFormat(fileName) +
                            "&ondup=newcopy";
    // param={"block_list":["md5","md5",...]}, each checksum JSON-encoded.
    const std::string body = "param=" + json{{"block_list", md5s}}.dump();
    // `fileName` also decides the folder through its extension, so it should be the same name as
    // the source file's and not a made-up temporary one. The common modifiers come first, then the
    // body.
    HttpRequestModifierList modifiers = commonModifiers();
    modifiers.push_back(std::make_shared<HttpRequestStringBodyModifier>(body));
    const auto answer = HttpHelper::sendRequestForJSONResult(url, "POST", modifiers, control);
    const json params{{"fileFragmentMD5List", md5s}};
    checkJSONResult(answer, "Velm create super file service", params);
    // As in uploadCloudFile, the file counts as created only once the service has named a path for
    // it.
    const auto path = answer->find("path");
    if (path == answer->end() || !path->is_string() || path->get<std::string>().empty())
        throw Exception("ServerOperationException",
                        "Velm create super file service returns empty path.",
                        {{"fileFragmentMD5List", md5s}});
    return path->get<std::string>();
}

std::shared_ptr<json> CloudFileAgent::velmCloudFileGetQuota(const Control& control) const {
    // The answer goes back as it came, without checkJSONResult, so the caller must look for null
    // and for an error code itself.
    const std::string url =
        velmUrl() + "quota?method=info&app_id=" + std::to_string(links_.endpoints.velmAppId);
    LogHelper::logWithLevelAndFormat(1, "dohttp: url=%s", redactedUrl(url).c_str());
    HeaderFields header{{"User-Agent", ""}, {"Cookie", sessionCookie()}};
    return HttpHelper::sendRequestForJSONResult(url, "POST", header, std::nullopt, control);
}

// The shared test for the storage's answers: it returns quietly when the answer is there and has
// no "error_code", and raises otherwise. It does not look at the members a caller needs, so each
// caller checks its own path or md5 afterwards.
void CloudFileAgent::checkJSONResult(const std::shared_ptr<json>& result,
                                     const std::string& service, const json& params) {
    Dictionary info;
    // Strings are stored as plain text and other values as JSON text, so an offset of 0 is stored
    // as "0" and a list of checksums as one bracketed string. dump() on a string would add quotes
    // to it.
    for (const auto& [key, value] : params.items())
        info[key] = value.is_string() ? std::any(value.get<std::string>()) : std::any(value.dump());
    if (!result) {
        LogHelper::logWithLevelAndFormat(1, "Cloud File returns empty result");
        throw Exception("ServerOperationException", service + " returns empty result.", info);
    }
    // The presence of the member alone makes the answer a failure, even with the value 0. A code
    // that is not an integer is reported as -1.
    const auto code = result->find("error_code");
    if (code != result->end()) {
        const int64_t value = code->is_number_integer() ? code->get<int64_t>() : -1;
        info["errCode"] = value;
        LogHelper::logWithLevelAndFormat(1, "Cloud File Failed to call %s, error code: %lld",
                                         service.c_str(), static_cast<long long>(value));
        throw Exception("ServerOperationException",
                        "Failed to call " + service + ", error code: " + std::to_string(value),
                        info);
    }
}

std::optional<std::string> CloudFileAgent::downloadCloudFile(const std::string& remotePath,
                                                             int64_t uid,
                                                             const std::string& userName,
                                                             const std::string& filePath,
                                                             const Control& control) const {
    // Downloads have a base of their own, so velmUrl and its check do not cover them.
    if (links_.endpoints.velmDownloadBase.empty())
        throw Exception("InvalidArgumentException",
                        "The personal cloud download is not configured.");
    // The user id is narrowed to 32 bits for the signature, so it must fit into that range. Id and
    // name are signed together and must belong to the same user.
    const auto uk = KrCryptUcryptUtil::encodeUidToSign(static_cast<uint32_t>(uid), userName);
    const std::string krsid = links_.passportKrsid ? links_.passportKrsid() : std::string();
    const auto token = StringEncodingAdditions::urlAesCbcAndBase64(krsid);
    // Both values are optional and are dereferenced below, so this check has to stay in front of
    // the URL. An unsigned request is not sent.
    if (!uk || !token)
        throw Exception("InvalidArgumentException", "The download cannot be signed.");
    // The signature and the remote path are encoded for the query here, while the token is joined
    // in as it was returned. The session thus travels twice, inside the token and in the Cookie
    // header.
    const std::string url = links_.endpoints.velmDownloadBase + "/download?uk=" + StringHelper::stringByEncodingURLFormat(*uk) +
                            "&path=" + StringHelper::stringByEncodingURLFormat(remotePath) +
                            "&zutoken=" + *token;
    HeaderFields header{{"User-Agent", " "},
                        {"Cookie", sessionCookie()},
                        {"x-velm-request-id", StringHelper::generateGUID()}};
    return HttpHelper::sendRequestForFile(url, "GET", header, std::nullopt, filePath, control);
}

}  // namespace quenda::app
