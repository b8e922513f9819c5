/*
 * Gives the notify box tests a service they fill and read by hand. A test sets the public fields
 * and adds rows, the code under test calls the overrides, and the test reads back copies of the
 * rows, name batches and answers. These three lists share one mutex, since answers may be taken on
 * other threads; the public maps and flags are written without it, so set them while no background
 * work is running. Box and status events fired by a test pass through two ports and a relay. Free
 * functions build persons, groups and rows, and click a link in a text view.
 */
#pragma once

// The session's box service over data in memory: cached persons and groups, a box store with
// the store's order and hiding rules, and the answers recorded as the server would take them
// (a code set per answer makes it fail with the server's code, as the core's managers do).

#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <any>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/kernel/CoreEventRelay.h"
#include "app/services/NotifyBoxService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMSysMessage.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/events/EventPort.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/MainQueue.h"

namespace quenda::app::test {

// Relation 0 is a person who is not a friend and 2 a friend, as the converter tests use them. The
// person counts as cached once the test puts it into the service's persons.
inline std::shared_ptr<ZuBMPerson> makePerson(int64_t uid, const std::string& name,
                                              int32_t relation = 0, int32_t autoValidate = 0) {
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(uid);
    person->setNickName(name);
    person->setRelation(relation);
    person->setAuto_validate(autoValidate);
    return person;
}

inline std::shared_ptr<ZuBMGroup> makeGroup(int64_t uid, const std::string& name) {
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(uid);
    group->setGroupName(name);
    return group;
}

// Lookups are answered from the maps at once, and answers are recorded before a set failure is
// reported. The friend calls report it by throwing, the group calls by returning an error.
class MemoryNotifyBoxService : public INotifyBoxService {
  public:
    // One answer as it was taken. Joins and transfers leave uid at 0 and carry the notice's
    // parameters instead; team is filled for "add" alone, and an "add" counts as agreed.
    struct Answer {
        std::string kind;  // "ack", "add", "join", "transfer"
        int64_t uid = 0;
        bool agree = false;
        int64_t team = 0;
        nlohmann::json param;
    };

    // owner_ has its initializer at its declaration, so it exists when the ports are created with
    // it here.
    MemoryNotifyBoxService() {
        boxPort_ = EventPort::create(owner_);
        statusPort_ = EventPort::create(owner_);
        // The ports stand for the core's: their events reach the box through the session's hub.
        relay_.relay<NotifyBoxChanged>(boxPort_);
        relay_.relay<PresenceChanged>(statusPort_);
    }

    // --- what the test sets
    bool login = true;
    bool online = true;
    int64_t me = 10001;
    // The converter tests use 3 to get a friend request with two choices and 0 for the usual
    // three.
    int64_t level = 0;
    // The cache: an id missing here is unknown to the cached lookups, even when serverPersons
    // holds it.
    std::map<int64_t, std::shared_ptr<ZuBMPerson>> persons;
    std::map<int64_t, std::shared_ptr<ZuBMPerson>> serverPersons;  // fetched in a batch
    std::map<int64_t, std::shared_ptr<ZuBMGroup>> groups;
    std::set<int64_t> myGroups;
    // Failing answers: kind -> server code.
    std::map<std::string, int64_t> failWith;
    // What addPerson answers.
    int32_t addStatus = 0;

    // --- what the test reads
    std::vector<Answer> answers() const {
        // A copy is returned, so the reader holds no reference into a vector that another thread
        // may still extend.
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::vector<std::vector<int64_t>> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    std::vector<BoxMessageRow> rows() const {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    std::optional<BoxMessageRow> row(const std::string& uuid) const {
        // When rows share a uuid the first one stored is returned, whereas a status update changes
        // every row with that uuid.
        std::lock_guard lock(mutex_);
        for (const auto& r : rows_)
            if (r.uuid == uuid)
                return r;
        return std::nullopt;
    }
    void addRow(BoxMessageRow row) {
        // Takes the lock itself, so it must not be called with mutex_ already held; a std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard lock(mutex_);
        rows_.push_back(std::move(row));
    }
    // Waits (running the GUI loop) until `n` answers were taken.
    bool waitForAnswers(size_t n, int ms = 5000) {
        // False means the time ran out. An answer counts once it is recorded, before the caller
        // sees its result, so whatever follows from that result needs another wait.
        return QTest::qWaitFor([&] { return answers().size() >= n; }, ms);
    }
    // The core's events, fired as the managers fire them.
    void fireStatus(uint32_t newStatus) {
        EventPort::fireEvent(statusPort_, owner_, Dictionary{{"newStatus", newStatus}});
    }
    // The status as the core may have stored it (any integer type).
    void fireStatusAs(const std::any& newStatus) {
        EventPort::fireEvent(statusPort_, owner_, Dictionary{{"newStatus", newStatus}});
    }
    void fireBoxChange(const std::any& data) { EventPort::fireEvent(boxPort_, owner_, data); }

    // --- the service
    std::shared_ptr<ZuBMConversation> box(ZUBMChatType) override { return nullptr; }
    // Reports success within the call and changes no row.
    void markRead(ZUBMChatType, Completion<void> done) override { done.succeed(); }
    bool isLogin() override { return login; }
    bool isOnLine() override { return online; }
    int64_t currentUserId() override { return me; }
    int64_t friendlyLevel() override { return level; }
    std::shared_ptr<ZuBMPerson> cachedPerson(UserId uid) override {
        auto it = persons.find(uid.value());
        return it == persons.end() ? nullptr : it->second;
    }
    std::shared_ptr<ZuBMPerson> personForDisplay(UserId uid) override {
        // Returns a person even for an unknown id: a new one with just the uid set, which is not
        // added to the cache.
        if (auto p = cachedPerson(uid))
            return p;
        auto p = std::make_shared<ZuBMPerson>();
        p->setUid(uid.value());
        return p;
    }
    std::shared_ptr<ZuBMGroup> cachedGroup(GroupId id) override {
        auto it = groups.find(id.value());
        return it == groups.end() ? nullptr : it->second;
    }
    std::shared_ptr<ZuBMGroup> groupForDisplay(GroupId id) override {
        if (auto g = cachedGroup(id))
            return g;
        auto g = std::make_shared<ZuBMGroup>();
        g->setUid(id.value());
        return g;
    }
    bool isMyGroup(GroupId id) override { return myGroups.count(id.value()) > 0; }
    // Cached names come first, and the ids left over are looked up together in serverPersons. For
    // 1, 2 and 3 with 1 cached and 2 on the server, one batch {2, 3} is recorded and the result
    // has names for 1 and 2.
    std::map<UserId, std::string> personNames(const std::vector<UserId>& ids) override {
        std::map<UserId, std::string> names;
        std::vector<int64_t> missing;
        for (const UserId id : ids) {
            // A cached person without a display name gets an empty entry and is not asked for
            // again.
            if (auto p = cachedPerson(id))
                names[id] = p->displayName().value_or("");
            else
                missing.push_back(id.value());
        }
        // No batch is recorded when the cache knew everyone. What is found is not put into the
        // cache, so asking again records another batch.
        if (!missing.empty()) {
            std::lock_guard lock(mutex_);
            batches_.push_back(missing);
            for (int64_t id : missing)
                if (auto it = serverPersons.find(id); it != serverPersons.end())
                    names[UserId(id)] = it->second->displayName().value_or("");
        }
        return names;
    }
    std::shared_ptr<ZuBMPerson> fetchPerson(UserId uid) override { return personForDisplay(uid); }
    // An unknown group gives null here, while fetchPerson makes a bare person for an unknown id.
    std::shared_ptr<ZuBMGroup> fetchGroup(GroupId id) override { return cachedGroup(id); }
    std::vector<BoxMessageRow> queryBoxMessages(ZUBMChatType box) override {
        std::lock_guard lock(mutex_);
        std::vector<BoxMessageRow> out;
        // Rows with status 500, the ignored ones, stay in the store but are left out of the box.
        for (const auto& r : rows_)
            if (r.chatType == static_cast<uint32_t>(box) && r.boxStatus != 500)
                out.push_back(r);
        // Newest first. Rows with equal times keep the order they were added in, which matters
        // because boxRow gives the same time by default; a row without a time is sorted as a
        // default Date.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.sendTime.value_or(Date{}).timeIntervalSince1970 >
                   b.sendTime.value_or(Date{}).timeIntervalSince1970;
        });
        return out;
    }
    Result<void> saveBoxMessage(const ZuBMSysMessage& m) override {
        BoxMessageRow r;
        r.uuid = m.uuid();
        r.chatType = static_cast<uint32_t>(m.chatType());
        r.sendTime = m.sendTime();
        // The row's addresseeUid is filled from the message's addresser, or 0 when there is none.
        r.addresseeUid = m.addresser() ? m.addresser()->uid() : 0;
        auto content = m.contentSys();
        // A message without content is still stored, with comment, parameters and type left at the
        // row's defaults.
        if (content) {
            r.comment = content->comment;
            r.paramDict = content->param();
            r.sysType = static_cast<uint32_t>(content->sysType);
        }
        r.boxStatus = m.boxStatus();
        // The lock is taken inside addRow, so none is held here.
        addRow(std::move(r));
        return ok();
    }
    // An unknown uuid changes nothing and still returns ok, so a test has to look at the row
    // itself.
    Result<void> updateMessageStatus(const std::string& uuid, int32_t status) override {
        std::lock_guard lock(mutex_);
        for (auto& r : rows_)
            if (r.uuid == uuid)
                r.boxStatus = status;
        return ok();
    }
    Result<void> deleteBoxMessages(ZUBMChatType box) override {
        std::lock_guard lock(mutex_);
        // There is no check of the status, so ignored rows of the box are removed as well.
        std::erase_if(rows_, [&](const auto& r) { return r.chatType == static_cast<uint32_t>(box); });
        return ok();
    }
    // Can fail in two ways: a code set for "add" throws, otherwise addStatus is returned, and some
    // of its values mean that the person was not added.
    int32_t addPerson(UserId uid, const std::string&, TeamId teamId) override {
        take({"add", uid.value(), true, teamId.value(), {}});
        return addStatus;
    }
    // With no return value, throwing is the one way this call can report a refusal.
    void friendAddAck(UserId uid, bool agree, const std::string&) override {
        take({"ack", uid.value(), agree, 0, {}});
    }
    // The optional text is not recorded, so a test cannot check it through answers().
    Result<void> replyGroupAddition(const nlohmann::json& param, bool agree,
                                    const std::optional<std::string>&) override {
        return refusalOf(record({"join", 0, agree, 0, param}));
    }
    Result<void> replyGroupTransfer(const nlohmann::json& param, bool agree) override {
        return refusalOf(record({"transfer", 0, agree, 0, param}));
    }
    std::shared_ptr<IEventSource> onBoxNotifyChange() override { return boxPort_; }
    std::shared_ptr<IEventSource> onStatusChange() override { return statusPort_; }

  private:
    // Keeps the answer; the code the server refuses it with, 0 for none.
    int64_t record(const Answer& answer) {
        // The answer is stored before the code is looked up, so refused answers count in answers()
        // and waitForAnswers() too.
        std::lock_guard lock(mutex_);
        answers_.push_back(answer);
        auto it = failWith.find(answer.kind);
        return it != failWith.end() ? it->second : 0;
    }
    static Result<void> refusalOf(int64_t code) {
        if (code != 0)
            return makeError("server", code, "refused");
        return ok();
    }
    void take(const Answer& answer) {
        // The lock is released when record() returns, so the exception is thrown without holding
        // it.
        const int64_t code = record(answer);
        if (code != 0)
            throw ExceptionHelper::exceptionWithError(makeError("server", code, "refused"),
                                                      std::string("ServerOperationException"));
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<std::vector<int64_t>> batches_;
    std::vector<BoxMessageRow> rows_;
    // The ports are created with this object and each event is fired with it; its value 0 is not
    // read.
    std::shared_ptr<int> owner_ = std::make_shared<int>(0);
    std::shared_ptr<EventPort> boxPort_;
    std::shared_ptr<EventPort> statusPort_;
    // Declared after the ports, so it is destroyed before them.
    CoreEventRelay relay_;
};

// Clicks, with the mouse where the view shows it, the link of a sentence whose text is `label`;
// false when the view shows no such link.
inline bool clickLink(QTextBrowser* view, const QString& label) {
    // Walks the document block by block and, inside a block, over runs of equally formatted text.
    // The label must equal the whole text of a run that is a link, and the first such run is
    // clicked.
    QTextDocument* document = view->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() || fragment.text() != label)
                continue;
            QTextCursor cursor(document);
            // Aims at the middle of the link, away from its edges: a link at position 10 with 4
            // characters is clicked at 12.
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            // cursorRect is in viewport coordinates, so the click goes to the viewport and not to
            // the view.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(cursor).center());
            return true;
        }
    }
    return false;
}

inline BoxMessageRow boxRow(const std::string& uuid, uint32_t sysType, int64_t from,
                            nlohmann::json param = nlohmann::json::object(), int32_t status = 0,
                            std::optional<std::string> comment = std::nullopt,
                            double time = 1700000000) {
    BoxMessageRow r;
    r.uuid = uuid;
    r.sysType = sysType;
    // Types below 200 are friend notices and go to chat type 6, the group notices from 200 up to
    // 5. queryBoxMessages filters by this value, so 100 and 200 end up in different boxes.
    r.chatType = sysType < 200 ? 6 : 5;
    r.addresseeUid = from;
    r.paramDict = std::move(param);
    r.boxStatus = status;
    r.comment = std::move(comment);
    r.sendTime = Date{time};
    return r;
}

}  // namespace quenda::app::test
