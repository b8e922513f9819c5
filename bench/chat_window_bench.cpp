// The chat window's everyday work against its floors (on Qt's offscreen platform):
//  - the recent-chat refresh of 110 conversations after one incoming message, through the chat
//    manager, its session and the chat list (rows drawn by the chat table adapter); floor: a bare
//    QListView whose model is reset with the same rows;
//  - a chat switch in the chat view over 20 chats of every kind (header laid out for the kind);
//    floor: the same header widgets refilled with the same texts.
// Ratios are printed after the report (floor time / our time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QStandardItemModel>
#include <QToolButton>

#include "app/chat/ChatClock.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/V2ChatViewController.h"
#include "app/toolkit/AppStrings.h"
#include "bench/BenchClock.h"
#include "bench/BenchRatio.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/messaging/ConversationManager.h"
#include "platform/foundation/MainQueue.h"
#include "runtime/base/Date.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatWindowStandIns.h"

namespace quenda::app {
namespace {

// Shared by the refresh benchmark, through World, and by its floor, so both sides handle the same
// number of rows.
constexpr int kConversations = 110;
constexpr int kChats = 20;

// Builds the i-th sample chat. The remainder of i by 5 picks the kind, so the 20 chats of the
// switch benchmark hold eight persons, four groups, four topics and four public accounts. The
// default case is reached by remainder 4 as long as i is not negative.
std::shared_ptr<ZuBMBaseCharacter> character(int i) {
    std::shared_ptr<ZuBMBaseCharacter> c;
    switch (i % 5) {
        case 0:
        case 1: {
            auto p = std::make_shared<ZuBMPerson>();
            p->setType(ZuBMCharacterType::Person);
            // Persons come with two relations: i = 0 gets 2 and i = 1 gets 0.
            p->setRelation(i % 5 == 0 ? 2 : 0);
            c = p;
            break;
        }
        case 2:
            c = std::make_shared<ZuBMGroup>();
            c->setType(ZuBMCharacterType::Group);
            break;
        case 3:
            c = std::make_shared<ZuBMTopic>();
            c->setType(ZuBMCharacterType::Topic);
            break;
        default: {
            auto a = std::make_shared<ZuBMPublicAccount>();
            a->setType(ZuBMCharacterType::PublicAccount);
            // Public accounts are i = 4, 9, 14, 19, which alternate between even and odd, so both
            // panel URL values occur among them.
            a->setPanelUrl(std::string(i % 2 ? "https://panel.invalid/" : ""));
            c = a;
        }
    }
    // The uid follows from i, so a benchmark can find a conversation again by its key without
    // keeping the character.
    c->setUid(100000 + i);
    c->setDisplayName("Chat " + std::to_string(i));
    return c;
}

// A chat manager attached to a room of 110 conversations. The members are initialised before the
// constructor body runs, so the room can be built over conversations there.
struct World {
    World() {
        core->room = quenda::app::test::roomOverConversations(conversations);
        manager->attach(core);
        for (int i = 0; i < kConversations; ++i) {
            auto c = conversations->openConversation(character(i));
            // Later conversations are newer: the times run from 1000 for i = 0 to 1109 for i =
            // 109.
            c->setSendTime(Date{1000.0 + i});
        }
    }
    // Detaches while all three members are still alive, since they are destroyed only after this
    // body.
    ~World() { manager->detach(); }
    std::shared_ptr<ConversationManager> conversations = std::make_shared<ConversationManager>();
    std::shared_ptr<ChatServices> core = std::make_shared<ChatServices>();
    std::shared_ptr<ChatManager> manager = ChatManager::create();
};

void BM_RecentChatRefresh110(benchmark::State& state) {
    World world;
    ChatWindowSlots factories;
    fillWithStandIns(factories);
    QWidget host;
    auto panel = factories.leftPanel(ChatSlotDeps{world.manager, nullptr, &host, nullptr});
    host.resize(280, 700);
    host.show();
    // Starts above 1109, the newest time World sets, and grows with each message, so the touched
    // chat is newer than all the others.
    double t = 5000;
    int next = 0;
    for (auto _ : state) {
        // One incoming message moves a chat to the top.
        world.conversations->conversationOf(ChatKey{ZUBMChatType::Person, 100000 + (next % 2)})
            ->setSendTime(Date{t++});
        // An odd step flips next % 2, so the messages alternate between uids 100000 and 100001 and
        // the newest chat changes on every pass. Both are persons, as the Person key in the lookup
        // requires.
        next += 5;
        world.manager->refreshRecentChat(nullptr, true);
    }
    benchmark::DoNotOptimize(standInChatListRows(*panel).size());
}
BENCHMARK(BM_RecentChatRefresh110)->Unit(benchmark::kMicrosecond);

void BM_RecentChatRefreshFloor(benchmark::State& state) {
    QStandardItemModel model;
    QListView view;
    view.setModel(&model);
    view.resize(280, 700);
    view.show();
    std::vector<QString> names, lines;
    for (int i = 0; i < kConversations; ++i) {
        names.push_back(QStringLiteral("Chat %1").arg(i));
        lines.push_back(QStringLiteral("last line %1").arg(i));
    }
    int first = 0;
    for (auto _ : state) {
        // Deletes the items of the previous pass, which the model owns.
        model.clear();
        for (int i = 0; i < kConversations; ++i) {
            // Rotates the rows by one each pass, so every row's text changes: with first = 1, row
            // 0 shows chat 1 and row 109 shows chat 0.
            const int at = (first + i) % kConversations;
            model.appendRow(new QStandardItem(names[at] + QLatin1Char('\n') + lines[at]));
        }
        first = (first + 1) % kConversations;
        // Handles the events the reset queued inside the timed loop, so that their cost counts
        // too.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RecentChatRefreshFloor)->Unit(benchmark::kMicrosecond);

void BM_ChatSwitch(benchmark::State& state) {
    World world;
    ChatWindowSlots factories;
    fillWithStandIns(factories);
    ChatSlotDeps deps{world.manager, nullptr, nullptr, nullptr};
    V2ChatViewController::Parts parts;
    parts.chatManager = world.manager;
    parts.page = factories.chatPage(deps);
    parts.compose = factories.compose(deps);
    parts.rightPanel = factories.rightPanel(deps);
    parts.actions = std::make_shared<NoChatWindowActions>();
    parts.clock = std::make_shared<ManualChatClock>();
    V2ChatViewController view(std::move(parts));
    view.resize(720, 600);
    view.show();
    // The contexts are built before the loop, so a timed switch does not include creating them.
    std::vector<ChatUIContextPtr> chats;
    for (int i = 0; i < kChats; ++i)
        chats.push_back(std::make_shared<ChatUIContext>(character(i)));
    int next = 0;
    // One time per switch, because a percentile cannot be had from the mean the library reports.
    std::vector<double> each;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        view.setContext(chats[next++ % kChats]);
        // Runs inside the measured span, so work that the switch posts as events counts towards
        // its time.
        QCoreApplication::processEvents();
        each.push_back(bench::msSince(start));
    }
    // Goal: p99 at most 8 ms.
    state.counters["p99_ms"] = bench::percentile(each, 0.99);
    benchmark::DoNotOptimize(view.headerButtons().size());
}
BENCHMARK(BM_ChatSwitch)->Unit(benchmark::kMicrosecond);

void BM_ChatSwitchFloor(benchmark::State& state) {
    QWidget header;
    auto* name = new QLabel(&header);
    auto* signature = new QLabel(&header);
    std::vector<QToolButton*> buttons;
    // The header owns the labels and buttons as their parent and deletes them when it goes out of
    // scope.
    for (int i = 0; i < 4; ++i) {
        buttons.push_back(new QToolButton(&header));
        buttons.back()->setFixedSize(24, 24);
    }
    header.resize(720, 64);
    header.show();
    int next = 0;
    for (auto _ : state) {
        const int i = next++ % kChats;
        name->setText(QStringLiteral("Chat %1").arg(i));
        // No layout manages the label, so it must be resized to its new text by hand.
        name->adjustSize();
        signature->setText(QStringLiteral("signature %1").arg(i));
        for (int b = 0; b < 4; ++b) {
            buttons[b]->move(b * 44, 0);
            // Shows one to four buttons depending on the chat: i = 0 shows one, i = 6 shows three,
            // i = 7 shows all four.
            buttons[b]->setVisible(b <= i % 4);
        }
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ChatSwitchFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quenda::app

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. It also
    // replaces a value already set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quenda::MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    quenda::app::installAppStrings(QStringLiteral("en"));
    // Each pair names our benchmark first and its floor second. The names must match the
    // registered functions, so rename them together.
    return quenda::bench::runWithRatios(argc, argv,
                                        {{"BM_RecentChatRefresh110", "BM_RecentChatRefreshFloor"},
                                         {"BM_ChatSwitch", "BM_ChatSwitchFloor"}});
}
