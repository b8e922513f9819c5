/*
 * Holds the fields common to persons, groups, topics and public accounts, and looks after their
 * portrait. Simple accessors go through read and write, and a property table exposes the same
 * fields by key for conversion to and from dictionaries. Asking for the portrait returns what is
 * known at once and may start a download; its completion hops onto the character's serial queue,
 * stores the new name and tells observers. The facade that finds and downloads pictures is held
 * weakly, so code that needs it has to cope with its absence.
 */
#include "model/entity/ZuBMBaseCharacter.h"

#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <utility>

#include "model/entity/EntityProperty.h"
#include "model/entity/ZuBMConfig.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

// Characters are made by the thousand (two for every received message) and few of them ever
// run a completion, so they share a small set of serial queues instead of making one each. A
// character keeps its queue for life: its own completions still run one at a time, in order.
std::shared_ptr<DispatchQueue> characterQueue() {
    constexpr size_t kQueues = 8;
    // Built once on first use and never freed, so the queues remain valid for characters that are
    // still alive while static objects are being destroyed.
    static const auto* queues = [] {
        auto* made = new std::array<std::shared_ptr<DispatchQueue>, kQueues>;
        for (auto& queue : *made) {
            queue = DispatchQueue::create("my_character_queue");
        }
        return made;
    }();
    static std::atomic<size_t> next{0};
    // Deals the queues out in turn: the first and the ninth character both get queue 0. Relaxed
    // order is enough because only the counter itself has to be atomic; no other data depends on
    // it.
    return (*queues)[next.fetch_add(1, std::memory_order_relaxed) % kQueues];
}

}  // namespace

// Taking a weak pointer means a character does not keep the services alive. The queue is chosen
// here once and stays the same afterwards.
ZuBMBaseCharacter::ZuBMBaseCharacter(std::weak_ptr<IEntityServices> bizFacadeImp)
    : bizFacadeImp_(std::move(bizFacadeImp)), queue_(characterQueue()) {}

ZuBMBaseCharacter::~ZuBMBaseCharacter() = default;

ZuBMPerson* ZuBMBaseCharacter::asPerson() {
    // as_const selects the const overload; without it this method would call itself endlessly.
    // Casting const away again is legitimate because this object was not const to begin with.
    return const_cast<ZuBMPerson*>(std::as_const(*this).asPerson());
}
// The type can be changed through setType, so it cannot vouch for the cast alone; class_ has to
// agree before the static_cast. Both the Person and the User type count as a person. On any
// disagreement the result is null, so callers must check it.
const ZuBMPerson* ZuBMBaseCharacter::asPerson() const {
    const ZuBMCharacterType kind = type();
    if (class_ != CharacterClass::Person ||
        (kind != ZuBMCharacterType::Person && kind != ZuBMCharacterType::User))
        return nullptr;
    return static_cast<const ZuBMPerson*>(this);
}

ZuBMGroup* ZuBMBaseCharacter::asGroup() {
    return const_cast<ZuBMGroup*>(std::as_const(*this).asGroup());
}
// Both conditions count here too: an object of class Group whose type was set to Person is neither
// a group nor a person to these casts.
const ZuBMGroup* ZuBMBaseCharacter::asGroup() const {
    if (class_ != CharacterClass::Group || type() != ZuBMCharacterType::Group)
        return nullptr;
    return static_cast<const ZuBMGroup*>(this);
}

ZuBMTopic* ZuBMBaseCharacter::asTopic() {
    return const_cast<ZuBMTopic*>(std::as_const(*this).asTopic());
}
// Null unless class and type both say topic.
const ZuBMTopic* ZuBMBaseCharacter::asTopic() const {
    if (class_ != CharacterClass::Topic || type() != ZuBMCharacterType::Topic)
        return nullptr;
    return static_cast<const ZuBMTopic*>(this);
}

ZuBMPublicAccount* ZuBMBaseCharacter::asPublicAccount() {
    return const_cast<ZuBMPublicAccount*>(std::as_const(*this).asPublicAccount());
}
// Only the PublicAccount type passes; an EnterpriseApp gives null here, although portraitImage
// treats the two alike.
const ZuBMPublicAccount* ZuBMBaseCharacter::asPublicAccount() const {
    if (class_ != CharacterClass::PublicAccount || type() != ZuBMCharacterType::PublicAccount)
        return nullptr;
    return static_cast<const ZuBMPublicAccount*>(this);
}

const PropertyTable& ZuBMBaseCharacter::classPropertyTable() {
    using C = ZuBMBaseCharacter;
    // Built on first use, with initialization that the language makes thread-safe, and linked to
    // the parent class's table. A new field needs an entry here to be reachable by key.
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMObject::classPropertyTable());
        addEntityProperty(t, "uid", &C::uid, &C::setUid);
        addEntityProperty(t, "type", &C::type, &C::setType);
        addEntityProperty(t, "relation", &C::relation, &C::setRelation);
        addEntityProperty(t, "friendee_relation", &C::friendee_relation, &C::setFriendee_relation);
        addEntityProperty(t, "orderValue", &C::orderValue, &C::setOrderValue);
        addEntityProperty(t, "displayName", &C::displayName, &C::setDisplayName);
        addEntityProperty(t, "headPic", &C::headPic, &C::setHeadPic);
        addEntityProperty(t, "pic_url", &C::pic_url, &C::setPic_url);
        addEntityProperty(t, "staffName", &C::staffName, &C::setStaffName);
        addEntityProperty(t, "userName", &C::userName, &C::setUserName);
        addEntityProperty(t, "friendlyLevel", &C::friendlyLevel, &C::setFriendlyLevel);
        addEntityProperty(t, "korvaer_info", &C::korvaer_info, &C::setKorvaer_info);
        addEntityProperty(t, "auto_validate", &C::auto_validate, &C::setAuto_validate);
        addEntityProperty(t, "platform", &C::platform, &C::setPlatform);
        // Registered without a setter, as are hash and publicDisplayName below, which makes these
        // keys read-only; setDictionaryForm relies on that to skip them.
        addEntityProperty(t, "ID", &C::ID);
        addEntityProperty(t, "timeStamp", &C::timeStamp, &C::setTimeStamp);
        addEntityProperty(t, "commentName", &C::commentName, &C::setCommentName);
        addEntityProperty(t, "isMemberLoaded", &C::isMemberLoaded, &C::setIsMemberLoaded);
        addEntityProperty(t, "innerPortraitImage", &C::innerPortraitImage,
                          &C::setInnerPortraitImage);
        addEntityProperty(t, "hash", &C::hash);
        addEntityProperty(t, "publicDisplayName", &C::publicDisplayName);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMBaseCharacter::propertyTable() const {
    return classPropertyTable();
}

// The getters from here on return by value, so what a caller holds is not altered by a later set.
int64_t ZuBMBaseCharacter::uid() const {
    return read(uid_);
}
void ZuBMBaseCharacter::setUid(int64_t uid) {
    write(uid_, uid);
}
ZuBMCharacterType ZuBMBaseCharacter::type() const {
    return read(type_);
}
void ZuBMBaseCharacter::setType(ZuBMCharacterType type) {
    write(type_, type);
}
int32_t ZuBMBaseCharacter::relation() const {
    return read(relation_);
}
void ZuBMBaseCharacter::setRelation(int32_t relation) {
    write(relation_, relation);
}
int32_t ZuBMBaseCharacter::friendee_relation() const {
    return read(friendee_relation_);
}
void ZuBMBaseCharacter::setFriendee_relation(int32_t relation) {
    write(friendee_relation_, relation);
}
int64_t ZuBMBaseCharacter::orderValue() const {
    return read(orderValue_);
}
void ZuBMBaseCharacter::setOrderValue(int64_t value) {
    write(orderValue_, value);
}
// An absent name and an empty one are different values; the optional keeps them apart.
std::optional<std::string> ZuBMBaseCharacter::displayName() const {
    return read(displayName_);
}
void ZuBMBaseCharacter::setDisplayName(std::optional<std::string> name) {
    write(displayName_, std::move(name));
}
std::optional<std::string> ZuBMBaseCharacter::headPic() const {
    return read(headPic_);
}
void ZuBMBaseCharacter::setHeadPic(std::optional<std::string> headPic) {
    if (headPic) {
        // Cut before the lock is taken, since this works only on the argument. Later reads and
        // comparisons therefore see the shortened name.
        headPic = correctImageName(*headPic);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // An equal value is left in place rather than assigned again.
    if (headPic_ != headPic) {
        headPic_ = std::move(headPic);
    }
}
std::optional<std::string> ZuBMBaseCharacter::pic_url() const {
    return read(pic_url_);
}
void ZuBMBaseCharacter::setPic_url(std::optional<std::string> url) {
    write(pic_url_, std::move(url));
}
std::optional<std::string> ZuBMBaseCharacter::staffName() const {
    return read(staffName_);
}
void ZuBMBaseCharacter::setStaffName(std::optional<std::string> name) {
    write(staffName_, std::move(name));
}
std::optional<std::string> ZuBMBaseCharacter::userName() const {
    return read(userName_);
}
void ZuBMBaseCharacter::setUserName(std::optional<std::string> name) {
    write(userName_, std::move(name));
}
int64_t ZuBMBaseCharacter::friendlyLevel() const {
    return read(friendlyLevel_);
}
void ZuBMBaseCharacter::setFriendlyLevel(int64_t level) {
    write(friendlyLevel_, level);
}
uint32_t ZuBMBaseCharacter::korvaer_info() const {
    return read(korvaer_info_);
}
void ZuBMBaseCharacter::setKorvaer_info(uint32_t info) {
    write(korvaer_info_, info);
}
int32_t ZuBMBaseCharacter::auto_validate() const {
    return read(auto_validate_);
}
void ZuBMBaseCharacter::setAuto_validate(int32_t value) {
    write(auto_validate_, value);
}
int32_t ZuBMBaseCharacter::platform() const {
    return read(platform_);
}
void ZuBMBaseCharacter::setPlatform(int32_t platform) {
    write(platform_, platform);
}
int64_t ZuBMBaseCharacter::timeStamp() const {
    return read(timeStamp_);
}
void ZuBMBaseCharacter::setTimeStamp(int64_t stamp) {
    write(timeStamp_, stamp);
}
std::optional<std::string> ZuBMBaseCharacter::commentName() const {
    return read(commentName_);
}
void ZuBMBaseCharacter::setCommentName(std::optional<std::string> name) {
    write(commentName_, std::move(name));
}
bool ZuBMBaseCharacter::isMemberLoaded() const {
    return read(isMemberLoaded_);
}
void ZuBMBaseCharacter::setIsMemberLoaded(bool loaded) {
    write(isMemberLoaded_, loaded);
}
std::optional<std::string> ZuBMBaseCharacter::innerPortraitImage() const {
    return read(innerPortraitImage_);
}
void ZuBMBaseCharacter::setInnerPortraitImage(std::optional<std::string> name) {
    write(innerPortraitImage_, std::move(name));
}
// The object's address: two objects with the same uid have different hashes, and the value means
// nothing after the object is gone or in another run.
int64_t ZuBMBaseCharacter::hash() const {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(this));
}

std::string ZuBMBaseCharacter::correctImageName(std::string_view name) {
    // Keeps what precedes the first semicolon: "a.png;40" becomes "a.png". Without one, find
    // returns npos and substr keeps the whole name; a leading semicolon leaves an empty string.
    return std::string(name.substr(0, name.find(';')));
}

std::optional<std::string> ZuBMBaseCharacter::publicDisplayName() const {
    return displayName();
}

// Returns a portrait name immediately and never waits for the network. The checks run from
// cheapest to dearest: name already current, resource already available, then a download whose
// result arrives later through finishPortrait.
std::optional<std::string> ZuBMBaseCharacter::portraitImage() {
    const std::optional<std::string> head = headPic();
    const std::optional<std::string> inner = innerPortraitImage();
    // The stored portrait already belongs to the current head picture, so neither a lookup nor a
    // download is needed.
    if (inner && head && *inner == *head) {
        return inner;
    }
    const std::shared_ptr<IEntityServices> facade = services();
    // The picture is already available, so its name is adopted directly. No change is announced on
    // this path, as the caller gets the new name as the return value.
    if (facade && head && facade->getHeadResourcePath(*head)) {
        setInnerPortraitImage(head);
        return head;
    }
    const std::optional<std::string> url = pic_url();
    // This particular url ends the method before any download; the head name is returned even if
    // it is absent.
    if (url && *url == "./todo_appcenter.png") {
        return head;
    }
    // Nothing can be fetched without the services, so the last known portrait has to do.
    if (!facade) {
        return inner;
    }
    // The callbacks hold only this weak pointer, so a pending download does not keep the character
    // alive. For an object not owned by a shared pointer it is empty, and the completion then does
    // nothing.
    const std::weak_ptr<ZuBMBaseCharacter> weakSelf = weak_from_this();
    const ZuBMCharacterType kind = type();
    // These two kinds fetch their picture by url; the others use the head name, and without one
    // they start nothing.
    if (kind == ZuBMCharacterType::PublicAccount || kind == ZuBMCharacterType::EnterpriseApp) {
        const std::string link = url.value_or("");
        facade->downloadHeadResourceWithHttp(
            link, [weakSelf, link](std::optional<std::string>, ErrorPtr error) {
                // A failure leaves the old portrait in place and notifies nobody; a later call can
                // try again.
                if (error) {
                    return;
                }
                if (auto self = weakSelf.lock()) {
                    // Moves the completion onto the character's serial queue. The task captures
                    // the weak pointer and locks it again, because the character may be released
                    // between queuing and running.
                    self->queue()->async([weakSelf, link] {
                        if (auto character = weakSelf.lock()) {
                            // A picture fetched by url is stored under the MD5 of that url, not
                            // under the head name.
                            character->finishPortrait(StringHelper::md5(link), true);
                        }
                    });
                }
            });
    } else if (head) {
        // The name is captured by value, so the completion stores the name that was requested even
        // if setHeadPic changes it meanwhile. The next portraitImage call then finds the two names
        // different and looks for the new picture.
        facade->downloadHeadResource(*head,
                                     [weakSelf, head](std::optional<std::string>, ErrorPtr error) {
                                         if (error) {
                                             return;
                                         }
                                         if (auto self = weakSelf.lock()) {
                                             self->queue()->async([weakSelf, head] {
                                                 if (auto character = weakSelf.lock()) {
                                                     character->finishPortrait(head, false);
                                                 }
                                             });
                                         }
                                     });
    }
    // The previous portrait, possibly absent, serves until the download completes.
    return inner;
}

// Last step of both downloads, run on the character's queue. The old name is read before the new
// one is stored, and observers are told only afterwards, so one that reads the property during the
// notification does not find the old value.
void ZuBMBaseCharacter::finishPortrait(std::optional<std::string> name, bool overHttp) {
    const std::optional<std::string> old = innerPortraitImage();
    setInnerPortraitImage(name);
    // An empty any stands for an absent name, on either side of the change.
    didChangeValue("portraitImage", old ? std::any(*old) : std::any(),
                   name ? std::any(*name) : std::any());
    // The two download routes report through different notifications, both carrying the uid.
    if (overHttp) {
        httpPortraitDownloaded(uid());
    } else {
        portraitDownloaded(uid());
    }
}

// Leaves headPic alone, so a later portraitImage call may replace this name again once the head
// resource is found. Unlike finishPortrait it sends no download notification.
void ZuBMBaseCharacter::setPortraitImage(std::optional<std::string> name) {
    // Setting the portrait is a change observers hear of, like the end of a download.
    const std::optional<std::string> old = innerPortraitImage();
    setInnerPortraitImage(name);
    didChangeValue("portraitImage", old ? std::any(*old) : std::any(),
                   name ? std::any(*name) : std::any());
}

// Answers only for a picture that is available now. Otherwise the result is absent and the caller
// has to ask again after the download; without a head name nothing is started at all.
std::optional<std::string> ZuBMBaseCharacter::getPortraitImagePath() {
    const std::optional<std::string> head = headPic();
    if (!head || head->empty()) {
        return std::nullopt;
    }
    const std::shared_ptr<IEntityServices> facade = services();
    std::optional<std::string> path = facade ? facade->getHeadResourcePath(*head) : std::nullopt;
    if (!path) {
        // Called for its side effect; the returned name is of no use here, as the caller wants a
        // path.
        portraitImage();  // starts the download
    }
    return path;
}

std::optional<std::vector<uint8_t>> ZuBMBaseCharacter::getPortraitImageData() {
    const std::optional<std::string> path = getPortraitImagePath();
    if (!path) {
        return std::nullopt;
    }
    // Binary mode keeps the image bytes from being altered by newline translation.
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // Stream buffer iterators copy every byte, whitespace included, up to the end of the file. An
    // empty file gives an empty vector, not an absent one.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Starts from the portrait name rather than the head name, because pictures fetched by url are
// stored under a different name. As it calls portraitImage, it may start a download too.
std::optional<std::string> ZuBMBaseCharacter::getPubPortraitImagePath() {
    const std::optional<std::string> portrait = portraitImage();
    const std::shared_ptr<IEntityServices> facade = services();
    if (!portrait || portrait->empty() || !facade) {
        return std::nullopt;
    }
    return facade->getHttpResource(*portrait);
}

// A subset of the property table: orderValue, pic_url, ID and innerPortraitImage are left out, so
// they do not survive a round trip through a dictionary.
std::vector<std::string> ZuBMBaseCharacter::dictionaryKeys() const {
    return {
        "hash",          "uid",           "type",         "relation",          "friendee_relation",
        "friendlyLevel", "timeStamp",     "commentName",  "userName",          "displayName",
        "headPic",       "auto_validate", "korvaer_info", "publicDisplayName", "isMemberLoaded",
        "platform",      "staffName"};
}

Dictionary ZuBMBaseCharacter::dictionaryForm() const {
    return dictionaryRepresentationForKeys(dictionaryKeys());
}

void ZuBMBaseCharacter::setDictionaryForm(const Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        // Unknown and read-only keys are skipped silently. That lets the output of dictionaryForm,
        // which contains hash and publicDisplayName, be fed back in.
        const PropertyTable::Entry* entry = propertyTable().find(key);
        if (entry != nullptr && entry->set) {
            setValueForKey(key, value);
        }
    }
}

// Makes a new configuration on each call, sharing this character's weak link to the services.
// Locking weak_from_this gives null for an unowned character, where shared_from_this would throw.
std::shared_ptr<ZuBMConfig> ZuBMBaseCharacter::localConfiguration() {
    auto configuration = std::make_shared<ZuBMConfig>(bizFacadeImp_);
    // A character not owned by a shared pointer gives a configuration without a character.
    configuration->setCharacter(weak_from_this().lock());
    return configuration;
}

}  // namespace quenda
