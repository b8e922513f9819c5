// Messages pushed into the open chat of the main chat window (on Qt's offscreen platform): 1,000
// messages told to the chat's observer from a core thread, as the message service tells them,
// until every one has reached the chat page's slot; floor: 1,000 posts to the main queue from a
// thread, each run on the main thread. Prints both times, their ratio (our time / the floor's;
// goal at most 1.5) and the longest wait between two arrivals on the main thread (goal: no stall
// over 50 ms). Each side's thread is running before its clock starts, and the core thread made
// its messages itself, as the message service does: neither the start of a thread nor the
// passing of messages made on another thread is timed. Usage: chat_push_bench [messages] [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/chat/ChatClock.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/services/ChatService.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/ConversationManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatWindowStandIns.h"

namespace quenda::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kFriend = 20002;

// The open chat: it keeps the window's observer so the benchmark can speak as the core.
class PushedChat : public IChat {
  public:
    PushedChat(std::shared_ptr<ZuBMBaseCharacter> character, std::weak_ptr<IChatObserver> observer)
        : character_(std::move(character)), observer_(std::move(observer)) {}
    std::shared_ptr<ZuBMBaseCharacter> character() const override { return character_; }
    void send(std::vector<ZuBMMessageContentPtr>, Completion<ChatPage> done) override {
        done(ChatPage{}, nullptr);
    }
    void sendParts(std::vector<ZuBMMessageContentPtr>, PartAnswer) override {}
    void sendTemp(std::vector<ZuBMMessageContentPtr>, SecurityVerification) override {}
    void historyPage(ZuBMMessagePtr, int64_t, Completion<ChatPage> done, int32_t) override {
        done(ChatPage{}, nullptr);
    }
    void resetSyncFlags() override {}
    void recall(const ZuBMMessagePtr&, Completion<void> done) override { done(nullptr); }
    void markRead(Completion<void> done) override { done(nullptr); }
    std::shared_ptr<IChatObserver> observer() const { return observer_.lock(); }

  private:
    std::shared_ptr<ZuBMBaseCharacter> character_;
    std::weak_ptr<IChatObserver> observer_;
};

class PushedChats : public IChatService {
  public:
    std::shared_ptr<IChat> openChat(std::shared_ptr<ZuBMBaseCharacter> character,
                                    std::weak_ptr<IChatObserver> observer) override {
        auto chat = std::make_shared<PushedChat>(std::move(character), std::move(observer));
        std::lock_guard lock(mutex_);
        last_ = chat;
        return chat;
    }
    std::shared_ptr<IChatObserver> observer() const {
        std::lock_guard lock(mutex_);
        auto chat = last_.lock();
        return chat ? chat->observer() : nullptr;
    }

  private:
    mutable std::mutex mutex_;
    std::weak_ptr<PushedChat> last_;
};

ZuBMMessagePtr incoming(const std::shared_ptr<ZuBMBaseCharacter>& from, int i) {
    auto message = std::make_shared<ZuBMMessage>();
    message->setChatType(ZUBMChatType::Person);
    message->setAddresser(from);
    message->setOpposite(from);
    const uint64_t base = (static_cast<uint64_t>(1'800'000'000'000) + static_cast<uint64_t>(i))
                          << 20;
    message->setS_basemsgid(base);
    message->setS_msgid2(1);
    message->setSendTime(Date{1'800'000'000.0 + i / 1000.0});
    auto text = std::make_shared<ZuBMMessageContentText>();
    text->text = "pushed line " + std::to_string(i);
    message->setContents({text});
    return message;
}

struct Figures {
    double ms = 0;
    double longestWaitMs = 0;
};

// A thread that makes what it needs first and then waits, running, for the word to go: the
// clock starts with the word, not with the thread.
class ReadyThread {
  public:
    ReadyThread(std::function<void()> prepare, std::function<void()> work)
        : thread_([this, prepare = std::move(prepare), work = std::move(work)] {
              prepare();
              ready_.store(true);
              while (!go_.load())
                  std::this_thread::yield();
              work();
          }) {
        while (!ready_.load())
            std::this_thread::yield();
    }
    ~ReadyThread() { thread_.join(); }
    void go() { go_.store(true); }

  private:
    std::atomic<bool> ready_{false};
    std::atomic<bool> go_{false};
    std::thread thread_;
};

// The chat page's slot: it counts what reaches it (the window's road ends here; drawing a line is
// the page's own benchmark).
class CountingPage : public IChatPage {
  public:
    explicit CountingPage(std::shared_ptr<std::atomic<int>> arrived)
        : arrived_(std::move(arrived)) {}
    QWidget* view() override { return &view_; }
    void setDelegate(IChatViewDelegate*) override {}
    void setContext(const ChatUIContextPtr&) override {}
    void initChat() override {}
    void setDragDropFileEnable(bool) override {}
    void loadMessagesFromServer(int32_t) override {}
    void addMessage(const ZuBMMessagePtr& message) override {
        if (message)
            arrived_->fetch_add(1);
    }
    void addMessageUIObj(const std::shared_ptr<MessageUIObj>&, bool) override {}
    void executeJavaScript(const QString&) override {}

  private:
    QWidget view_;
    std::shared_ptr<std::atomic<int>> arrived_;
};

// Runs the main loop until `arrived` reaches `count`, noting the longest wait between arrivals.
template <class Arrived>
Figures drain(Clock::time_point start, int count, Arrived arrived) {
    Figures f;
    int seen = 0;
    Clock::time_point last = start;
    const auto limit = start + std::chrono::seconds(60);
    while (seen < count && Clock::now() < limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int now = arrived();
        if (now != seen) {
            const auto t = Clock::now();
            f.longestWaitMs = std::max(
                f.longestWaitMs, std::chrono::duration<double, std::milli>(t - last).count());
            last = t;
            seen = now;
        }
    }
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (seen < count)
        std::printf("  only %d of %d arrived in time\n", seen, count);
    return f;
}

// Lets the main loop run for a while, so that what a round set up (a window's first paint, a
// chat's opening) is done before the timing starts.
void settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Figures pushIntoTheWindow(int count) {
    auto chats = std::make_shared<PushedChats>();
    auto core = std::make_shared<ChatServices>();
    core->chats = chats;
    core->room = quenda::app::test::roomOverConversations(std::make_shared<ConversationManager>());
    auto manager = ChatManager::create();
    manager->attach(core);
    V2ChatWindowController::Parts parts;
    parts.chatManager = manager;
    auto arrived = std::make_shared<std::atomic<int>>(0);
    parts.windowSlots.chatPage = [arrived](const ChatSlotDeps&) -> std::unique_ptr<IChatPage> {
        return std::make_unique<CountingPage>(arrived);
    };
    fillWithStandIns(parts.windowSlots);
    parts.actions = std::make_shared<NoChatWindowActions>();
    parts.clock = std::make_shared<ManualChatClock>();
    auto window = V2ChatWindowController::create(std::move(parts));
    window->window()->resize(960, 640);
    window->window()->show();

    auto person = std::make_shared<ZuBMPerson>();
    person->setType(ZuBMCharacterType::Person);
    person->setUid(kFriend);
    person->setRelation(2);
    person->setDisplayName("demo2");
    manager->startChat(person);
    const auto opened = Clock::now() + std::chrono::seconds(10);
    while (!chats->observer() && Clock::now() < opened)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto observer = chats->observer();
    if (!observer) {
        std::printf("  the chat did not open\n");
        manager->detach();
        return {};
    }
    // The chat is open: its first paint and the opening's own work run before the push, which
    // measures only the messages' road.
    settle();
    std::vector<ZuBMMessagePtr> messages;
    const int before = arrived->load();
    Figures f;
    {
        ReadyThread core_thread(
            [&] {
                for (int i = 0; i < count; ++i)
                    messages.push_back(incoming(person, i));
            },
            [&] {
                for (const auto& m : messages)
                    observer->onNewMessageFrom(m, "bench");
            });
        const auto start = Clock::now();
        core_thread.go();
        f = drain(start, count, [&] { return arrived->load() - before; });
    }
    manager->detach();
    return f;
}

Figures postsOnTheMainQueue(int count) {
    settle();
    std::atomic<int> ran{0};
    ReadyThread poster([] {},
                       [&] {
                           for (int i = 0; i < count; ++i)
                               MainQueue::post([&ran] { ran.fetch_add(1); });
                       });
    const auto start = Clock::now();
    poster.go();
    return drain(start, count, [&] { return ran.load(); });
}

}  // namespace
}  // namespace quenda::app

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quenda::MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    quenda::ui::installMainQueuePump();
    quenda::app::installAppStrings(QStringLiteral("en"));
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    std::vector<double> ours, floors;
    double longest = 0, floorLongest = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto a = quenda::app::pushIntoTheWindow(count);
        const auto b = quenda::app::postsOnTheMainQueue(count);
        ours.push_back(a.ms);
        floors.push_back(b.ms);
        longest = std::max(longest, a.longestWaitMs);
        floorLongest = std::max(floorLongest, b.longestWaitMs);
        std::printf("round %d: pushed %.1f ms (longest wait %.1f ms), floor %.1f ms\n", r + 1,
                    a.ms, a.longestWaitMs, b.ms);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(floors.begin(), floors.end());
    const double a = ours[ours.size() / 2], b = floors[floors.size() / 2];
    quenda::ui::uninstallMainQueuePump();
    std::printf("%d messages into the open chat: median %.1f ms; floor (%d main-queue posts) "
                "median %.1f ms; ratio %.2f (goal <= 1.5); longest wait %.1f ms (floor %.1f ms, "
                "goal <= 50)\n",
                count, a, count, b, b > 0 ? a / b : 0.0, longest, floorLongest);
    return 0;
}
