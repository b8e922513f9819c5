// The recent-chat list of the left panel (its real rows, filled by the chat-list row logic),
// driven by the chat manager over the conversation manager, offscreen, against a bare QListView
// over a QStandardItemModel of the same names and last lines:
//   1. recent chats from 1 000 stored conversations (5 pinned; the list keeps the pinned ones
//      and 100 more), refresh to the rows painted, against a model reset painted;
//   2. then 200 messages over 50 chats, each received by the conversation manager, until the
//      list shows them all and is painted, against 200 dataChanged (setData) painted;
//   3. 110 conversations, one incoming message at a time: the message to its row painted at the
//      top, against a model reset of the same rows painted.
// Prints figures and ratios; no goal is checked here.
#include <QApplication>
#include <QListView>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/leftpanel/ChatListCellViewRefreshLogic.h"
#include "app/leftpanel/V2ChatListViewController.h"
#include "app/lists/ListSession.h"
#include "app/toolkit/AppStrings.h"
#include "bench/BenchClock.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/ConversationManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"
#include "runtime/base/Date.h"
#include "tests/app/chat/ChatManagersOf.h"

using namespace quenda;
using namespace quenda::app;
using quenda::bench::Clock;
using quenda::bench::msSince;

namespace {

using quenda::bench::percentile;

constexpr int64_t kMe = 42;

std::shared_ptr<ZuBMBaseCharacter> character(int i) {
    std::shared_ptr<ZuBMBaseCharacter> c;
    switch (i % 4) {
        case 0:
        case 1: {
            auto p = std::make_shared<ZuBMPerson>();
            p->setType(ZuBMCharacterType::Person);
            p->setRelation(2);
            p->setNickName("好友 " + std::to_string(i));
            c = p;
            break;
        }
        case 2: {
            auto g = std::make_shared<ZuBMGroup>();
            g->setType(ZuBMCharacterType::Group);
            g->setGroupName("群 " + std::to_string(i));
            c = g;
            break;
        }
        default: {
            auto t = std::make_shared<ZuBMTopic>();
            t->setType(ZuBMCharacterType::Topic);
            t->setTopicName("讨论组 " + std::to_string(i));
            c = t;
        }
    }
    c->setUid(100000 + i);
    c->setDisplayName("Chat " + std::to_string(i));
    return c;
}

std::shared_ptr<ZuBMPerson> me() {
    static auto person = [] {
        auto p = std::make_shared<ZuBMPerson>();
        p->setType(ZuBMCharacterType::Person);
        p->setUid(kMe);
        p->setNickName("demo");
        return p;
    }();
    return person;
}

ZuBMMessagePtr message(const std::shared_ptr<ZuBMBaseCharacter>& chat, uint64_t serial,
                       double time) {
    auto m = std::make_shared<ZuBMMessage>();
    m->setS_basemsgid((uint64_t(1765000000) * 1000 + serial) << 20);
    m->setS_msgid2(serial + 1);
    m->setChatType(ChatUIContext::getChatTypeByChatCharacterType(chat->type()));
    m->setAddresser(chat->type() == ZuBMCharacterType::Person ? chat : me());
    m->setOpposite(chat);
    m->setSendTime(Date{time});
    auto text = std::make_shared<ZuBMMessageContentText>();
    text->text = "message number " + std::to_string(serial) + " with a few words in it";
    m->setContents({text});
    return m;
}

// The manager, its core and the real list on top.
struct Panel {
    explicit Panel(int conversations, int pinned) {
        core->room = quenda::app::test::roomOverConversations(recent);
        manager->attach(core);
        for (int i = 0; i < conversations; ++i) {
            chats.push_back(character(i));
            auto c = recent->openConversation(chats.back());
            c->updateWithBMMessage(message(chats.back(), static_cast<uint64_t>(i), 1000.0 + i));
            c->setSendTime(Date{1000.0 + i});
            if (i < pinned) {
                c->setIsTop(true);
                c->setTopTimeStamp(static_cast<uint64_t>(i + 1) * 1000);
            }
        }
        list = std::make_unique<V2ChatListViewController>(manager, LeftPanelServices{},
                                                          ContactMenuActions{});
        list->resize(280, 700);
        list->show();
        QApplication::processEvents();
    }
    ~Panel() {
        list.reset();
        manager->detach();
    }
    // Runs the queued work until the list holds `rows` rows with `top` (when given) first, then
    // paints it.
    void settle(size_t rows, int64_t top = 0) {
        const auto done = [&] {
            const auto& shown = list->tableAdapter().list();
            return shown.size() == rows &&
                   (top == 0 || (!shown.empty() && itemChat(shown.front())->uid() == top));
        };
        for (int spin = 0; spin < 100000 && !done(); ++spin) {
            QApplication::processEvents();
        }
        if (!done()) {
            std::printf("the list did not settle\n");
        }
        QApplication::processEvents();
        list->tableView()->viewport()->repaint();
    }
    std::shared_ptr<ConversationManager> recent = std::make_shared<ConversationManager>();
    std::shared_ptr<ChatServices> core = std::make_shared<ChatServices>();
    std::shared_ptr<ChatManager> manager = ChatManager::create();
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> chats;
    std::unique_ptr<V2ChatListViewController> list;
};

// The floor: the same rows as text in a bare list.
struct Floor {
    Floor() {
        view.setModel(&model);
        view.resize(280, 700);
        view.show();
        QApplication::processEvents();
    }
    void reset(const std::vector<QString>& rows) {
        model.clear();
        for (const QString& row : rows) {
            model.appendRow(new QStandardItem(row));
        }
        QApplication::processEvents();
        view.viewport()->repaint();
    }
    QStandardItemModel model;
    QListView view;
};

QString rowText(int i, uint64_t serial) {
    return QStringLiteral("Chat %1\nmessage number %2 with a few words in it").arg(i).arg(serial);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    installAppStrings(QStringLiteral("en"));
    auto user = std::make_shared<ZuBMUser>();
    user->setUid(kMe);
    user->setStatusType(1);
    ListSession::current().currentUser = [user] { return user; };

    // 1. Recent chats from 1 000 stored conversations.
    constexpr int kStored = 1000;
    constexpr int kPinned = 5;
    constexpr size_t kShown = kPinned + ChatManager::kRecentCount;
    Panel panel(kStored, kPinned);
    Floor floor;
    std::vector<QString> floorRows;
    for (int i = 0; i < static_cast<int>(kShown); ++i) {
        floorRows.push_back(rowText(kStored - 1 - i, static_cast<uint64_t>(kStored - 1 - i)));
    }
    std::vector<double> ours, bare;
    for (int round = 0; round < 20; ++round) {
        panel.list->tableAdapter().updateList({}, true);  // from an empty list each time
        QApplication::processEvents();
        auto start = Clock::now();
        panel.manager->refreshRecentChat(nullptr, true);
        panel.settle(kShown);
        ours.push_back(msSince(start));
        floor.model.clear();
        QApplication::processEvents();
        start = Clock::now();
        floor.reset(floorRows);
        bare.push_back(msSince(start));
    }
    std::printf("recent chats from %d stored (%zu shown) to painted: median %.2f ms, model reset "
                "median %.2f ms, ratio %.2f (goal <= 3)\n",
                kStored, panel.list->tableAdapter().list().size(), percentile(ours, 0.5),
                percentile(bare, 0.5), percentile(ours, 0.5) / percentile(bare, 0.5));

    // 2. 200 messages over 50 chats, each heard by the list.
    uint64_t serial = 10000;
    double time = 5000;
    std::vector<double> each;
    auto start = Clock::now();
    for (int i = 0; i < 200; ++i) {
        const auto& chat = panel.chats[static_cast<size_t>(kStored - 1 - (i * 7) % 50)];
        const auto begin = Clock::now();
        panel.recent->onMessageReceived(message(chat, serial++, time++), "online");
        for (int spin = 0; spin < 4; ++spin) {
            QApplication::processEvents();
        }
        each.push_back(msSince(begin));
    }
    panel.settle(kShown);
    const double messages = msSince(start);
    start = Clock::now();
    for (int i = 0; i < 200; ++i) {
        const QModelIndex index = floor.model.index((i * 7) % 50, 0);
        floor.model.setData(index, rowText(i, serial + static_cast<uint64_t>(i)));
        QApplication::processEvents();
    }
    floor.view.viewport()->repaint();
    const double changes = msSince(start);
    std::printf("200 messages over 50 chats: %.2f ms (p99 per message %.2f ms), 200 dataChanged "
                "%.2f ms, ratio %.2f (goal <= 5)\n",
                messages, percentile(each, 0.99), changes, messages / changes);

    // 3. 110 conversations, one incoming message at a time.
    {
        constexpr int kChats = 110;
        Panel small(kChats, 0);
        // The list keeps the pinned chats and the 100 latest.
        const size_t shown = std::min<size_t>(kChats, ChatManager::kRecentCount);
        small.manager->refreshRecentChat(nullptr, true);
        small.settle(shown);
        Floor bareList;
        std::vector<QString> rows;
        for (int i = 0; i < static_cast<int>(shown); ++i) {
            rows.push_back(rowText(kChats - 1 - i, static_cast<uint64_t>(i)));
        }
        std::vector<double> perMessage, perReset;
        for (int i = 0; i < 200; ++i) {
            const auto& chat = small.chats[static_cast<size_t>((i * 37) % kChats)];
            auto begin = Clock::now();
            small.recent->onMessageReceived(message(chat, serial++, time++), "online");
            small.settle(shown, chat->uid());
            perMessage.push_back(msSince(begin));
            const int moved = (i * 37) % static_cast<int>(shown);
            std::rotate(rows.begin(), rows.begin() + moved, rows.begin() + moved + 1);
            begin = Clock::now();
            bareList.reset(rows);
            perReset.push_back(msSince(begin));
        }
        std::printf("recent-chat refresh of %d (%zu shown) per incoming message: median %.3f ms p99 %.3f ms, "
                    "model reset median %.3f ms, ratio %.2f (goal <= 2)\n",
                    kChats, shown, percentile(perMessage, 0.5), percentile(perMessage, 0.99),
                    percentile(perReset, 0.5),
                    percentile(perMessage, 0.5) / percentile(perReset, 0.5));
    }
    ui::uninstallMainQueuePump();
    return 0;
}
