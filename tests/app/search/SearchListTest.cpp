// The search page and its result list on real widgets offscreen: the pause before a search,
// the sections and their rows, the keyboard selection, clicks, double clicks and the hover card
// button. The engine runs on its real queue over sources that answer from fixed entities.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <atomic>
#include <mutex>

#include "app/lists/ContactListRowView.h"
#include "app/search/SearchTableAdapter.h"
#include "app/search/SearchViewController.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/TableRowViews.h"
#include "model/entity/ZuBMSmartFriend.h"
#include "model/staff/ZuBMStaff.h"
#include "tests/app/lists/ListFixtures.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::makeGroup;
using test::makePerson;
using test::makeTopic;

SmartFriendPtr friendHit(std::shared_ptr<ZuBMPerson> person) {
    auto hit = std::make_shared<ZuBMSmartFriend>();
    hit->person = std::move(person);
    return hit;
}
SmartGroupPtr groupHit(std::shared_ptr<ZuBMGroup> group) {
    return std::make_shared<const ZuBMSmartGroup>(ZuBMSmartGroup{std::move(group), "", {}});
}
SmartDataPtr cloudHit(std::shared_ptr<ZuBMBaseCharacter> chat, int64_t count) {
    return std::make_shared<const ZuBMSmartData>(ZuBMSmartData{2, std::move(chat), count, ""});
}
SmartStaffPtr staffHit(int64_t uid, const std::string& name, const std::string& account) {
    auto staff = ZuBMStaff::initWithPerson(uid != 0 ? makePerson(uid, name, 1, 0, 0) : nullptr);
    staff->setStaffName(name);
    staff->setStaffZuAccountNumber(account);
    staff->setStaffDepartmentName("研发部");
    return std::make_shared<const ZuBMSmartStaff>(ZuBMSmartStaff{staff});
}

// Sources that count the searches: friends named 张三, 张伟 for any keyword.
struct CountingSources {
    std::shared_ptr<std::atomic<int>> searches = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> keywords = std::make_shared<std::vector<std::string>>();
    SearchSources make() {
        SearchSources s;
        auto count = searches;
        auto lock = mutex;
        auto seen = keywords;
        s.friends = [count, lock, seen](const std::string& keyword) {
            ++*count;
            {
                std::lock_guard guard(*lock);
                seen->push_back(keyword);
            }
            return std::vector<std::shared_ptr<ZuBMSmartFriend>>{
                std::make_shared<ZuBMSmartFriend>(ZuBMSmartFriend{makePerson(1, "张三"), {}, {}})};
        };
        return s;
    }
};

class Delegate : public SearchResultListViewDelegate {
  public:
    void updateLayout(bool hasResults, double height) override {
        layouts.emplace_back(hasResults, height);
    }
    void onItemSelection(const SmartWrapperPtr& item) override { clicked.push_back(item); }
    void onItemDoubleClick(const SmartWrapperPtr& item) override { doubled.push_back(item); }
    std::vector<std::pair<bool, double>> layouts;
    std::vector<SmartWrapperPtr> clicked;
    std::vector<SmartWrapperPtr> doubled;
};

class SearchList : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(installAppStrings(QStringLiteral("en"))); }
    test::SignedInUser user{1, 1000};
};

TEST_F(SearchList, OneSearchPerPauseAndTheSameTextTypedAgainSearchesAgain) {
    CountingSources sources;
    SearchResultListViewController list(SearchContext::create(sources.make()), {});
    Delegate delegate;
    list.setDelegate(&delegate);

    // Three keys within 200 ms: one search, for the last text.
    list.performSearch(QStringLiteral("z"));
    QCoreApplication::processEvents();
    list.performSearch(QStringLiteral("zh"));
    QCoreApplication::processEvents();
    list.performSearch(QStringLiteral("zha"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.layouts.empty(); }, 5000));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(list.searchesStarted(), 1);
    {
        std::lock_guard guard(*sources.mutex);
        EXPECT_EQ(*sources.keywords, (std::vector<std::string>{"zha"}));
    }
    EXPECT_EQ(list.keyword(), QStringLiteral("zha"));
    EXPECT_TRUE(delegate.layouts.back().first);

    // The same text again (a new request) is searched again after its own pause.
    QElapsedTimer sincePerformed;
    sincePerformed.start();
    list.performSearch(QStringLiteral("zha"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.searchesStarted() == 2; }, 5000));
    EXPECT_GE(sincePerformed.elapsed(), 100) << "searched without its pause";

    // An answer for an older keyword is not shown.
    const size_t layouts = delegate.layouts.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.layouts.size() > layouts; }, 5000));
    auto stale = std::make_shared<SearchResult>();
    stale->groups = {groupHit(makeGroup(100, "项目群", 1))};
    list.showSearchResult(stale, "zh");
    EXPECT_EQ(list.getTotalItemCount(), 1u);
    EXPECT_EQ(list.getSearchResultItems()[0]->uid(), 1);
}

TEST_F(SearchList, SectionsRowsAndTheKeyboardSelection) {
    SearchResultListViewController list(nullptr, {});
    Delegate delegate;
    list.setDelegate(&delegate);
    list.resize(280, 600);
    list.show();

    // One friend and two groups.
    SearchResult result;
    result.friends = {friendHit(makePerson(1, "张三"))};
    result.groups = {groupHit(makeGroup(100, "项目群 A", 1)), groupHit(makeGroup(101, "项目群 B", 1))};
    list.updateSectionList(result);
    ASSERT_EQ(list.sectionList().size(), 6u);
    std::vector<int64_t> order;
    for (auto& section : list.sectionList())
        order.push_back(static_cast<SearchTeamContext*>(section.get())->type);
    EXPECT_EQ(order, (std::vector<int64_t>{0, 3, 2, 1, 4, 5}));
    EXPECT_TRUE(list.sectionList()[0]->isHeaderHidden());
    EXPECT_TRUE(list.sectionList()[1]->isHeaderHidden());  // no staff
    EXPECT_FALSE(list.sectionList()[2]->isHeaderHidden());
    QAbstractItemModel* model = list.tableView()->model();
    ASSERT_EQ(model->rowCount(), 9);  // 6 headers + 3 rows
    EXPECT_EQ(list.tableView()->rowHeight(1), 60);  // the friend
    EXPECT_EQ(list.tableView()->rowHeight(2), 0);   // the hidden staff header
    EXPECT_EQ(list.tableView()->rowHeight(3), 30);  // the groups header
    EXPECT_EQ(list.tableView()->rowHeight(4), 60);  // a group
    ASSERT_EQ(delegate.layouts.size(), 1u);
    EXPECT_TRUE(delegate.layouts[0].first);
    EXPECT_DOUBLE_EQ(delegate.layouts[0].second, list.tableAdapter()->getTotalHeight() + 1);

    // The friend is selected first; Down selects the first group at row 4.
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_EQ(list.getSelectedChat()->uid(), 1);
    list.selectNext();
    EXPECT_EQ(list.selectedIndex(), 1);
    EXPECT_EQ(list.indexToRow(1), 4);
    EXPECT_EQ(list.getSelectedChat()->uid(), 100);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(&list, QStringLiteral("search_results_keyboard"));
    list.selectNext();
    list.selectNext();  // at the last item: no wrap
    EXPECT_EQ(list.selectedIndex(), 2);
    list.selectPrev();
    list.selectPrev();
    list.selectPrev();  // at the first item: nothing
    EXPECT_EQ(list.selectedIndex(), 0);
    const struct {
        int64_t index;
        int64_t row;
    } rows[] = {{-3, 1}, {0, 1}, {1, 4}, {2, 5}};
    for (auto row : rows) EXPECT_EQ(list.indexToRow(row.index), row.row) << row.index;

    // The header titles.
    SearchListSectionHeaderRefreshLogic header;
    EXPECT_EQ(header.getTitle(list.sectionList()[0]), QString());
    EXPECT_EQ(header.getTitle(list.sectionList()[2]), QStringLiteral("Groups"));
    EXPECT_EQ(header.getTitle(list.sectionList()[1]), QStringLiteral("Colleagues"));

    // Nothing found: NO and 0, no selection, an empty table.
    list.updateSectionList(SearchResult{});
    EXPECT_FALSE(delegate.layouts.back().first);
    EXPECT_EQ(delegate.layouts.back().second, 0);
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(list.tableView()->model()->rowCount(), 0);
    EXPECT_EQ(list.getSelectedChat(), nullptr);
}

TEST_F(SearchList, ClicksMoveTheSelectionAndTheMoreEntryGoesToTheDelegate) {
    SearchResultListViewController list(nullptr, {});
    Delegate delegate;
    list.setDelegate(&delegate);
    list.resize(280, 700);
    list.show();
    auto zhang = makePerson(1, "张三");
    SearchResult result;
    result.friends = {friendHit(zhang), friendHit(makePerson(2, "张伟"))};
    result.staffs = {staffHit(1, "张三", "zhangsan")};
    result.cloudmessage = {cloudHit(zhang, 3), std::make_shared<const ZuBMSmartData>()};
    list.updateSectionList(result);
    const auto items = list.getSearchResultItems();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(list.tableView()->rowHeight(list.indexToRow(4)), 30);  // the more entry

    auto& adapter = *list.tableAdapter();
    // A staff member with the uid of a listed friend: the friend's position.
    adapter.itemSelectionBlock(list.sectionList()[1], wrapperItem(items[2]));
    EXPECT_EQ(list.selectedIndex(), 0);
    adapter.itemSelectionBlock(list.sectionList()[0], wrapperItem(items[1]));
    EXPECT_EQ(list.selectedIndex(), 1);
    // The more entry: the delegate hears it; the selection stays.
    adapter.itemSelectionBlock(list.sectionList()[5], wrapperItem(items[4]));
    EXPECT_EQ(list.selectedIndex(), 1);
    ASSERT_EQ(delegate.clicked.size(), 1u);
    EXPECT_TRUE(delegate.clicked[0]->isMoreEntry());
    adapter.itemDoubleClickBlock(list.sectionList()[5], wrapperItem(items[3]));
    ASSERT_EQ(delegate.doubled.size(), 1u);
    EXPECT_EQ(delegate.doubled[0], items[3]);

    // A staff row is redrawn on a change of its person only while the list is visible.
    list.setIsVisibleView(true);
    EXPECT_EQ(SearchResultListViewController::getWrapperByUid(1, list.teamContextStaff().get()),
              items[2]);
    EXPECT_EQ(SearchResultListViewController::getWrapperByUid(2, list.teamContextStaff().get()),
              nullptr);
}

// The search page: its two pages, and what each pick opens.
class SearchPage : public SearchList {
  protected:
    SearchPageActions actions() {
        SearchPageActions a;
        a.showMessageManagerWindow = [this](const QString& keyword,
                                            std::shared_ptr<ZuBMBaseCharacter> chat) {
            history.emplace_back(keyword, chat);
        };
        a.showPersonInfoWindow = [this](std::shared_ptr<ZuBMBaseCharacter> person) {
            cards.push_back(person);
        };
        a.findPersonByAccount = [this](const std::string& account) -> std::shared_ptr<ZuBMPerson> {
            std::lock_guard guard(lookupMutex);
            lookups.push_back(account);
            return account == "lisi" ? found : nullptr;
        };
        return a;
    }
    std::vector<std::pair<QString, std::shared_ptr<ZuBMBaseCharacter>>> history;
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> cards;
    std::mutex lookupMutex;
    std::vector<std::string> lookups;
    std::shared_ptr<ZuBMPerson> found = makePerson(7, "李四");
};

TEST_F(SearchPage, PagesChatsHistoryAndTheStaffLookUp) {
    CountingSources sources;
    SearchViewController page(SearchContext::create(sources.make()), {}, actions());
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> confirmed;
    page.onChatConfirmedToStart = [&](std::shared_ptr<ZuBMBaseCharacter> c) {
        confirmed.push_back(c);
    };
    page.resize(280, 640);
    page.show();
    EXPECT_EQ(page.tabView()->currentIndex(), 0);
    EXPECT_EQ(page.tableHeight(), 1000);

    page.performSearch(QStringLiteral("zs"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.tabView()->currentIndex() == 1; }, 5000));
    quenda::test::saveScreenshot(&page, QStringLiteral("search_results"));

    auto* list = page.searchResultListViewController();
    auto zhang = makePerson(1, "张三");
    SearchResult result;
    result.friends = {friendHit(zhang)};
    result.staffs = {staffHit(0, "李四", "lisi"), staffHit(0, "王五", "wangwu"),
                     staffHit(9, "赵九", "zhaojiu")};
    result.groups = {groupHit(makeGroup(100, "项目群 A", 1))};
    result.cloudmessage = {cloudHit(zhang, 3), std::make_shared<const ZuBMSmartData>()};
    list->updateSectionList(result);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(&page, QStringLiteral("search_results_sections"));
    const auto items = list->getSearchResultItems();
    ASSERT_EQ(items.size(), 7u);

    // Return in the field on the cloud hit starts a chat with its peer.
    while (list->selectedIndex() < 5) list->selectNext();
    page.startSelectedChat();
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0], zhang);

    // A double click on it ends the search and opens its history searched for the keyword.
    page.onItemDoubleClick(items[5]);
    ASSERT_EQ(confirmed.size(), 2u);
    EXPECT_EQ(confirmed[1], nullptr);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].first, QStringLiteral("zs"));
    EXPECT_EQ(history[0].second, zhang);
    // The more entry: a click opens the whole history; a double click does nothing.
    page.onItemDoubleClick(items[6]);
    EXPECT_EQ(history.size(), 1u);
    page.onItemSelection(items[6]);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].second, nullptr);
    EXPECT_EQ(confirmed.size(), 3u);

    // Staff: with a messaging id at once; without one after the account name was found; a
    // name that finds nobody opens nothing.
    page.onItemDoubleClick(items[3]);
    ASSERT_EQ(confirmed.size(), 4u);
    EXPECT_EQ(confirmed[3]->uid(), 9);
    page.onItemDoubleClick(items[2]);  // wangwu: nobody
    page.onItemDoubleClick(items[1]);  // lisi
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmed.size() == 5; }, 5000));
    EXPECT_EQ(confirmed[4], found);
    EXPECT_EQ(items[1]->staff()->person(), found);
    // Both look-ups done (wangwu's too) and their answers taken on the main thread.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard guard(lookupMutex);
            return lookups.size() >= 2;
        },
        5000));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(confirmed.size(), 5u);
    {
        std::lock_guard guard(lookupMutex);
        EXPECT_EQ(lookups.size(), 2u);
    }
    // A group.
    page.onItemDoubleClick(items[4]);
    EXPECT_EQ(confirmed.back()->uid(), 100);

    // Nothing found: page 0.
    list->updateSectionList(SearchResult{});
    EXPECT_EQ(page.tabView()->currentIndex(), 0);
    EXPECT_EQ(page.tableHeight(), 1000);
    quenda::test::saveScreenshot(&page, QStringLiteral("search_no_results"));
}

// A cloud chat's second line counts its matching messages, one in the singular.
TEST_F(SearchPage, ACloudChatCountsItsMatchingMessages) {
    struct Case {
        const char* language;
        int64_t count;
        QString line;
    };
    const Case cases[] = {
        {"en", 1, QStringLiteral("1 matching message")},
        {"en", 3, QStringLiteral("3 matching messages")},
        {"zh_CN", 1, QStringLiteral("1条聊天记录")},
        {"zh_CN", 3, QStringLiteral("3条聊天记录")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
        ASSERT_TRUE(installAppStrings(QString::fromLatin1(c.language)));
        SearchViewController page(nullptr, {}, actions());
        page.resize(280, 640);
        page.show();
        auto* list = page.searchResultListViewController();
        SearchResult result;
        result.cloudmessage = {cloudHit(makePerson(1, "张三"), c.count)};
        list->updateSectionList(result);
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        auto* views = TableRowViews::of(list->tableView());
        ASSERT_NE(views, nullptr);
        auto* row = dynamic_cast<ContactListRowView*>(
            views->viewAtRow(static_cast<int>(list->indexToRow(0))));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->descLabel()->text(), c.line);
        if (c.count == 1 && std::string(c.language) == "en")
            quenda::test::saveScreenshot(&page, QStringLiteral("search_cloud_chat_one_message"));
    }
}

TEST_F(SearchPage, HoverShowsTheCardButtonOnPersonRowsOnly) {
    SearchViewController page(nullptr, {}, actions());
    page.resize(280, 640);
    page.show();
    auto* list = page.searchResultListViewController();
    SearchResult result;
    result.friends = {friendHit(makePerson(1, "张三"))};
    result.staffs = {staffHit(9, "赵九", "zhaojiu")};
    result.groups = {groupHit(makeGroup(100, "项目群 A", 1))};
    list->updateSectionList(result);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    auto* views = TableRowViews::of(list->tableView());
    ASSERT_NE(views, nullptr);
    auto row = [&](int64_t index) {
        return dynamic_cast<ContactListRowView*>(views->viewAtRow(static_cast<int>(list->indexToRow(index))));
    };
    ContactListRowView* person = row(0);
    ContactListRowView* staff = row(1);
    ContactListRowView* group = row(2);
    ASSERT_TRUE(person && staff && group);
    auto& adapter = *list->tableAdapter();

    adapter.handleMouseEntered(person);
    EXPECT_FALSE(person->staffInfo()->isHidden());
    EXPECT_EQ(person->mouseTrackingView()->backgroundColor(), SearchTableAdapter::hoverColor());
    // The card button holds its whole text with room on either side, 12 from the row's end;
    // the name and the second line end 6 before it.
    QPushButton* card = person->staffInfo();
    const int textWidth = QFontMetrics(card->font()).horizontalAdvance(card->text());
    EXPECT_GE(card->width(), textWidth + 8) << card->text().toStdString();
    EXPECT_GE(card->width(), 28);
    EXPECT_EQ(card->geometry().right() + 1, person->width() - 12);
    EXPECT_EQ(person->labelTrailing(),
              std::max(SearchTableAdapter::kHoverMargin, 12 + card->width() + 6));
    EXPECT_LE(person->nameLabel()->geometry().right() + 1, card->x() - 6);
    quenda::test::saveScreenshot(&page, QStringLiteral("search_card_button"));
    // Moving to the next row resets the previous one first.
    adapter.handleMouseEntered(staff);
    EXPECT_TRUE(person->staffInfo()->isHidden());
    EXPECT_EQ(person->labelTrailing(), SearchTableAdapter::kRestMargin);
    EXPECT_FALSE(staff->staffInfo()->isHidden());
    adapter.handleMouseEntered(group);
    EXPECT_TRUE(group->staffInfo()->isHidden());
    EXPECT_EQ(adapter.lastEnterListRowView(), group);
    adapter.handleMouseExited(group);
    EXPECT_EQ(adapter.lastEnterListRowView(), group);

    // The card button opens the person's card.
    adapter.handleMouseEntered(staff);
    QTest::mouseClick(staff->staffInfo(), Qt::LeftButton);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->uid(), 9);

    // The second lines: a staff member's department, a person's account name.
    EXPECT_EQ(staff->descLabel()->text(), QStringLiteral("研发部"));
}

}  // namespace
}  // namespace quenda::app
