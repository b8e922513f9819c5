// The notify box and the chat-list summaries against their floors, offscreen, in one run:
// 1. a group box of 1 000 mixed messages kept in a real encrypted store, from `updateType` to
//    the painted table, against a QListView over a QStandardItemModel of the same sentences;
// 2. the summaries of 10 000 mixed messages, against appending the texts of their contents.
// Prints both times, the ratios and the goals (at most 3 times and under 200 ms; at most 5
// times), which are read by hand.
#include <QApplication>
#include <QListView>
#include <QStandardItemModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/BenchClock.h"
#include "app/notifybox/NotifyBoxMessageConverter.h"
#include "app/notifybox/NotifyBoxViewController.h"
#include "app/notifybox/ZuMessageHandleInChatList.h"
#include "app/toolkit/AppStrings.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/store/BoxDAO.h"
#include "model/store/BoxMessageRow.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/ui/MainLoop.h"
#include "tests/app/notifybox/NotifyBoxFixture.h"

using namespace quenda;
using namespace quenda::app;
using quenda::bench::Clock;
using quenda::bench::median;
using quenda::bench::msSince;

namespace {

constexpr int kBoxRows = 1000;
constexpr int kMessages = 10000;
// Both figures of a bench are medians over this many runs. A run times the real code and then its
// floor, so a slow spell of the machine tends to touch both.
constexpr int kRuns = 15;
constexpr int64_t kMe = 10001;
// First of ten group ids, 300001 to 300010. mixedRow spreads its rows over them and benchBox
// registers the same ten, so the two ranges have to change together.
constexpr int64_t kGroup = 300001;

// Stands in for the session's services while the store is in use: a fixed user and login, with
// statistics and resource deletion dropped.
class SignedInAsMe : public IStoreServices {
  public:
    int64_t currentUserId() const override { return kMe; }
    std::string loginId() const override { return "demo"; }
    void sendStatisticData(const std::string&, const std::string&) override {}
    void deleteLocalResource(ChatKey, const ZuBMDAOMessage&) override {}
};

// The box's caches in memory, its rows read from the encrypted store as the session's service
// reads them.
class StoredBoxService : public test::MemoryNotifyBoxService {
  public:
    explicit StoredBoxService(std::shared_ptr<ZuBMDbPorch> porch) : porch_(std::move(porch)) {}
    // Keeps nothing between calls: each one builds a DAO on the shared porch and queries again, so
    // reading the rows is part of what a caller pays for.
    std::vector<BoxMessageRow> queryBoxMessages(ZUBMChatType box) override {
        return BoxDAO(*porch_).queryBoxMessageChatType(box);
    }

  private:
    std::shared_ptr<ZuBMDbPorch> porch_;
};

// Join requests, answers, member, manager, transfer and disband notices, in every status.
BoxMessageRow mixedRow(int i) {
    // The row number alone picks everything, so each start of the program stores the same rows.
    // Row 12, for example, has type 201 (12 % 11 = 1), person 20012, group 300003 named "Group 2",
    // and, as 12 divides by 4, the signed-in user as applicant, with agreeValue true.
    static const uint32_t types[] = {200, 201, 210, 220, 221, 225, 226, 230, 231, 232, 240};
    const uint32_t type = types[i % std::size(types)];
    const int64_t person = 20000 + i % 50;
    nlohmann::json p = {{"groupId", kGroup + i % 10}, {"groupName", "Group " + std::to_string(i % 10)}};
    switch (type) {
        case 200: p["applicantId"] = person; p["applicantDisplayName"] = "Applicant"; break;
        case 201: p["applicantId"] = i % 4 ? person : kMe; p["agreeValue"] = i % 2 == 0; break;
        case 210: p["memberId"] = person; break;
        // The braces make a JSON array holding one id, not a bare number.
        case 220: case 221: p["managerIdList"] = {person}; break;
        case 225: case 226: p["memberIdList"] = {person, person + 1, kMe}; break;
        case 230: p["ownerId"] = person; break;
        case 231: p["acceptorId"] = person; p["agreeValue"] = i % 2 == 0; break;
        case 232: p["newOwnerId"] = person; break;
        default: p["ownerId"] = person; break;
    }
    // A list of string-first pairs becomes a JSON object, here with one key: the person's id as
    // text. The name differs from the "Person n" that benchBox gives the service, so a sentence
    // tells which source its name came from.
    p["nameDict"] = {{std::to_string(person), "Stored " + std::to_string(person)}};
    // Only types 200 and 230 get a varying fifth argument. As 11 and 5 share no factor, each of
    // the two types runs through 0 to 4: rows 0, 11, 22, 33 and 44 are all type 200 and give 0, 1,
    // 2, 3 and 4. Ids are unique, and the last argument grows by one per row.
    BoxMessageRow r = test::boxRow("row-" + std::to_string(i), type, 101, p,
                                   type == 200 || type == 230 ? i % 5 : 0,
                                   type == 200 ? std::optional<std::string>("let me in, " + std::to_string(i))
                                               : std::nullopt,
                                   1700000000.0 + i);
    r.chatType = 5;
    return r;
}

// Fills a fresh store, turns its rows into sentences once for the floor, then times the box and
// the plain list in turn. Environment and services are set before the updater is made, and are
// undone only after the inner block has let go of the store.
void benchBox() {
    std::string root = (std::filesystem::temp_directory_path() / "quenda-bench-XXXXXX").string();
    // mkdtemp writes the made name over the X's in place, so root holds the real path from here
    // on.
    if (mkdtemp(root.data()) == nullptr)
        std::abort();
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_CACHE_HOME", root.c_str(), 1);
    StoreServices::install(std::make_shared<SignedInAsMe>());
    {
        KRDatabaseUpdater updater(kMe);
        auto porch = std::make_shared<ZuBMDbPorch>(updater.databasePool());
        // A row that was not saved would shrink both workloads unnoticed, so the first refusal
        // ends the program.
        for (int i = 0; i < kBoxRows; ++i)
            if (!BoxDAO(*porch).saveBoxMessage(mixedRow(i)).ok()) {
                std::printf("the store took no box message\n");
                std::exit(1);
            }
        auto service = std::make_shared<StoredBoxService>(porch);
        // The same fifty ids, 20000 to 20049, that mixedRow uses for its main person.
        for (int i = 0; i < 50; ++i)
            service->persons[20000 + i] = test::makePerson(20000 + i, "Person " + std::to_string(i));
        for (int g = 0; g < 10; ++g) {
            service->groups[kGroup + g] = test::makeGroup(kGroup + g, "Group " + std::to_string(g));
            service->myGroups.insert(kGroup + g);
        }
        auto actions = std::make_shared<NotifyBoxActions>();
        const NotifyBoxContext context{service, actions};

        // The floor shows the same sentences the box shows.
        QStringList sentences;
        auto converter = std::make_shared<NotifyBoxMessageConverter>(context);
        // Rows the converter gives no cell for are left out, so there may be fewer sentences than
        // stored rows. This count is what the box is checked against and what is printed.
        for (const auto& row : service->queryBoxMessages(ZUBMChatType::GroupNotifyBox))
            if (auto cell = converter->messageToCellData(row))
                sentences << cell->linkText;

        std::vector<double> ours;
        std::vector<double> floor;
        for (int run = 0; run < kRuns; ++run) {
            {
                // A new box for each run, shown and settled before the clock starts, so neither
                // the first showing nor rows left from an earlier run enter the figure.
                NotifyBoxViewController box(context);
                box.resize(520, 640);
                box.show();
                QApplication::processEvents();
                const auto start = Clock::now();
                box.updateType(ZUBMChatType::GroupNotifyBox);
                box.repaint();
                // Work that was put off to the event loop runs here, still inside the measured
                // time.
                QApplication::processEvents();
                ours.push_back(msSince(start));
                // Checked after the time is taken, so it costs the figure nothing. Unequal counts
                // would mean that box and floor did different work.
                if (run == 0 && box.dataSource()->data().size() != static_cast<size_t>(sentences.size())) {
                    std::printf("the box showed %zu rows of %lld\n", box.dataSource()->data().size(),
                                static_cast<long long>(sentences.size()));
                    std::exit(1);
                }
            }
            {
                QListView list;
                list.resize(520, 640);
                QStandardItemModel model;
                list.setModel(&model);
                list.show();
                QApplication::processEvents();
                const auto start = Clock::now();
                // The view is already attached and visible, so it hears of each row as it is
                // added. The model takes ownership of the items.
                for (const QString& s : sentences)
                    model.appendRow(new QStandardItem(s));
                list.repaint();
                QApplication::processEvents();
                floor.push_back(msSince(start));
            }
        }
        const double a = median(ours);
        const double b = median(floor);
        std::printf("group box, %lld stored messages: updateType to painted table %.2f ms (median of %d)\n",
                    static_cast<long long>(sentences.size()), a, kRuns);
        std::printf("floor, QListView over QStandardItemModel of the same sentences: %.2f ms\n", b);
        std::printf("ratio ours / floor: %.2f (goal: at most 3, and under 200 ms)\n", a / b);
    }
    // The updater and the porch of the block above are gone by now, so the services can be
    // withdrawn and the directory deleted.
    StoreServices::install(nullptr);
    std::filesystem::remove_all(root);
}

// Ten shapes chosen by the last digit of i, so 10000 messages hold 1000 of each.
ZuBMMessagePtr mixedMessage(int i) {
    std::vector<ZuBMMessageContentPtr> contents;
    auto text = [](std::string t) {
        auto c = std::make_shared<ZuBMMessageContentText>();
        c->text = std::move(t);
        return c;
    };
    switch (i % 10) {
        case 0: contents = {text("hello number " + std::to_string(i))}; break;
        case 1: contents = {text("look"), std::make_shared<ZuBMMessageContentPicture>()}; break;
        case 2: {
            auto face = std::make_shared<ZuBMMessageContentFace>();
            // Ids run through 2, 0, 1 for i = 2, 12, 22. The faceName source in benchSummaries
            // knows only "1", so both the found and the not-found case are timed.
            face->nodeID = std::to_string(i % 3);
            face->name = "wink";
            contents = {face, text(" ok")};
            break;
        }
        case 3: {
            auto at = std::make_shared<ZuBMMessageContentGroupAt>();
            at->imid = 20000 + i % 50;
            at->username = "@someone";
            contents = {at, text(" please read")};
            break;
        }
        case 4: {
            auto reply = std::make_shared<ZuBMMessageContentReply>();
            reply->type = 1;
            reply->nodeID = "Ann";
            reply->content = "the earlier words";
            contents = {reply, text("yes")};
            break;
        }
        case 5: {
            auto share = std::make_shared<ZuBMMessageContentShareMsg>();
            share->title = "An article " + std::to_string(i);
            contents = {share};
            break;
        }
        case 6: {
            auto card = std::make_shared<ZuBMMessageContentNameCardMsg>();
            card->cardtype = 1;
            card->id = 20000 + i % 50;
            card->digest = "digest";
            contents = {card};
            break;
        }
        case 7: {
            auto cloud = std::make_shared<ZuBMMessageContentCloud>();
            cloud->name = "report";
            cloud->type = ".pdf";
            cloud->status = 4;
            contents = {cloud};
            break;
        }
        case 8: contents = {std::make_shared<ZuBMMessageContentVoice>()}; break;
        default: contents = {text("a longer line of text that goes on for a while, " + std::to_string(i))};
    }
    auto message = std::make_shared<ZuBMMessage>();
    message->setContents(contents);
    return message;
}

// Builds the messages once, outside the clock, and lets both loops read the same objects.
void benchSummaries() {
    ZuMessageHandleInChatList::Sources sources;
    // These sources answer from fixed strings without any store or cache, so the time measured is
    // that of the summary code and not of name lookups.
    sources.faceName = [](const std::string& id) -> std::optional<std::string> {
        if (id == "1")
            return std::string("[smile]");
        return std::nullopt;
    };
    sources.cachedPersonName = [](int64_t uid) -> std::optional<std::string> {
        return "Person " + std::to_string(uid);
    };
    sources.groupPersonName = [](int64_t uid, int64_t) -> std::optional<std::string> {
        return "Member " + std::to_string(uid);
    };
    sources.staffName = [](int64_t uid) -> std::optional<std::string> {
        return "Staff " + std::to_string(uid);
    };
    sources.currentUserId = [] { return kMe; };
    sources.currentUserName = [] { return std::string("demo"); };
    sources.cloudFileLine = [](const std::string& name, int64_t status) {
        return "[file] " + name + " " + std::to_string(status);
    };
    const ZuMessageHandleInChatList summary(sources);
    std::vector<ZuBMMessagePtr> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.push_back(mixedMessage(i));

    std::vector<double> ours;
    std::vector<double> floor;
    // Adds up the lengths of all the strings made. Its last digit is printed at the end, which
    // keeps the compiler from dropping the loops as unused work.
    size_t sink = 0;
    for (int run = 0; run < kRuns; ++run) {
        {
            const auto start = Clock::now();
            // A message without a summary adds nothing to the sum but is still timed.
            for (const auto& m : messages)
                sink += summary.messageStringFromMessageContents(m).value_or(std::string()).size();
            ours.push_back(msSince(start));
        }
        {
            const auto start = Clock::now();
            for (const auto& m : messages) {
                // A new string per message, as the summary also yields one per message.
                std::string line;
                for (const auto& c : m->contents())
                    line += c->searchText();
                sink += line.size();
            }
            floor.push_back(msSince(start));
        }
    }
    const double a = median(ours);
    const double b = median(floor);
    std::printf("summaries of %d mixed messages: %.2f ms (median of %d)\n", kMessages, a, kRuns);
    std::printf("floor, appending the texts of their contents: %.2f ms\n", b);
    std::printf("ratio ours / floor: %.2f (goal: at most 5) [%zu]\n", a / b, sink % 10);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which loads the platform plugin in its constructor. With
    // this one no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The cards hop to the GUI thread through the main queue, pumped by Qt's loop.
    ui::installMainQueuePump();
    // Without the strings nothing is measured and the program returns 1.
    if (!installAppStrings(QStringLiteral("en"))) {
        std::printf("no string table\n");
        return 1;
    }
    benchBox();
    benchSummaries();
    // Taken out while the application object still exists, since that is destroyed only on return.
    ui::uninstallMainQueuePump();
    // A missed goal does not change the exit code, as the ratios are only printed.
    return 0;
}
