/*
 * Drives a SectionTableAdapter bound to a real, exposed QTableView and checks its row numbering,
 * its pool of row views, selection, collapsing, and updates sent from another thread. The
 * fixture's blocks record into its counters and vectors, so a test calls the adapter or sends
 * mouse and key events, then reads the texts back through TableRowViews. Row numbers are flat: a
 * section takes one row for its header, then one for each member unless it is collapsed. The
 * counters run on through a test, so a step that is measured sets them to zero or compares with a
 * value noted earlier.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <thread>

#include "app/lists/ContactListRowView.h"
#include "app/lists/ContactListSectionHeaderView.h"
#include "app/lists/ListItems.h"
#include "app/lists/SearchTeamContext.h"
#include "app/lists/SectionTableAdapter.h"
#include "app/lists/TeamTopicGroupContext.h"
#include "app/lists/TeamUIContext.h"
#include "app/toolkit/TableRowViews.h"
#include "platform/foundation/MainQueue.h"
#include "tests/app/lists/ListFixtures.h"

namespace quenda::app {
namespace {

using test::makePerson;

// A sectioned list on a real table: rows are labels showing the person's name ("*" when
// selected), headers labels showing the section's size; views are counted as made and drawn.
class SectionListFixture : public testing::Test {
  protected:
    void SetUp() override {
        adapter = std::make_shared<SectionTableAdapter>();
        adapter->sectionHeaderHeight = 30;
        adapter->sectionRowHeight = 60;
        adapter->sectionRowIdentifier = QStringLiteral("Row");
        adapter->sectionHeaderIdentifier = QStringLiteral("Header");
        // Two items are the same when their uids match, whatever their names. That lets a freshly
        // built person(2, "Bob") stand for the "Bo" already in the list.
        adapter->itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
            return a && b && itemCharacter(a)->uid() == itemCharacter(b)->uid();
        };
        // Sections match by type alone, which is how a rebuilt section takes the place of the one
        // shown. A section that is not a TeamUIContext matches nothing, not even itself.
        adapter->sectionGroupComparasionBlock = [](const SectionPtr& a, const SectionPtr& b) {
            const auto* x = dynamic_cast<TeamUIContext*>(a.get());
            const auto* y = dynamic_cast<TeamUIContext*>(b.get());
            return x != nullptr && y != nullptr && x->type == y->type;
        };
        // The static_cast holds because the factory registered below under "Row" makes QLabels;
        // change both together. The header block relies on the "Header" factory in the same way.
        adapter->sectionRowViewRefreshBlock = [this](QWidget* view, const TableItem& item,
                                                     bool selected) {
            ++rowsDrawn;
            static_cast<QLabel*>(view)->setText(
                QString::fromStdString(*itemCharacter(item)->displayName()) +
                (selected ? "*" : ""));
        };
        adapter->sectionHeaderViewRefreshBlock = [this](QWidget* view, const SectionPtr& s) {
            ++headersDrawn;
            static_cast<ContactListSectionHeaderView*>(view)->nameLabel()->setText(
                QString::number(s->members().size()));
        };
        adapter->itemSelectionBlock = [this](const SectionPtr&, const TableItem& item) {
            selected.push_back(item);
        };
        adapter->itemDoubleClickBlock = [this](const SectionPtr&, const TableItem& item) {
            opened.push_back(item);
        };
        table.resize(250, 400);
        adapter->bindTableView(&table);
        adapter->registerViewFactory(QStringLiteral("Row"), [this] {
            ++rowsMade;
            return new QLabel;
        });
        adapter->registerViewFactory(QStringLiteral("Header"), [] {
            return new ContactListSectionHeaderView;
        });
        table.show();
        // Rows have views only around the visible part of the table, so the window must be exposed
        // before a test asks for one.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }

    static std::shared_ptr<TeamUIContext> team(int64_t type, std::vector<TableItem> members,
                                               bool collapsed = false) {
        auto section = std::make_shared<TeamUIContext>();
        section->type = type;
        section->setMembers(std::move(members));
        section->setIsCollapsed(collapsed);
        return section;
    }
    static TableItem person(int64_t uid, std::string name) {
        return characterItem(makePerson(uid, std::move(name)));
    }
    // Null text means that the row has no view or that its view is not a QLabel.
    QString rowText(int row) const {
        auto* label = qobject_cast<QLabel*>(TableRowViews::of(&table)->viewAtRow(row));
        return label != nullptr ? label->text() : QString();
    }

    // Declared before the adapter and so destroyed after it: the fixture lets go of the adapter
    // while the table still exists.
    QTableView table;
    std::shared_ptr<SectionTableAdapter> adapter;
    int rowsMade = 0;
    int rowsDrawn = 0;
    int headersDrawn = 0;
    std::vector<TableItem> selected;
    std::vector<TableItem> opened;
};

// Flat rows here: 0 is the header of type 0, 1 Ann, 2 Bo, 3 the hidden header, 4 the header of the
// collapsed section. Cy has no row.
TEST_F(SectionListFixture, FlatRowsHeightsAndLookups) {
    auto hidden = std::make_shared<SearchTeamContext>();  // no members: header hidden
    adapter->updateSectionList({team(0, {person(1, "Ann"), person(2, "Bo")}), hidden,
                                team(1, {person(3, "Cy")}, true)},
                               true, false, false);
    EXPECT_EQ(adapter->controller().numberOfRowsInTableView(), 5);  // 1+2, 1, 1
    // An empty text means that only the height is compared.
    const struct {
        int row;
        int height;
        const char* text;
    } rows[] = {{0, 30, ""}, {1, 60, "Ann"}, {2, 60, "Bo"}, {3, 0, ""}, {4, 30, ""}};
    for (const auto& r : rows) {
        EXPECT_EQ(table.rowHeight(r.row), r.height) << r.row;
        if (*r.text != 0) {
            EXPECT_EQ(rowText(r.row), r.text) << r.row;
        }
    }
    // A hidden header and a section number past the end both give 0.01 rather than zero. The
    // table's whole-pixel row height for the hidden header is 0, yet the total below still counts
    // the fraction: 180.01.
    EXPECT_DOUBLE_EQ(adapter->heightOfSection(&table, 1), 0.01);
    EXPECT_DOUBLE_EQ(adapter->heightOfSection(&table, 9), 0.01);
    EXPECT_DOUBLE_EQ(adapter->getTotalHeight(), 30 + 60 + 60 + 0.01 + 30);
    EXPECT_EQ(adapter->getSectionAtIndex(3), nullptr);
    EXPECT_EQ(adapter->getSectionAtIndex(-1), nullptr);
    EXPECT_EQ(adapter->getItemAtRow(2, 0), nullptr);
    // With one argument the number is a flat row: 2 is Bo, after the header at 0 and Ann at 1.
    EXPECT_EQ(itemCharacter(adapter->getItemAtRow(2))->uid(), 2);
    EXPECT_EQ(adapter->getItemAtRow(0), nullptr);  // a header
    EXPECT_EQ(adapter->getClickedItem(), nullptr);
    EXPECT_EQ(adapter->numberOfRowsInSection(&table, 2), 0);  // collapsed
}

// Runs the same cases with and without itemKeyBlock, since both ways of finding an item must
// agree. Uid 2 is in two sections, so the key is not unique and the lookup has to settle on the
// first section's member.
TEST_F(SectionListFixture, UpdateItemRedrawsOnlyTheFirstMatchOnScreen) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "through the key index" : "walking the sections");
    // The block is chosen before the list is given, so each pass starts from a list set under its
    // own way of searching.
    adapter->itemKeyBlock = nullptr;
    if (indexed) {
        adapter->itemKeyBlock = [](const TableItem& item) { return itemCharacter(item)->uid(); };
    }
    auto first = team(0, {person(1, "Ann"), person(2, "Bo")});
    auto second = team(1, {person(2, "Bo in two")});
    auto closed = team(2, {person(5, "Eve")}, true);
    adapter->updateSectionList({first, second, closed}, true, false, false);
    const struct {
        const char* name;
        TableItem item;
        int drawn;
        int row;
    } cases[] = {
        {"first of two matches", person(2, "Bob"), 1, 2},
        {"no match", person(9, "Nobody"), 0, -1},
        {"collapsed section", person(5, "Eva"), 0, -1},
    };
    for (const auto& c : cases) {
        // Setting the list draws rows too, so the count starts again before each update.
        rowsDrawn = 0;
        adapter->updateItem(c.item);
        EXPECT_EQ(rowsDrawn, c.drawn) << c.name;
        if (c.row >= 0) {
            EXPECT_EQ(rowText(c.row), "Bob") << c.name;
        }
    }
    // The second match, at flat row 4, keeps its old item: an update replaces one member, not
    // every member with that uid.
    EXPECT_EQ(*itemCharacter(second->members()[0])->displayName(), "Bo in two");
    EXPECT_EQ(*itemCharacter(closed->members()[0])->displayName(), "Eva");  // replaced quietly
  }
}

// Follows one section of type 0 through three objects: shown, counts and rebuilt. Each takes the
// place of the one before, and the user's collapse has to survive both changes.
TEST_F(SectionListFixture, SectionUpdatesRecoverCollapseAndMembers) {
    auto shown = team(0, {person(1, "Ann")});
    adapter->updateSectionList({shown}, true, false, false);
    adapter->sectionHeaderOnClick(&table, 0);  // the user collapses it
    ASSERT_TRUE(shown->isCollapsed());

    auto counts = team(0, {}, false);  // a fresh section: counts only, no rows given
    counts->totalCount = 7;
    adapter->updateSection(counts, true, true, true);
    EXPECT_EQ(adapter->getSectionAtIndex(0), counts);
    EXPECT_TRUE(counts->isCollapsed());
    // The new section came with no members, so this one is Ann, carried over from the section it
    // replaced.
    EXPECT_EQ(counts->members().size(), 1u);

    auto stranger = team(5, {person(2, "Bo")});  // not shown: never added
    adapter->updateSection(stranger, true, false, false);
    EXPECT_EQ(adapter->sectionList()->size(), 1u);

    auto rebuilt = team(0, {person(3, "Cy")}, false);
    // The collapse carries over again, but this time the rows that were given stand: Cy is in and
    // Ann is gone.
    adapter->updateSectionList({rebuilt}, true, true, false);
    EXPECT_TRUE(rebuilt->isCollapsed());
    EXPECT_EQ(rebuilt->members().size(), 1u);
    EXPECT_EQ(itemCharacter(rebuilt->members()[0])->uid(), 3);
}

TEST_F(SectionListFixture, HeaderClicksCollapseOnlyCollapsableSections) {
    auto search = std::make_shared<SearchTeamContext>();
    search->setMembers({person(1, "Ann")});
    auto groups = std::make_shared<TeamTopicGroupContext>();
    groups->setMembers({person(2, "Bo")});
    adapter->sectionGroupComparasionBlock = nullptr;
    adapter->updateSectionList({search, groups}, true, false, false);
    EXPECT_EQ(adapter->controller().numberOfRowsInTableView(), 3);  // groups start collapsed
    const QPoint groupHeader = table.visualRect(adapter->controller().index(2, 0)).center();
    // The click goes to the innermost widget at the header's centre, as a real one would, so the
    // header's own widgets have to pass it on to the adapter.
    QTest::mouseClick(table.viewport()->childAt(groupHeader), Qt::LeftButton);
    EXPECT_FALSE(groups->isCollapsed());
    EXPECT_EQ(adapter->controller().numberOfRowsInTableView(), 4);
    adapter->sectionHeaderOnClick(&table, 0);
    EXPECT_FALSE(search->isCollapsed());
    // Neither header click may count as choosing a person.
    EXPECT_TRUE(selected.empty());
}

// One click must update three things: the owner's block, the row's look and the table's own
// selection. Return then opens the selected row through the double-click block.
TEST_F(SectionListFixture, SelectionRedrawsRowsAndEnterOpens) {
    adapter->updateSectionList({team(0, {person(1, "Ann"), person(2, "Bo")})}, true, false,
                               false);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                      table.visualRect(adapter->controller().index(2, 0)).center());
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(itemCharacter(selected[0])->uid(), 2);
    EXPECT_EQ(rowText(2), "Bo*");
    EXPECT_EQ(rowText(1), "Ann");
    // value(0) yields an invalid index with row -1 when nothing is selected, so the check fails
    // instead of reading past the list.
    EXPECT_EQ(table.selectionModel()->selectedRows().value(0).row(), 2);
    table.setFocus();
    QTest::keyClick(&table, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(itemCharacter(opened[0])->uid(), 2);
}

// The worker finishes before the main queue is run, so the two threads do not use the adapter at
// the same time. "Bobby" can stay on row 2 only if the list arrived first and the two renames
// followed in order; swapped, they would end on "Bob".
TEST_F(SectionListFixture, UpdatesFromAnotherThreadArriveInOrder) {
    std::thread worker([this] {
        adapter->updateSectionList({team(0, {person(1, "Ann"), person(2, "Bo")})}, true, false,
                                   false);
        adapter->updateItem(person(2, "Bob"));
        adapter->updateItem(person(2, "Bobby"));
    });
    worker.join();
    ASSERT_TRUE(MainQueue::runUntil([this] { return rowText(2) == "Bobby"; }, std::chrono::seconds(5)));
    adapter->reset();
    EXPECT_TRUE(adapter->sectionList()->empty());
    EXPECT_EQ(adapter->selectedItem(), nullptr);
    EXPECT_EQ(rowText(2), "Bobby");  // no reload: the old rows stay until the next one
}

// Ten thousand rows must not mean ten thousand widgets. Person i has the name P followed by i and
// sits at flat row i + 1 because of the header, so row 10000 shows P9999.
TEST_F(SectionListFixture, RowViewsOnlyForRowsOnScreenAndReused) {
    std::vector<TableItem> many;
    for (int i = 0; i < 10000; ++i) {
        many.push_back(person(i + 1, "P" + std::to_string(i)));
    }
    adapter->updateSectionList({team(0, many)}, true, false, false);
    TableRowViews* views = TableRowViews::of(&table);
    // Two extra rows allow for those cut off at the top and bottom edges: a viewport 390 high
    // gives 6 + 2 = 8.
    const int screen = table.viewport()->height() / 60 + 2;
    EXPECT_LE(views->liveViewCount(), screen + 1);  // rows on screen and the header
    const int madeAtFirst = rowsMade;
    QCoreApplication::processEvents();  // the table lays out its new rows
    for (int page = 0; page < 30; ++page) {
        table.verticalScrollBar()->setValue(table.verticalScrollBar()->value() +
                                            table.viewport()->height());
    }
    table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
    EXPECT_EQ(rowText(10000), "P9999");
    EXPECT_LE(views->liveViewCount(), 2 * screen + 1);
    EXPECT_LE(rowsMade, madeAtFirst + 2);  // scrolled rows take the views that left
    const QRect last = table.visualRect(adapter->controller().index(10000, 0));
    // The view's position is compared directly with visualRect, which is in viewport coordinates,
    // so a view left at an old scroll offset would show up here.
    ASSERT_NE(views->viewAtRow(10000), nullptr);
    EXPECT_EQ(views->viewAtRow(10000)->geometry().top(), last.top());
}

// Counts the hide events of the views it watches.
class HideCounter : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        // A view hidden and shown again within one step still ends up visible, so isVisible alone
        // would miss the flicker; counting the events catches it.
        if (event->type() == QEvent::Hide) {
            ++hides;
        }
        // False lets the event go on to the view.
        return false;
    }
    int hides = 0;
};

// A reload fills the views on screen again where they are: each row keeps its view (shown all
// along), a row left without an item hides its view back into the pool, and no view is made.
TEST_F(SectionListFixture, AReloadRefillsTheViewsOnScreenInPlace) {
    std::vector<TableItem> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back(person(i + 1, "P" + std::to_string(i)));
    }
    adapter->updateSectionList({team(0, five)}, true, false, false);
    TableRowViews* views = TableRowViews::of(&table);
    std::vector<QWidget*> before;
    HideCounter counter;
    // Row 0 is the header. All six rows fit the table, 30 + 5 * 60 = 330 of 400, so each must have
    // a view.
    for (int row = 0; row <= 5; ++row) {
        before.push_back(views->viewAtRow(row));
        ASSERT_NE(before.back(), nullptr) << row;
        before.back()->installEventFilter(&counter);
    }
    const int made = rowsMade;
    const int alive = views->liveViewCount();

    // The steps build on each other: the second gives up the views of rows 4 and 5, and the third
    // must bring those same two back to their old rows.
    struct Step {
        const char* what;
        int rows;           // persons in the section after the step
        const char* last;   // the last row's text after it
        int hidden;         // views hidden by it
    } steps[] = {{"same rows renamed", 5, "Q4", 0}, {"two rows fewer", 3, "Q2", 2},
                 {"back to five", 5, "Q4", 0}};
    for (const Step& step : steps) {
        counter.hides = 0;
        std::vector<TableItem> renamed;
        for (int i = 0; i < step.rows; ++i) {
            renamed.push_back(person(i + 1, "Q" + std::to_string(i)));
        }
        adapter->updateSectionList({team(0, renamed)}, true, false, false);
        EXPECT_EQ(rowText(step.rows), step.last) << step.what;
        EXPECT_EQ(counter.hides, step.hidden) << step.what;
        for (int row = 0; row <= step.rows; ++row) {
            EXPECT_EQ(views->viewAtRow(row), before[static_cast<size_t>(row)]) << step.what << row;
            EXPECT_TRUE(views->viewAtRow(row)->isVisible()) << step.what << row;
        }
        for (int row = step.rows + 1; row <= 5; ++row) {
            EXPECT_FALSE(before[static_cast<size_t>(row)]->isVisible()) << step.what << row;
        }
        EXPECT_EQ(rowsMade, made) << step.what;
        // The count stays the same with two rows fewer, so views waiting in the pool count as
        // live.
        EXPECT_EQ(views->liveViewCount(), alive) << step.what;
    }

    // One row redrawn: its own view again, never hidden on the way.
    counter.hides = 0;
    // Uid 3 is on flat row 3, after the header and two persons.
    adapter->updateItem(person(3, "Third"));
    EXPECT_EQ(rowText(3), "Third");
    EXPECT_EQ(views->viewAtRow(3), before[3]);
    EXPECT_EQ(counter.hides, 0);
}

}  // namespace
}  // namespace quenda::app
