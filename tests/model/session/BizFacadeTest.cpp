/*
 * Checks how BizFacade creates its registered managers, passes session events on to them and lets
 * them go. Recording managers stand in for the business managers and write each constructor and
 * hook call to one shared journal, so order across managers can be compared as a list of strings.
 * Tests empty the journal before a step they check, or after leaving entries of their own. The
 * last two tests use managers without a facade, to check their queues and how a late facade is
 * picked up.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "model/session/BaseManager.h"
#include "model/session/BizFacade.h"
#include "model/session/StatisticManager.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {
namespace {

// What the test managers were told, in order, across all of them.
std::mutex journalMutex;
std::vector<std::string> journal;

void note(const std::string& entry) {
    std::lock_guard lock(journalMutex);
    journal.push_back(entry);
}

// Returns the entries and empties the journal in one locked step, so each check sees only what
// happened since the previous take.
std::vector<std::string> takeJournal() {
    std::lock_guard lock(journalMutex);
    return std::exchange(journal, {});
}

// Stands for a business manager of a later subsystem: records its creation and hooks.
template <const char* Name>
class RecordingManager : public BaseManager {
  public:
    // The name given to the base class comes back as className() and as the label of the manager's
    // queue, which the tests below rely on.
    RecordingManager() : BaseManager(Name) { note(std::string("create ") + Name); }
    void loadSession() override { note(std::string("load ") + Name); }
    void loadDelaySession() override { note(std::string("delay ") + Name); }
    void clearSession() override { note(std::string("clear ") + Name); }
    void saveToDB() override { note(std::string("save ") + Name); }
};

// Registered in an order different from the creation order the facade must follow.
constexpr char kMedia[] = "MediaManager";
// These are named arrays because a string literal cannot be a template argument.
constexpr char kPerson[] = "PersonManager";
constexpr char kConversation[] = "ConversationManager";
constexpr char kGroup[] = "GroupManager";
constexpr char kUser[] = "UserManager";
constexpr char kStaff[] = "StaffManager";
using MediaManager = RecordingManager<kMedia>;
using PersonManager = RecordingManager<kPerson>;
using ConversationManager = RecordingManager<kConversation>;
using GroupManager = RecordingManager<kGroup>;
using UserManager = RecordingManager<kUser>;
using StaffManager = RecordingManager<kStaff>;
// MediaManager is registered first here but expected last in the creation order, so a facade that
// followed registration order would fail the test.
QUENDA_REGISTER_MANAGER(MediaManager);
QUENDA_REGISTER_MANAGER(UserManager);
QUENDA_REGISTER_MANAGER(PersonManager);
QUENDA_REGISTER_MANAGER(ConversationManager);
QUENDA_REGISTER_MANAGER(GroupManager);
QUENDA_REGISTER_MANAGER(StaffManager);

TEST(BizFacadeTest, LoadCreatesManagersInTheFixedOrderAndRunsEveryLoadBeforeAnyDelayedLoad) {
    BizFacade facade;
    // Before load() the accessors return null instead of creating anything.
    EXPECT_EQ(facade.zuServerManager(), nullptr);
    EXPECT_EQ(facade.personManager(), nullptr);
    EXPECT_EQ(facade.statisticManager(), nullptr);

    // Drops whatever earlier tests left, so the next take holds only what load() caused.
    takeJournal();
    facade.load();
    EXPECT_EQ(takeJournal(),
              (std::vector<std::string>{"create PersonManager", "create GroupManager",
                                        "create StaffManager", "create ConversationManager",
                                        "create UserManager", "create MediaManager"}));
    ASSERT_NE(facade.zuServerManager(), nullptr);
    ASSERT_NE(facade.statisticManager(), nullptr);
    ASSERT_NE(facade.personManager(), nullptr);
    EXPECT_EQ(facade.personManager()->className(), "PersonManager");
    EXPECT_EQ(facade.mediaManager()->managerQueue()->label(), "MediaManager");
    EXPECT_EQ(facade.zuServerManager()->managerQueue()->label(), "ZuServerManager");
    EXPECT_EQ(facade.personManager()->bizFacadeImp(), facade.bizFacadeImp());
    // The server, login and statistics managers are not in the fanned-out list; managers the
    // library itself registers stand there beside the recording ones.
    size_t recording = 0;
    // Counts by name instead of comparing the list's size, because the list also holds managers
    // that the library registers.
    for (const auto& manager : facade.bizFacadeImp()->bizManagers()) {
        for (const char* name : {kMedia, kPerson, kConversation, kGroup, kUser, kStaff}) {
            recording += manager->className() == name ? 1 : 0;
        }
    }
    EXPECT_EQ(recording, 6u);
    // The library's own TopicManager is there too.
    ASSERT_NE(facade.topicManager(), nullptr);

    // One call makes two passes over the managers: all six loads first, then all six delayed
    // loads, both in creation order. A delayed load can therefore rely on every manager having
    // loaded.
    facade.bizFacadeImp()->loadSession();
    EXPECT_EQ(takeJournal(),
              (std::vector<std::string>{
                  "load PersonManager", "load GroupManager", "load StaffManager",
                  "load ConversationManager", "load UserManager", "load MediaManager",
                  "delay PersonManager", "delay GroupManager", "delay StaffManager",
                  "delay ConversationManager", "delay UserManager", "delay MediaManager"}));
    facade.bizFacadeImp()->saveToDB();
    facade.bizFacadeImp()->offlineToDB();
    // Six recording managers noting one hook for each of the two calls make twelve entries.
    EXPECT_EQ(takeJournal().size(), 12u);

    facade.clearSession();
    EXPECT_EQ(takeJournal(),
              (std::vector<std::string>{"clear PersonManager", "clear GroupManager",
                                        "clear StaffManager", "clear ConversationManager",
                                        "clear UserManager", "clear MediaManager"}));
    facade.clearSession();  // the list is empty now
    facade.reset();         // the implementation's own clear finds nothing either
    EXPECT_TRUE(takeJournal().empty());
    // After reset() the accessors are back to null, as they were before load().
    EXPECT_EQ(facade.zuServerManager(), nullptr);
    EXPECT_EQ(facade.personManager(), nullptr);
}

TEST(BizFacadeTest, ManagersOfOneClassHaveDistinctQueuesWithTheSameLabel) {
    PersonManager a;
    PersonManager b;
    // The label only names the class; two instances must not share a queue, or one's work would
    // hold up the other's.
    EXPECT_NE(a.managerQueue(), b.managerQueue());
    EXPECT_EQ(a.managerQueue()->label(), b.managerQueue()->label());
    // Removes the two "create" entries made by building the managers directly.
    takeJournal();
}

TEST(BizFacadeTest, PerUserManagerWithOnlyAContextHasNoFacadeUntilOneIsSet) {
    ZuBMBaseManager manager("ZuBMFriendManager");
    manager.initWithZuContext(nullptr);
    EXPECT_EQ(manager.bizFacadeImp(), nullptr);
    // The server manager is reached through the facade implementation, so it is null as long as
    // none is set.
    EXPECT_EQ(manager.zuServerManager(), nullptr);
    EXPECT_EQ(manager.managerQueue()->label(), "ZuBMFriendManager");
    // Loaded before it is handed over, so that there is a server manager to find.
    auto imp = std::make_shared<BizFacadeImp>();
    imp->load();
    manager.setBizFacadeImp(imp);
    // The manager returns the implementation's own server manager, the same object and not one of
    // its own.
    EXPECT_EQ(manager.zuServerManager(), imp->zuServerManager());
    takeJournal();
}

}  // namespace
}  // namespace quenda
