#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/contacts/ZuBMDTOUpdate.h"
#include "model/persons/PersonServiceAgents.h"
#include "model/session/BaseManager.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class ZuBMDTOContext;
class ZuBMDbPorch;
class ZuBMFriendPersistent;
class ZuBMRefreshMechanism;

// Where the friend manager finds the signed-in user's client, store and refresh mechanism, and
// the contact model's record layer (for blocked persons' teams and the block list).
struct FriendManagerLinks {
    ClientSource client;
    std::shared_ptr<ZuBMDbPorch> porch;
    std::shared_ptr<ZuBMRefreshMechanism> mechanism;
    std::function<std::shared_ptr<ZuBMDTOContext>()> dtoContext;
};

// The contact model's friend manager: friend look-ups and writes on the friend store, and the
// network refreshes of one friend and of the block list. Every callback is called exactly once;
// operations the model cannot serve answer "not supported".
class ZuBMFriendManager : public ZuBMBaseManager,
                          public std::enable_shared_from_this<ZuBMFriendManager> {
  public:
    using Person = DTOPersonPtr;
    using Persons = std::vector<DTOPersonPtr>;

    static constexpr int64_t kNotSupportedCode = -2;
    static constexpr const char* kNotSupportedDomain = "ZuBMFriendManager";

    explicit ZuBMFriendManager(FriendManagerLinks links);

    // The blocked persons: the list is fetched whether or not its stamp changed; a changed
    // stamp is stored at once. Each blocked person is saved with its friend team (-1 for none)
    // and the stored block list is made to match; answers the stored blocked persons.
    void refreshGadflyList(Completion<Persons> callback);
    // The stored person when it carries a korva id, else the person from the server.
    void getPersonByImID(int64_t imid, Completion<Person> callback);
    // One person's details from the server, stored; the stored person (none without details).
    void refreshFriendById(int64_t imid, Completion<Person> callback);
    // Errors "更新%lld好友失败" / "删除%lld好友失败" (code 1) when the store cannot do it.
    void updateFriendById(int64_t imid, const Dictionary& change, Completion<void> callback);
    void deleteFriendById(int64_t imid, Completion<void> callback);

    // Served by the rest of the model.
    void getFriendByIds(const std::vector<int64_t>& ids, Completion<Persons> callback);
    void refreshPersonByImID(int64_t imid, Completion<Person> callback);
    void loadFriendFromeNetByImid(int64_t imid, Completion<Person> callback);
    // Not served here: they answer "not supported".
    void addFriendWithImID(int64_t imid, Completion<void> callback);
    void removeFriendWithImID(int64_t imid, Completion<void> callback);
    void firendFind(const std::string& key, Completion<Persons> callback);

    const std::shared_ptr<ZuBMFriendPersistent>& friendPersistence() const { return store_; }
    // The refresh mechanism it shares with the rest of the user's contact model.
    const std::shared_ptr<ZuBMRefreshMechanism>& mechanism() const { return links_.mechanism; }

  private:
    void onQueue(std::function<void()> work);

    FriendManagerLinks links_;
    std::shared_ptr<ZuBMFriendPersistent> store_;
};

}  // namespace quenda
