/*
 * Searches friends, staff, groups, topics, public accounts and cloud chats for a keyword and hands
 * a merged SearchResult to a delegate. startJob() records the keyword and queues a Job; the Job
 * runs the sub-searches, whose lists land in slots tagged with their keyword under mutex_.
 * notifyAllSearchResult() then gathers the slots that carry its keyword. Staff and cloud replies
 * can arrive after the job has ended, so one keyword may be answered several times, later answers
 * being fuller. Comparing with currentKeyword_ keeps lists of outdated searches out of the slots.
 */
#include "app/lists/SearchContext.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_set>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMSmartFriend.h"
#include "model/entity/ZuBMTopic.h"
#include "runtime/execution/ExecutionHelper.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda::app {

// --- ZuBMSmartObjectWrapper -----------------------------------------------------------------

void ZuBMSmartObjectWrapper::setData(SmartHit data) {
    // The type is read from data_, since the parameter is empty after the move. Friends, staff and
    // public accounts share type 0, so the type alone can't tell them apart.
    data_ = std::move(data);
    if (std::holds_alternative<SmartTopicPtr>(data_)) {
        type_ = 1;
    } else if (std::holds_alternative<SmartGroupPtr>(data_)) {
        type_ = 2;
    } else if (std::holds_alternative<SmartDataPtr>(data_)) {
        type_ = 3;
    } else {
        type_ = 0;
    }
}

// Gives the character behind the hit whatever its kind, or null when the hit, or the staff record
// inside it, is missing. std::visit needs an overload for each alternative of SmartHit, so a new
// kind of hit must be added here too.
std::shared_ptr<ZuBMBaseCharacter> ZuBMSmartObjectWrapper::character() const {
    struct Visitor {
        std::shared_ptr<ZuBMBaseCharacter> operator()(const SmartFriendPtr& hit) const {
            return hit ? hit->person : nullptr;
        }
        std::shared_ptr<ZuBMBaseCharacter> operator()(const SmartGroupPtr& hit) const {
            return hit ? hit->group : nullptr;
        }
        std::shared_ptr<ZuBMBaseCharacter> operator()(const SmartTopicPtr& hit) const {
            return hit ? hit->topic : nullptr;
        }
        std::shared_ptr<ZuBMBaseCharacter> operator()(const SmartStaffPtr& hit) const {
            return hit && hit->staff ? hit->staff->person() : nullptr;
        }
        std::shared_ptr<ZuBMBaseCharacter> operator()(const SmartPublicAccountPtr& hit) const {
            return hit ? hit->publicAccount : nullptr;
        }
        std::shared_ptr<ZuBMBaseCharacter> operator()(const SmartDataPtr& hit) const {
            return hit ? hit->character : nullptr;
        }
    };
    return std::visit(Visitor{}, data_);
}

// A staff hit answers with the staff record's own uid, so it has one even if its person() is null.
// Other hits use their character's uid, and 0 means there is none.
int64_t ZuBMSmartObjectWrapper::uid() const {
    if (auto* hit = std::get_if<SmartStaffPtr>(&data_)) {
        return *hit && (*hit)->staff ? (*hit)->staff->uid() : 0;
    }
    auto character = this->character();
    return character ? character->uid() : 0;
}

// Only friend and staff hits count here. A cloud chat with a person yields null, although
// character() would return that person.
std::shared_ptr<ZuBMPerson> ZuBMSmartObjectWrapper::person() const {
    if (auto* hit = std::get_if<SmartFriendPtr>(&data_)) {
        return *hit ? (*hit)->person : nullptr;
    }
    if (auto* hit = std::get_if<SmartStaffPtr>(&data_)) {
        return *hit && (*hit)->staff ? (*hit)->staff->person() : nullptr;
    }
    return nullptr;
}

std::shared_ptr<ZuBMStaff> ZuBMSmartObjectWrapper::staff() const {
    auto* hit = std::get_if<SmartStaffPtr>(&data_);
    return hit && *hit ? (*hit)->staff : nullptr;
}

SmartDataPtr ZuBMSmartObjectWrapper::smartData() const {
    auto* hit = std::get_if<SmartDataPtr>(&data_);
    return hit ? *hit : nullptr;
}

// --- SearchResult -----------------------------------------------------------------------------

const char* SearchResult::keyForSectionType(int64_t type) {
    // These numbers must stay in step with the cases in hits(), which picks the list for the same
    // section type.
    switch (type) {
        case 0: return "friends";
        case 1: return "topics";
        case 2: return "groups";
        case 3: return "staffs";
        case 4: return "publicAccounts";
        case 5: return "cloudmessage";
        default: return "";
    }
}

namespace {
template <class T>
void append(std::vector<SmartHit>& out, const std::vector<T>& hits) {
    out.reserve(out.size() + hits.size());
    for (const T& hit : hits) {
        // Copies only the shared pointer into the variant, so the returned list refers to the same
        // hit objects as the result.
        out.emplace_back(hit);
    }
}
}  // namespace

std::vector<SmartHit> SearchResult::hits(int64_t sectionType) const {
    std::vector<SmartHit> out;
    switch (sectionType) {
        case 0: append(out, friends); break;
        case 1: append(out, topics); break;
        case 2: append(out, groups); break;
        case 3: append(out, staffs); break;
        case 4: append(out, publicAccounts); break;
        case 5: append(out, cloudmessage); break;
        default: break;
    }
    return out;
}

// Counts list entries, not characters: the failure entry and the trailing marker that can stand in
// cloudmessage are included.
size_t SearchResult::size() const {
    return friends.size() + groups.size() + topics.size() + staffs.size() +
           publicAccounts.size() + cloudmessage.size();
}

// --- SearchContext ----------------------------------------------------------------------------

// One search: its sub-searches run unless the job was cancelled before it started; its
// completion (the answer for its keyword) runs in every case.
class SearchContext::Job : public Operation {
  public:
    Job(std::weak_ptr<SearchContext> owner, std::string keyword, bool everything, bool needStaff)
        : owner_(std::move(owner)),
          keyword_(std::move(keyword)),
          everything_(everything),
          needStaff_(needStaff) {}
    // Cancels the job when it has not started; false when it already runs.
    bool cancelIfWaiting() {
        // Both this exchange and the one in main() start from kWaiting, so exactly one of them
        // wins and a job can't be both cancelled and run. The variable must be fresh for each
        // call, because a failed exchange overwrites it with the state found.
        int expected = kWaiting;
        return state_.compare_exchange_strong(expected, kCancelled);
    }
    void main() override {
        int expected = kWaiting;
        const bool run = state_.compare_exchange_strong(expected, kRunning);
        // The strong pointer keeps the context alive until main() returns. If the context is
        // already gone, nobody is left to answer and the job ends quietly.
        auto owner = owner_.lock();
        if (!owner) {
            return;
        }
        if (run) {
            owner->runSubSearches(keyword_, everything_, needStaff_);
        }
        // A cancelled job comes here without having searched. Its answer holds only what the slots
        // already carry for its keyword, often nothing, so the delegate must go by the keyword it
        // is given.
        ExecutionHelper::runGuarded([&] { owner->notifyAllSearchResult(keyword_); });
    }

  private:
    static constexpr int kWaiting = 0;
    static constexpr int kRunning = 1;
    static constexpr int kCancelled = 2;
    std::weak_ptr<SearchContext> owner_;
    std::string keyword_;
    bool everything_;
    bool needStaff_;
    std::atomic<int> state_{kWaiting};
};

// weak_from_this() works only for an object owned by a shared_ptr. A context made any other way
// would give its jobs an empty owner, and they would all return without searching.
std::shared_ptr<SearchContext> SearchContext::create(SearchSources sources) {
    return std::shared_ptr<SearchContext>(new SearchContext(std::move(sources)));
}

SearchContext::SearchContext(SearchSources sources)
    : sources_(std::move(sources)),
      searchQueue_(OperationQueue::create("SearchContext", kMaxJobs)) {}

// No job can be in the middle of a search here, because main() holds a strong pointer while it
// works. Only jobs that have not yet locked their owner remain, and cancelling marks those as not
// to be run.
SearchContext::~SearchContext() {
    std::lock_guard lock(mutex_);
    for (auto& weak : pendingJobs_) {
        if (auto job = weak.lock()) {
            job->cancelIfWaiting();
        }
    }
}

void SearchContext::setDelegate(std::weak_ptr<ISearchContextDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::string SearchContext::currentKeyword() const {
    std::lock_guard lock(mutex_);
    return currentKeyword_;
}

// Searches all sources, staff and cloud included.
void SearchContext::searchWithKeyword(const std::string& keyword) {
    startJob(keyword, true, true);
}

// Searches friends only, plus staff if asked for; groups, topics, public accounts and cloud chats
// are skipped.
void SearchContext::searchPersonWithKeyword(const std::string& keyword, bool needStaff) {
    startJob(keyword, false, needStaff);
}

void SearchContext::startJob(const std::string& keyword, bool everything, bool needStaff) {
    auto job = std::make_shared<Job>(weak_from_this(), keyword, everything, needStaff);
    {
        std::lock_guard lock(mutex_);
        // Set before the job is queued, because store() drops lists whose keyword is not the
        // current one and the job may start at once.
        currentKeyword_ = keyword;
        for (auto& weak : pendingJobs_) {
            if (auto waiting = weak.lock()) {
                // Has no effect on a job that already runs: that one works on to its end, and
                // store() turns its lists away if the keyword has changed.
                waiting->cancelIfWaiting();
            }
        }
        // The list holds weak pointers and is rebuilt for each search, so finished jobs are not
        // kept alive by it.
        pendingJobs_.clear();
        pendingJobs_.push_back(job);
    }
    // Queued after the lock is released, since the job takes mutex_ itself when it stores and
    // answers.
    searchQueue_->addOperation(job);
}

template <class T>
void SearchContext::store(Tagged<T>& slot, const std::string& keyword, std::vector<T> list) {
    // The check and the write share one lock, so the keyword can't change between them. The
    // comparison is by text: if "a" is searched, then "ab", then "a" again, a late list from the
    // first "a" is accepted.
    std::lock_guard lock(mutex_);
    if (keyword != currentKeyword_) {
        return;  // a newer keyword started meanwhile: this list belongs to no current answer
    }
    slot.keyword = keyword;
    slot.list = std::move(list);
}

namespace {
// Moves each found value into a shared constant object, so results can be copied between slots and
// answers without copying the hits.
template <class T, class Source>
std::vector<std::shared_ptr<const T>> shareAll(std::vector<Source> found) {
    std::vector<std::shared_ptr<const T>> out;
    out.reserve(found.size());
    for (auto& hit : found) {
        out.push_back(std::make_shared<const T>(std::move(hit)));
    }
    return out;
}
}  // namespace

void SearchContext::runSubSearches(const std::string& keyword, bool everything, bool needStaff) {
    // The network searches first: they only start their requests.
    if (needStaff) {
        // The reply callback may run after this method has returned, or before the local searches
        // finish; both orders work because each list goes into its own slot.
        ExecutionHelper::runGuarded([&] { searchStaffWithKeyword(keyword); });
    }
    if (everything) {
        searchCloudWithKeyword(keyword);
    }
    // Shared by both modes: called directly for a person search, and run on its own thread for a
    // full one. Null hits are dropped, and without a source an empty list is stored under the new
    // keyword.
    const auto friends = [&] {
        ExecutionHelper::runGuarded([&] {
            std::vector<SmartFriendPtr> hits;
            if (sources_.friends) {
                for (auto& hit : sources_.friends(keyword)) {
                    if (hit) {
                        hits.push_back(std::move(hit));
                    }
                }
            }
            store(friends_, keyword, std::move(hits));
        });
    };
    if (!everything) {
        friends();
        return;
    }
    // The local searches run side by side: the friends and the discussion groups by member (the
    // two long ones) on threads of their own, the rest here; the answer waits for all of them.
    std::jthread friendsSearch(friends);
    // The guard sits inside the thread's function because an exception leaving that function would
    // end the program.
    std::jthread membersSearch([&] {
        ExecutionHelper::runGuarded([&] {
            store(topicsByMember_, keyword,
                  sources_.topicsByMember
                      ? shareAll<ZuBMSmartTopic>(sources_.topicsByMember(keyword))
                      : std::vector<SmartTopicPtr>{});
        });
    });
    ExecutionHelper::runGuarded([&] {
        store(groups_, keyword,
              sources_.groups ? shareAll<ZuBMSmartGroup>(sources_.groups(keyword))
                              : std::vector<SmartGroupPtr>{});
    });
    ExecutionHelper::runGuarded([&] {
        store(topicsByName_, keyword,
              sources_.topicsByName ? shareAll<ZuBMSmartTopic>(sources_.topicsByName(keyword))
                                    : std::vector<SmartTopicPtr>{});
    });
    ExecutionHelper::runGuarded([&] {
        store(publicAccounts_, keyword,
              sources_.publicAccounts
                  ? shareAll<PublicAccountManager::ZuBMSmartPublicAccount>(
                        sources_.publicAccounts(keyword))
                  : std::vector<SmartPublicAccountPtr>{});
    });
    // Both threads must have stored their lists before main() sends the answer. They also use this
    // call's keyword by reference, so they may not outlive it; the jthread destructors join too if
    // this point is not reached.
    friendsSearch.join();
    membersSearch.join();
}

void SearchContext::searchStaffWithKeyword(const std::string& keyword) {
    if (!sources_.staff) {
        // Replaces the list of an earlier keyword with an empty one. No answer is sent from here,
        // as the job's own completion follows.
        store(staffReply_, keyword, {});
        return;
    }
    // The callback holds the context weakly, so a pending request doesn't keep it alive, and
    // copies the keyword, because the caller's string may be gone when the reply comes.
    std::weak_ptr<SearchContext> weak = weak_from_this();
    sources_.staff(keyword, [weak, keyword](SearchSources::StaffList staffs) {
        ExecutionHelper::runGuarded([&] {
            auto self = weak.lock();
            // An early exit for outdated replies. store() checks again under its lock, since a new
            // search can start between the two.
            if (!self || self->currentKeyword() != keyword) {
                return;
            }
            staffs.erase(std::remove(staffs.begin(), staffs.end(), nullptr), staffs.end());
            self->store(self->staffReply_, keyword, std::move(staffs));
            // Sends a further answer that adds the staff to the lists stored so far. If the local
            // searches are still running, their lists are missing here and follow with the job's
            // completion.
            self->notifyAllSearchResult(keyword);
        });
    });
}

void SearchContext::searchCloudWithKeyword(const std::string& keyword) {
    if (!sources_.cloud) {
        return;
    }
    std::weak_ptr<SearchContext> weak = weak_from_this();
    sources_.cloud(keyword, [weak, keyword](std::shared_ptr<const nlohmann::json> reply,
                                            bool failed) {
        ExecutionHelper::runGuarded([&] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // The failed flag matters only without a reply; when a reply is present it is used
            // whatever the flag says.
            if (!reply && failed) {
                // The search failed: the answer says so where the cloud chats would stand.
                if (self->currentKeyword() != keyword) {
                    return;
                }
                // This entry has no character, so whoever shows the list must look at the failed
                // flag before using character().
                auto entry = std::make_shared<ZuBMSmartData>();
                entry->failed = true;
                self->store(self->cloud_, keyword, std::vector<SmartDataPtr>{std::move(entry)});
                self->notifyAllSearchResult(keyword);
                return;
            }
            if (!reply) {
                // No answer at all (not signed in): this keyword has no cloud chats, and
                // nothing is delivered for it.
                self->store(self->cloud_, keyword, {});
                // Needs no keyword check of its own, because store() discards the list for an
                // outdated keyword.
                return;
            }
            if (self->currentKeyword() != keyword) {
                return;
            }
            self->store(self->cloud_, keyword, self->cloudChats(*reply));
            self->notifyAllSearchResult(keyword);
        });
    });
}

namespace {
// A number of the reply, written as a number or as decimal text; 0 for anything else.
int64_t numberOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return 0;
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    // A fraction is cut off towards zero, so 3.7 counts as 3.
    if (it->is_number()) {
        return static_cast<int64_t>(it->get<double>());
    }
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number that fits: "12" gives 12, while "12a", " 12", "+12" and
        // a value too large for 64 bits give 0.
        return error == std::errc() && end == text.data() + text.size() ? value : 0;
    }
    return 0;
}
}  // namespace

// Turns the reply into cloud chat entries in the order received, leaving out those whose character
// can't be found in the caches. A reply that is no object, or has no msgArray list, yields no
// chats.
std::vector<SmartDataPtr> SearchContext::cloudChats(const nlohmann::json& reply) const {
    std::vector<SmartDataPtr> chats;
    const int64_t total = numberOf(reply, "total");
    auto array = reply.is_object() ? reply.find("msgArray") : reply.end();
    if (reply.is_object() && array != reply.end() && array->is_array()) {
        for (const auto& entry : *array) {
            // Only chats that were kept count towards the limit, so entries without a cached
            // character don't use up a place.
            if (chats.size() >= kMaxCloudChats) {
                break;
            }
            auto data = std::make_shared<ZuBMSmartData>();
            data->chatType = static_cast<int32_t>(numberOf(entry, "chatType"));
            data->count = numberOf(entry, "count");
            const int64_t id = numberOf(entry, "chatId");
            // The chat type selects the cache: 2 for persons, 3 for groups, 4 for topics. Other
            // types, and caches without a lookup function, leave the character null, and the entry
            // is dropped below.
            switch (data->chatType) {
                case 2:
                    if (sources_.cachedPerson) data->character = sources_.cachedPerson(id);
                    break;
                case 3:
                    if (sources_.cachedGroup) data->character = sources_.cachedGroup(id);
                    break;
                case 4:
                    if (sources_.cachedTopic) data->character = sources_.cachedTopic(id);
                    break;
                default: break;
            }
            if (data->character) {
                chats.push_back(std::move(data));
            }
        }
    }
    // Appends a blank entry, with neither character nor failed flag set here, when the reply
    // reports more chats than the limit. With a limit of 3, a total of 3 adds nothing and 4 adds
    // the entry. It rests on the reported total, not on the chats kept, and can make the list one
    // longer than the limit.
    if (total >= static_cast<int64_t>(kMaxCloudChats) + 1) {
        chats.push_back(std::make_shared<const ZuBMSmartData>());
    }
    return chats;
}

// Tells whether a friend hit with the staff member's uid is already listed; hits without a person
// are passed over.
bool SearchContext::isStaff(const ZuBMStaff& staff, const std::vector<SmartFriendPtr>& friendHits) {
    const int64_t uid = staff.uid();
    return std::any_of(friendHits.begin(), friendHits.end(), [uid](const SmartFriendPtr& hit) {
        return hit && hit->person && hit->person->uid() == uid;
    });
}

// Sorts staff replies so that a friend appears among the friends and not a second time as staff.
// With friend hit 5, replies 5, 7, 7 and 9, and 7 known to friendById, the friends become 5 and 7
// and the staff only 9.
SearchContext::StaffSplit SearchContext::filterStaff(
    const SearchSources::StaffList& staffs, const std::vector<SmartFriendPtr>& friendHits) const {
    StaffSplit split;
    split.friends = friendHits;
    for (const auto& staff : staffs) {
        // Tests the growing list, not friendHits, so a repeated record of a friend added in this
        // loop is dropped as well.
        if (!staff || isStaff(*staff, split.friends)) {
            continue;
        }
        const int64_t uid = staff->uid();
        // A uid of 0 is never looked up, so such a record can't be turned into a friend here.
        auto friendPerson = uid != 0 && sources_.friendById ? sources_.friendById(uid) : nullptr;
        if (friendPerson) {
            auto hit = std::make_shared<ZuBMSmartFriend>();
            hit->person = std::move(friendPerson);
            split.friends.push_back(std::move(hit));
        } else {
            split.staffs.push_back(std::make_shared<const ZuBMSmartStaff>(ZuBMSmartStaff{staff}));
        }
    }
    return split;
}

// Puts the name matches first and adds member matches for topics not yet listed. With A and B by
// name and B, C and C by member, the result is A, B, C, and B keeps its name hit.
std::vector<SmartTopicPtr> SearchContext::mergeTopics(const std::vector<SmartTopicPtr>& byName,
                                                      const std::vector<SmartTopicPtr>& byMember) {
    std::vector<SmartTopicPtr> merged;
    merged.reserve(byName.size() + byMember.size());
    // Topics are compared by object, not by uid, so two objects for the same topic would both be
    // listed.
    std::unordered_set<const ZuBMTopic*> listed;  // the topics merged so far
    for (const auto& hit : byName) {
        if (hit) {
            merged.push_back(hit);
            listed.insert(hit->topic.get());
        }
    }
    for (const auto& hit : byMember) {
        if (hit && listed.insert(hit->topic.get()).second) {
            merged.push_back(hit);
        }
    }
    return merged;
}

// Copies the slots under the lock, then merges and delivers without it. That lets the friendById
// lookup and the delegate call back into this context, for example to start a new search.
void SearchContext::notifyAllSearchResult(const std::string& keyword) {
    std::shared_ptr<ISearchContextDelegate> delegate;
    std::vector<SmartFriendPtr> friends;
    std::vector<SmartTopicPtr> byName;
    std::vector<SmartTopicPtr> byMember;
    SearchSources::StaffList staffReply;
    auto result = std::make_shared<SearchResult>();
    {
        std::lock_guard lock(mutex_);
        // The strong pointer keeps the delegate alive through the call at the end; with no
        // delegate there is nothing to build.
        delegate = delegate_.lock();
        if (!delegate) {
            return;
        }
        // Only lists computed for this keyword.
        auto take = [&keyword](const auto& slot, auto& out) {
            // Copies and does not move, because a later staff or cloud reply for the same keyword
            // gathers these lists again. A slot with another keyword leaves its list empty.
            if (slot.keyword == keyword) out = slot.list;
        };
        take(friends_, friends);
        take(groups_, result->groups);
        take(topicsByName_, byName);
        take(topicsByMember_, byMember);
        take(staffReply_, staffReply);
        take(publicAccounts_, result->publicAccounts);
        take(cloud_, result->cloudmessage);
    }
    // Done anew for each answer, since the friends and the staff reply may arrive in either order.
    StaffSplit split = filterStaff(staffReply, friends);
    result->friends = std::move(split.friends);
    result->staffs = std::move(split.staffs);
    result->topics = mergeTopics(byName, byMember);
    // Runs on the calling thread, which is the job's or that of a staff or cloud reply, so the
    // delegate can't count on a particular one.
    delegate->showSearchResult(result, keyword);
}

// --- the core's sources -----------------------------------------------------------------------

}  // namespace quenda::app
