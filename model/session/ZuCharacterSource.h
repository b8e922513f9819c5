#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quenda {

class ZuBMBaseCharacter;
enum class ZUBMChatType : int32_t;

// What the character lookups ask of a business manager that owns characters (persons, groups,
// topics, public accounts, the conversations' system senders). A manager offers it by deriving
// from this class; every answer defaults to none.
class IZuCharacterSource {
  public:
    using CharacterCallback = std::function<void(std::shared_ptr<ZuBMBaseCharacter>)>;

    virtual ~IZuCharacterSource() = default;
    // The character of that id, possibly asking the server; none when unknown.
    virtual std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t /*id*/,
                                                                ZUBMChatType /*chatType*/) {
        return nullptr;
    }
    // From the manager's cache only, never the server.
    virtual std::shared_ptr<ZuBMBaseCharacter> getCachedCharacterById(int64_t /*id*/,
                                                                      ZUBMChatType /*chatType*/) {
        return nullptr;
    }
    // The answering form (public accounts): the callback runs once, on any thread.
    virtual void getCharacterById(int64_t id, ZUBMChatType chatType, CharacterCallback callback) {
        callback(getCharacterById(id, chatType));
    }
};

// The answering form's character, waiting on the calling thread at most `limit` (none when no
// answer came in time). Never call it on the thread that has to deliver the answer.
std::shared_ptr<ZuBMBaseCharacter> waitForCharacter(IZuCharacterSource& source, int64_t id,
                                                    ZUBMChatType chatType,
                                                    std::chrono::milliseconds limit);

}  // namespace quenda
