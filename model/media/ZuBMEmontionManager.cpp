/*
 * Holds the custom, bear and normal emoticon sets in emotions_ and splits chat text into text,
 * face and link contents. Custom pictures are files named by their MD5, and customEmotion.plist in
 * the same folder lists them; a change rewrites that list and then rebuilds the set in memory from
 * it. The constructor loads all three sets, and lookups read just the memory. Methods that hold
 * mutex_ call others that lock it again on the same thread, so it must stay a recursive mutex.
 */
#include "model/media/ZuBMEmontionManager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "model/media/MediaFiles.h"
#include "model/media/WireBytes.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/Md5Stream.h"
#include "runtime/files/PropertyList.h"
#include "runtime/base/Utf16Text.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "platform/foundation/PrivateFiles.h"

namespace quenda {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kListName = "customEmotion.plist";
// Shorter than the 32 digits of a real MD5, so no picture's digest can equal it.
constexpr const char* kAddMd5 = "0000000000add";

json addButtonEntry() {
    return json{
        {"name", kAddMd5}, {"type", kAddMd5}, {"path", kAddMd5}, {"md5", kAddMd5}, {"seqId", "0"}};
}

// Marks the entry that stands for the add button and has no picture file; the code that checks or
// counts pictures has to pass over it.
bool isAddButton(const json& entry) {
    return entry.is_object() && entry.value("md5", "") == kAddMd5 &&
           entry.value("seqId", "") == "0";
}

// Text without a leading number gives 0, which callers treat the same as a missing number.
long long integerOf(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

// A missing key and a value that is not a string both give empty text, so entries from a damaged
// list can be read without an exception.
std::string text(const json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives lower-case digits, the same form that addToCustonEmotions uses for file names and list
// entries.
std::optional<std::string> md5OfFile(const std::string& path) {
    auto bytes = MediaFiles::readAll(path);
    if (!bytes)
        return std::nullopt;
    Md5Stream digest;
    digest.update(bytes->data(), bytes->size());
    const auto md5 = digest.finish();
    return wire::toHex(md5.data(), md5.size(), false);
}

std::shared_ptr<ZuBMMessageContent> textContent(std::u16string_view piece) {
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = Utf16Text::toUtf8(piece);
    return content;
}

// Link ranges (start, length) in UTF-16 units: web addresses with a scheme or starting "www.".
std::vector<std::pair<size_t, size_t>> detectLinks(const std::u16string& text) {
    std::vector<std::pair<size_t, size_t>> links;
    // Just the text is lowered, so prefixes must be passed in lower case. Units from 128 up are
    // compared as they are, since tolower is not defined for such values.
    auto startsWith = [&](size_t at, std::u16string_view prefix) {
        if (at + prefix.size() > text.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char16_t c = text[at + i];
            if (c < 128)
                c = static_cast<char16_t>(std::tolower(static_cast<int>(c)));
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    // Printable ASCII without quotes and angle brackets; a space or a non-ASCII unit ends the
    // link.
    auto isLinkChar = [](char16_t c) {
        return c > 32 && c < 127 && c != '"' && c != '<' && c != '>' && c != '\'';
    };
    size_t i = 0;
    while (i < text.size()) {
        // A link may not begin inside a word, so "xwww." does not match. A non-ASCII unit is
        // replaced by 'a' and so counts as a letter, which also keeps isalnum within its valid
        // range.
        const bool boundary =
            i == 0 || !std::isalnum(text[i - 1] < 128 ? static_cast<int>(text[i - 1]) : 'a');
        if (boundary &&
            (startsWith(i, u"http://") || startsWith(i, u"https://") || startsWith(i, u"www."))) {
            size_t end = i;
            while (end < text.size() && isLinkChar(text[end]))
                ++end;
            // Closing punctuation belongs to the sentence, not to the link. The trimming stops
            // inside the matched prefix at the latest, so the length stays above 0 and the scan
            // moves forward.
            while (end > i &&
                   (text[end - 1] == '.' || text[end - 1] == ',' || text[end - 1] == ')'))
                --end;
            links.emplace_back(i, end - i);
            i = end;
        } else {
            ++i;
        }
    }
    return links;
}

}  // namespace

ZuBMEmontionManager::ZuBMEmontionManager(Dependencies dependencies)
    : deps_(std::move(dependencies)) {
    loadAllEmotions();
}

ZuBMEmontionManager::~ZuBMEmontionManager() = default;

// Creates the folder if needed and returns it without a trailing slash. That form matters:
// emotionsGrayAtPath and deleteEmotionfile compare paths built from it, and a doubled slash would
// make equal files look different. The size test keeps a plain "/" from becoming empty.
std::string ZuBMEmontionManager::getEmotionPath() const {
    std::string folder = deps_.customFolder;
    if (folder.empty()) {
        auto path =
            ZuBMAppFileManager(deps_.userId).createUserDirectoryIfNotExitsWithPath("/emotions");
        folder = path ? *path : std::string();
    }
    if (!folder.empty())
        PrivateFiles::makeFolder(folder);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string ZuBMEmontionManager::customListPath() const {
    return getEmotionPath() + "/" + kListName;
}

bool ZuBMEmontionManager::writeList(const json& list) {
    return PropertyList::writeFile(customListPath(), list);
}

// The new list holds just the add button and number "0", so the first picture added gets "1". The
// list is written once without the number and once with it, and a failure of either write gives
// false.
bool ZuBMEmontionManager::createNewList(const std::string& listPath) {
    json list{{"emotion", json::array({addButtonEntry()})}};
    if (!PropertyList::writeFile(listPath, list))
        return false;
    list["seqNum"] = "0";
    return PropertyList::writeFile(listPath, list);
}

void ZuBMEmontionManager::loadAllEmotions() {
    std::lock_guard lock(mutex_);
    std::string oldFolder = deps_.oldFolder;
    if (oldFolder.empty()) {
        auto path = ZuBMAppFileManager::initForCacheWithUserId(deps_.userId)
                        ->createShareDirectoryIfNotExitsWithPath(std::to_string(deps_.userId) +
                                                                 "/emotions");
        oldFolder = path ? *path : std::string();
    }
    // Without the old folder nothing is loaded; emotions_ stays empty and lookups return nothing.
    if (oldFolder.empty())
        return;
    std::error_code ec;
    PrivateFiles::makeFolder(oldFolder);
    const std::string oldList = oldFolder + "/" + kListName;
    // The old list must exist before the copy below, because that copy is how a user without
    // earlier emoticons gets a first list.
    if (!fs::exists(oldList) && !createNewList(oldList))
        return;

    // Worked out here and not through getEmotionPath, which would create the folder; the test
    // below could then never find it missing, and the earlier emoticons would not move in.
    std::string folder = deps_.customFolder;
    if (folder.empty())
        folder = ZuBMAppFileManager(deps_.userId).getZuUserPath("emotions");
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!fs::exists(folder)) {
        // The user's earlier custom emoticons move in once.
        PrivateFiles::makeFolder(folder);
        // Errors go to ec and do not throw; the steps below work with whatever was copied.
        fs::copy(oldFolder, folder, fs::copy_options::recursive | fs::copy_options::skip_existing,
                 ec);
        auto old = PropertyList::readFile(folder + "/" + kListName);
        if (old && old->is_object()) {
            json entries = json::array();
            for (auto entry : old->value("emotion", json::array())) {
                if (!entry.is_object())
                    continue;
                // Copied entries still name files in the old folder. emotionsGrayAtPath drops an
                // entry whose path is not a file of the current folder, so without this change the
                // moved pictures would disappear from the list.
                if (!isAddButton(entry))
                    entry["path"] = folder + "/" + text(entry, "md5");
                entries.push_back(entry);
            }
            // Numbers go on from the pictures already held (the add button is none of them), as
            // an addition to a list with no number would count them.
            std::string seqNum = text(*old, "seqNum");
            // For example, the add button and three pictures without a number give "3", and the
            // next addition gets "4".
            if (integerOf(seqNum) == 0 && !entries.empty()) {
                const auto pictures = std::count_if(entries.begin(), entries.end(),
                                                    [](const json& e) { return !isAddButton(e); });
                seqNum = std::to_string(pictures);
            }
            PropertyList::writeFile(folder + "/" + kListName,
                                    json{{"emotion", entries}, {"seqNum", seqNum}});
        }
    }
    // The custom set maps an MD5 directly to its entry, while the other two hold an index by id
    // and one by name. Code that reads emotions_ must know which form it has.
    emotions_[kEmotionCustom] = emotionsGrayAtPath(customListPath());
    emotions_[kEmotionBear] = emotionsAtPath(deps_.bearListPath);
    emotions_[kEmotionNormal] = emotionsAtPath(deps_.normalListPath);
}

// Reads the custom set again from disk. If a missing list cannot be created, the set in memory
// stays as it was.
void ZuBMEmontionManager::loadCustomEmotions() {
    std::lock_guard lock(mutex_);
    const std::string listPath = customListPath();
    if (!fs::exists(listPath) && !createNewList(listPath))
        return;
    reloadCustomLocked();
}

// Call with mutex_ held and after the list has been written, since the new set comes from the file
// alone.
void ZuBMEmontionManager::reloadCustomLocked() {
    emotions_.erase(kEmotionCustom);
    emotions_[kEmotionCustom] = emotionsGrayAtPath(customListPath());
}

// Returns a copy made under the lock, so the caller can keep or change it without touching the
// manager's sets.
json ZuBMEmontionManager::emoticonDictionary() const {
    std::lock_guard lock(mutex_);
    json all = json::object();
    for (const auto& [key, set] : emotions_)
        all[key] = set;
    return all;
}

// Looks at one level and skips folders and symbolic links. A folder that cannot be opened gives an
// empty list, which emotionsGrayAtPath takes to mean that every picture is gone.
std::vector<std::string> ZuBMEmontionManager::allFilesAtPath(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(it->path().string());
    }
    return files;
}

// The list's "emotion" array holds groups that map a name to its attributes. Each entry is indexed
// by name, and by id too if it has a text id. When a name or id occurs twice, the later entry
// replaces the earlier one.
json ZuBMEmontionManager::emotionsAtPath(const std::string& path) {
    json byId = json::object(), byName = json::object();
    auto list = path.empty() ? Result<json>(makeError("emotion", 1, "no list"))
                             : PropertyList::readFile(path);
    if (list && list->is_object() && (*list)["emotion"].is_array()) {
        for (const auto& group : (*list)["emotion"]) {
            if (!group.is_object())
                continue;
            for (const auto& [name, attributes] : group.items()) {
                if (!attributes.is_object())
                    continue;
                json entry = attributes;
                entry["name"] = name;
                byName[name] = entry;
                if (entry.contains("id") && entry["id"].is_string())
                    byId[entry["id"].get<std::string>()] = entry;
            }
        }
    }
    // Both indexes are present even when the list could not be read. lookupIn and
    // emotionListWithType use operator[] on constant JSON, which requires the key to exist.
    return json{{kEmotionKeyId, byId}, {kEmotionKeyName, byName}};
}

// Changes the JSON in memory; the caller has to write it back. A second entry with the same MD5
// stays.
void ZuBMEmontionManager::removeFirstEntry(json& list, const std::string& md5) const {
    auto& entries = list["emotion"];
    if (!entries.is_array())
        return;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->is_object() && text(*it, "md5") == md5) {
            // The erase invalidates the iterator, so the loop must end here.
            entries.erase(it);
            return;
        }
    }
}

// Takes the entry out of the list on disk but leaves the picture and emotions_ alone.
// emotionsGrayAtPath calls it while it builds the set, so a reload from here would recurse.
bool ZuBMEmontionManager::deleteEmotionMd5(const std::string& md5, const std::string& path) {
    (void)path;
    std::lock_guard lock(mutex_);
    auto list = PropertyList::readFile(customListPath());
    if (!list || !list->is_object())
        return false;
    removeFirstEntry(*list, md5);
    writeList(*list);
    return false;
}

// Works in two passes: first it deletes entries whose picture is gone from the folder, then it
// reads the list again and keys the rest by MD5. The path must be that of the custom list, because
// the deletions go to customListPath() whatever path is passed.
json ZuBMEmontionManager::emotionsGrayAtPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    json set = json::object();
    auto list = PropertyList::readFile(path);
    if (!list || !list->is_object())
        return set;
    const auto files = allFilesAtPath(getEmotionPath());
    for (const auto& entry : list->value("emotion", json::array())) {
        if (!entry.is_object() || isAddButton(entry))
            continue;
        // An exact text comparison, so an entry must store its path precisely as the folder walk
        // spells it.
        if (std::find(files.begin(), files.end(), text(entry, "path")) == files.end()) {
            deleteEmotionMd5(text(entry, "md5"), text(entry, "path"));
        }
    }
    // The deletions changed the file and not this copy, which would still contain the dropped
    // entries.
    list = PropertyList::readFile(path);
    if (!list || !list->is_object())
        return set;
    // The add button has an "md5" as well and therefore enters the set; emtionsCount relies on
    // this.
    for (const auto& entry : list->value("emotion", json::array())) {
        if (entry.is_object() && entry.contains("md5"))
            set[text(entry, "md5")] = entry;
    }
    return set;
}

// An id that is not found falls through to the name. Names are stored with a leading slash, so
// "smile" and "/smile" both look up "/smile".
std::optional<json> ZuBMEmontionManager::lookupIn(const json& set, const std::string& id,
                                                  const std::string& name) const {
    if (!set.is_object())
        return std::nullopt;
    if (!id.empty()) {
        const auto& byId = set[kEmotionKeyId];
        if (byId.is_object() && byId.contains(id))
            return byId[id];
    }
    if (name.empty())
        return std::nullopt;
    const std::string key = name[0] == '/' ? name : "/" + name;
    const auto& byName = set[kEmotionKeyName];
    if (byName.is_object() && byName.contains(key))
        return byName[key];
    return std::nullopt;
}

std::optional<json> ZuBMEmontionManager::getFaceIconWithId(const std::string& id,
                                                           const std::string& name) const {
    if (id.empty() && name.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    // The bear set comes first and wins when both sets know the id or name. Custom emoticons are
    // not searched.
    for (const char* key : {kEmotionBear, kEmotionNormal}) {
        auto it = emotions_.find(key);
        if (it == emotions_.end())
            continue;
        if (auto entry = lookupIn(it->second, id, name))
            return entry;
    }
    return std::nullopt;
}

std::optional<std::vector<json>> ZuBMEmontionManager::emotionListWithType(int32_t type) const {
    std::lock_guard lock(mutex_);
    std::vector<json> list;
    // Type 1 is the normal set, 2 the bear set and 4 the custom set; other values give nothing.
    if (type == 1 || type == 2) {
        auto it = emotions_.find(type == 1 ? kEmotionNormal : kEmotionBear);
        if (it == emotions_.end())
            return std::nullopt;
        for (const auto& [name, entry] : it->second[kEmotionKeyName].items())
            list.push_back(entry);
        // Skips the first character of the id and compares the rest as a number, so "f9" comes
        // before "f12", which a text comparison would reverse. Ids of one character or none count
        // as 0.
        auto number = [](const json& e) {
            const std::string id = text(e, "id");
            return id.size() > 1 ? integerOf(id.substr(1)) : 0;
        };
        std::stable_sort(list.begin(), list.end(),
                         [&](const json& a, const json& b) { return number(a) < number(b); });
        return list;
    }
    if (type == 4) {
        auto it = emotions_.find(kEmotionCustom);
        if (it == emotions_.end())
            return std::nullopt;
        for (const auto& [md5, entry] : it->second.items())
            list.push_back(entry);
        // The add button has number 0 and so comes before pictures numbered from 1.
        std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
            return integerOf(text(a, "seqId")) < integerOf(text(b, "seqId"));
        });
        return list;
    }
    return std::nullopt;
}

int32_t ZuBMEmontionManager::emtionsCount() {
    std::lock_guard lock(mutex_);
    // The 1 taken off is the add button: with it and three pictures the set has four entries and
    // the result is 3. The call reads the disk, and entries without a picture are dropped from the
    // list on the way.
    return static_cast<int32_t>(emotionsGrayAtPath(customListPath()).size()) - 1;
}

// Stores the picture under the MD5 of its bytes, so the same picture is kept once whatever its
// source name. The file has to be in place before the list is reloaded, because a reload drops
// entries without a file.
std::optional<json> ZuBMEmontionManager::addToCustonEmotions(const std::string& path,
                                                             DeleteCallback onDelete) {
    std::lock_guard lock(mutex_);
    const std::string folder = getEmotionPath();
    auto bytes = MediaFiles::readAll(path);
    if (!bytes) {
        LogHelper::logWithLevel(3, "cannot read the emoticon picture");
        return std::nullopt;
    }
    Md5Stream digest;
    digest.update(bytes->data(), bytes->size());
    const auto raw = digest.finish();
    const std::string md5 = wire::toHex(raw.data(), raw.size(), false);
    const std::string destination = folder + "/" + md5;
    auto list = PropertyList::readFile(customListPath());
    json stored =
        list && list->is_object() ? *list : json{{"emotion", json::array()}, {"seqNum", "0"}};
    // A picture already held is not written again. Its old entry goes and a new one is appended
    // below, which moves it to the end with a fresh number. The callback runs with mutex_ held and
    // before the new list is on disk.
    if (MediaFiles::isRegularFile(destination)) {
        removeFirstEntry(stored, md5);
        if (onDelete)
            onDelete(md5);
    } else if (auto error = MediaFiles::writeAtomically(destination, *bytes)) {
        LogHelper::logWithLevel(3, error->description);
        return std::nullopt;
    }
    long long n = integerOf(text(stored, "seqNum"));
    const size_t count = stored["emotion"].is_array() ? stored["emotion"].size() : 0;
    // A list without a number is counted instead, less one for the add button: three entries give
    // 2, and the new picture becomes 3.
    if (n == 0 && count > 0)
        n = static_cast<long long>(count) - 1;
    const std::string seq = std::to_string(n + 1);
    // The type comes from the first three bytes, not from the file name; whatever does not begin
    // with "GIF" is labelled "png".
    const bool gif =
        bytes->size() >= 3 && (*bytes)[0] == 'G' && (*bytes)[1] == 'I' && (*bytes)[2] == 'F';
    json entry{{"name", md5},
               {"type", gif ? "gif" : "png"},
               {"path", destination},
               {"md5", md5},
               {"seqId", seq}};
    if (!stored["emotion"].is_array())
        stored["emotion"] = json::array();
    stored["emotion"].push_back(entry);
    stored["seqNum"] = seq;
    // The set is rebuilt from disk, so a reload makes sense just after a successful write.
    if (writeList(stored))
        reloadCustomLocked();
    return entry;
}

bool ZuBMEmontionManager::deleteEmotionfile(const std::string& path) {
    const std::string folder = getEmotionPath();
    const fs::path file(path);
    // The paths are compared as text, without resolving them. A file in a subfolder, or a path
    // spelled through "..", has a different parent and is refused.
    if (file.parent_path() != fs::path(folder) ||
        !MediaFiles::isSafeName(file.filename().string())) {
        return false;  // only pictures of the custom folder are ever removed
    }
    return MediaFiles::isRegularFile(path) && MediaFiles::removeRegularFile(path);
}

bool ZuBMEmontionManager::deleteEmotionMd5(const std::string& md5, const std::string& path,
                                           DeleteCallback onDelete, bool delFile) {
    std::lock_guard lock(mutex_);
    auto list = PropertyList::readFile(customListPath());
    if (!list || !list->is_object() || !(*list)["emotion"].is_array())
        return false;
    const size_t before = (*list)["emotion"].size();
    removeFirstEntry(*list, md5);
    // An unchanged size means that the MD5 was not listed; then no file is touched and no callback
    // runs.
    if ((*list)["emotion"].size() == before)
        return false;
    writeList(*list);
    // The list and the set change before the picture goes, so a failed file removal leaves an
    // unlisted file and not an entry without a picture.
    reloadCustomLocked();
    if (delFile)
        deleteEmotionfile(path);
    if (onDelete)
        onDelete(md5);
    return false;
}

bool ZuBMEmontionManager::deleteEmotion(const std::string& path, DeleteCallback onDelete,
                                        bool delFile) {
    std::lock_guard lock(mutex_);
    getEmotionPath();
    if (!MediaFiles::isRegularFile(path))
        return false;
    // The MD5 comes from the contents, not the name, so a copy kept elsewhere also finds its
    // entry. deleteEmotionfile then refuses to remove that copy.
    auto md5 = md5OfFile(path);
    if (!md5)
        return false;
    return deleteEmotionMd5(*md5, path, std::move(onDelete), delFile);
}

// Cuts the text at known emoticon names that begin with a slash. If "/smile" is known, "hi/smile!"
// gives the text "hi", the face "smile" and the text "!".
ZuBMEmontionManager::Contents ZuBMEmontionManager::replaceEmoticonToContext(
    const std::string& utf8) const {
    Contents contents;
    std::u16string rest = Utf16Text::fromUtf8(utf8);
    while (!rest.empty()) {
        const size_t m = rest.find(u'/');
        if (m == std::u16string::npos) {
            contents.push_back(textContent(rest));
            break;
        }
        bool hit = false;
        // Candidates have 2 to 7 UTF-16 units, slash included, and the longest is tried first so
        // that a short name cannot hide a longer one. A slash at the very end leaves a length of
        // 1, and the loop does not run.
        const size_t longest = std::min<size_t>(7, rest.size() - m);
        for (size_t length = longest; length >= 2; --length) {
            const std::u16string candidate = rest.substr(m, length);
            auto entry = getFaceIconWithId("", Utf16Text::toUtf8(candidate));
            if (!entry)
                continue;
            if (m > 0)
                contents.push_back(textContent(std::u16string_view(rest).substr(0, m)));
            auto face = std::make_shared<ZuBMMessageContentFace>();
            face->name = Utf16Text::toUtf8(candidate.substr(1));
            face->nodeID = text(*entry, "id");
            contents.push_back(face);
            rest = rest.substr(m + length);
            hit = true;
            break;
        }
        if (hit)
            continue;
        // Nothing matched at this slash, so the text up to the next slash goes out as it is.
        // Without known names "a/b/c" gives "a/b" and "/c". At least one unit is consumed each
        // time, which guarantees that the outer loop ends.
        const size_t next = rest.find(u'/', m + 1);
        const size_t v = next == std::u16string::npos ? rest.size() : next;
        contents.push_back(textContent(std::u16string_view(rest).substr(0, v)));
        rest = rest.substr(v);
    }
    return contents;
}

// Links are found first and kept whole; otherwise the slashes inside an address would be tried as
// emoticons. Missing input gives nothing, while empty text gives an empty list.
std::optional<ZuBMEmontionManager::Contents> ZuBMEmontionManager::replaceEomjiAndhref(
    const std::optional<std::string>& utf8) const {
    if (!utf8)
        return std::nullopt;
    const std::u16string text16 = Utf16Text::fromUtf8(*utf8);
    Contents contents;
    auto append = [&](Contents more) { contents.insert(contents.end(), more.begin(), more.end()); };
    auto link = [&](std::u16string_view piece) {
        auto href = std::make_shared<ZuBMMessageContentHref>();
        href->text = href->ref = Utf16Text::toUtf8(piece);
        contents.push_back(href);
    };
    // p is the end of the part already handled. For a link at 4 of length 9 in 16 units, the text
    // 0 to 3 goes out first, then the link, p becomes 13, and the last three units follow after
    // the loop.
    size_t p = 0;
    for (const auto& [e, length] : detectLinks(text16)) {
        const std::u16string_view piece = std::u16string_view(text16).substr(e, length);
        if (e == p && length > 0) {
            if (isPureInt(Utf16Text::toUtf8(piece))) {
                append(replaceEmoticonToContext(Utf16Text::toUtf8(piece)));
            } else {
                link(piece);
            }
        } else {
            append(replaceEmoticonToContext(
                Utf16Text::toUtf8(std::u16string_view(text16).substr(p, e - p))));
            link(piece);
        }
        p = e + length;
    }
    if (p < text16.size())
        append(replaceEmoticonToContext(Utf16Text::toUtf8(std::u16string_view(text16).substr(p))));
    return contents;
}

// Accepts one whole decimal number with an optional sign and white space around it: " -12 "
// passes, "1a" does not. The size of the number is not checked.
bool ZuBMEmontionManager::isPureInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    // At least one digit is required, so empty text and a lone "+" are refused.
    if (i == digits)
        return false;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return i == text.size();
}

}  // namespace quenda
