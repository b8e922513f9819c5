#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/IEntityServices.h"
#include "model/entity/ZuBMObject.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class DispatchQueue;
class PropertyTable;
class ZuBMConfig;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMPublicAccount;
class ZuBMTopic;

// A peer of the client: the root of the character classes. Each character keeps the business
// facade weakly and owns a serial queue "my_character_queue" on which its completions run.
// Properties may be read and written from any thread (each access holds the object's lock);
// texts are absent until set. Create characters with std::make_shared: completions hold them
// weakly.
class ZuBMBaseCharacter : public ZuBMObject,
                          public std::enable_shared_from_this<ZuBMBaseCharacter> {
  public:
    explicit ZuBMBaseCharacter(std::weak_ptr<IEntityServices> bizFacadeImp = {});
    ~ZuBMBaseCharacter() override;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    int64_t uid() const;
    void setUid(int64_t uid);
    ZuBMCharacterType type() const;
    void setType(ZuBMCharacterType type);

    // The character as the kind its `type` names, or null when it is another kind: a person
    // (type 3, or 2 for the signed-in user, who is a person too), a group (4), a topic (5), a
    // public account (8). An object not made as that kind's class answers null whatever its
    // type says (a bare character made for a chat key, the system characters), so these never
    // hand out a pointer of the wrong class. The free functions below take a shared pointer,
    // which may be null.
    ZuBMPerson* asPerson();
    const ZuBMPerson* asPerson() const;
    ZuBMGroup* asGroup();
    const ZuBMGroup* asGroup() const;
    ZuBMTopic* asTopic();
    const ZuBMTopic* asTopic() const;
    ZuBMPublicAccount* asPublicAccount();
    const ZuBMPublicAccount* asPublicAccount() const;
    bool isPerson() const { return asPerson() != nullptr; }
    bool isGroup() const { return asGroup() != nullptr; }
    bool isTopic() const { return asTopic() != nullptr; }
    bool isPublicAccount() const { return asPublicAccount() != nullptr; }

    // Groups work out their relation and remark from the group manager.
    virtual int32_t relation() const;
    virtual void setRelation(int32_t relation);
    int32_t friendee_relation() const;
    void setFriendee_relation(int32_t relation);
    int64_t orderValue() const;
    void setOrderValue(int64_t value);
    // The display name; subclasses work out their own (the stored one here).
    virtual std::optional<std::string> displayName() const;
    virtual void setDisplayName(std::optional<std::string> name);
    std::optional<std::string> headPic() const;
    // Keeps only the part before the first ";" and stores it only when it differs.
    void setHeadPic(std::optional<std::string> headPic);
    std::optional<std::string> pic_url() const;
    void setPic_url(std::optional<std::string> url);
    std::optional<std::string> staffName() const;
    void setStaffName(std::optional<std::string> name);
    std::optional<std::string> userName() const;
    void setUserName(std::optional<std::string> name);
    int64_t friendlyLevel() const;
    void setFriendlyLevel(int64_t level);
    uint32_t korvaer_info() const;
    void setKorvaer_info(uint32_t info);
    int32_t auto_validate() const;
    void setAuto_validate(int32_t value);
    int32_t platform() const;
    void setPlatform(int32_t platform);
    // Nothing assigns it.
    std::optional<std::string> ID() const { return std::nullopt; }
    int64_t timeStamp() const;
    void setTimeStamp(int64_t stamp);
    virtual std::optional<std::string> commentName() const;
    virtual void setCommentName(std::optional<std::string> name);
    bool isMemberLoaded() const;
    void setIsMemberLoaded(bool loaded);
    std::optional<std::string> innerPortraitImage() const;
    void setInnerPortraitImage(std::optional<std::string> name);
    std::weak_ptr<IEntityServices> bizFacadeImp() const { return bizFacadeImp_; }
    // The object's hash number (its identity).
    int64_t hash() const;

    // The resolved portrait name; may start a download whose end announces "portraitImage".
    std::optional<std::string> portraitImage();
    // Sets the portrait name and announces "portraitImage".
    void setPortraitImage(std::optional<std::string> name);
    std::optional<std::string> getPortraitImagePath();
    std::optional<std::vector<uint8_t>> getPortraitImageData();
    std::optional<std::string> getPubPortraitImagePath();
    // A new per-character configuration bound to this character.
    std::shared_ptr<ZuBMConfig> localConfiguration();
    virtual std::optional<std::string> publicDisplayName() const;
    static std::string correctImageName(std::string_view name);

    // The dictionary form kept in the character table: the names of its keys, the form itself
    // (absent values left out) and reading one back (keys that name nothing settable are
    // ignored).
    virtual std::vector<std::string> dictionaryKeys() const;
    Dictionary dictionaryForm() const;
    void setDictionaryForm(const Dictionary& dictionary);

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  protected:
    // The class an object was made as: each kind's constructor says so once, before the object
    // is shared. The typed accessors answer only for objects of their kind's class.
    enum class CharacterClass : uint8_t { Bare, Person, Group, Topic, PublicAccount };
    void setCharacterClass(CharacterClass made) { class_ = made; }

    std::shared_ptr<IEntityServices> services() const { return bizFacadeImp_.lock(); }
    // Who is told after an avatar came from the image server / over HTTP.
    virtual void portraitDownloaded(int64_t /*uid*/) {}
    virtual void httpPortraitDownloaded(int64_t /*uid*/) {}

    template <typename V>
    V read(const V& field) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }
    template <typename V>
    void write(V& field, V value) {
        std::lock_guard<std::mutex> lock(mutex_);
        field = std::move(value);
    }

    mutable std::mutex mutex_;

  private:
    void finishPortrait(std::optional<std::string> name, bool overHttp);

    std::weak_ptr<IEntityServices> bizFacadeImp_;
    std::shared_ptr<DispatchQueue> queue_;
    CharacterClass class_ = CharacterClass::Bare;
    int64_t uid_ = 0;
    ZuBMCharacterType type_ = ZuBMCharacterType::None;
    int32_t relation_ = 0;
    int32_t friendee_relation_ = 0;
    int64_t orderValue_ = 0;
    std::optional<std::string> displayName_;
    std::optional<std::string> headPic_;
    std::optional<std::string> pic_url_;
    std::optional<std::string> staffName_;
    std::optional<std::string> userName_;
    int64_t friendlyLevel_ = 0;
    uint32_t korvaer_info_ = 0;
    int32_t auto_validate_ = 0;
    int32_t platform_ = 0;
    int64_t timeStamp_ = 0;
    std::optional<std::string> commentName_;
    bool isMemberLoaded_ = false;
    std::optional<std::string> innerPortraitImage_;
};

namespace detail {
template <class C, class Pick>
auto typedCharacter(const std::shared_ptr<C>& character, Pick pick) {
    using Typed = std::remove_pointer_t<decltype(pick(*character))>;
    if (!character)
        return std::shared_ptr<Typed>();
    Typed* typed = pick(*character);
    return typed ? std::shared_ptr<Typed>(character, typed) : std::shared_ptr<Typed>();
}
}  // namespace detail

// The typed accessors for a shared character: the same object under its kind's type (sharing
// its ownership), or null for a null character or one of another kind.
template <class C>
    requires std::is_base_of_v<ZuBMBaseCharacter, C>
auto asPerson(const std::shared_ptr<C>& character) {
    return detail::typedCharacter(character, [](auto& c) { return c.asPerson(); });
}
template <class C>
    requires std::is_base_of_v<ZuBMBaseCharacter, C>
auto asGroup(const std::shared_ptr<C>& character) {
    return detail::typedCharacter(character, [](auto& c) { return c.asGroup(); });
}
template <class C>
    requires std::is_base_of_v<ZuBMBaseCharacter, C>
auto asTopic(const std::shared_ptr<C>& character) {
    return detail::typedCharacter(character, [](auto& c) { return c.asTopic(); });
}
template <class C>
    requires std::is_base_of_v<ZuBMBaseCharacter, C>
auto asPublicAccount(const std::shared_ptr<C>& character) {
    return detail::typedCharacter(character, [](auto& c) { return c.asPublicAccount(); });
}

// The same for a plain pointer to a character, which may be null.
template <class C>
    requires std::is_base_of_v<ZuBMBaseCharacter, C>
auto asPerson(C* character) {
    return character ? character->asPerson() : nullptr;
}
template <class C>
    requires std::is_base_of_v<ZuBMBaseCharacter, C>
auto asGroup(C* character) {
    return character ? character->asGroup() : nullptr;
}
template <class C>
    requires std::is_base_of_v<ZuBMBaseCharacter, C>
auto asTopic(C* character) {
    return character ? character->asTopic() : nullptr;
}
template <class C>
    requires std::is_base_of_v<ZuBMBaseCharacter, C>
auto asPublicAccount(C* character) {
    return character ? character->asPublicAccount() : nullptr;
}

}  // namespace quenda
