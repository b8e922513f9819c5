/*
 * Drives the table adapter, the section controller and two scroll views with shown Qt widgets, and
 * checks the cells, selection and callbacks that result. In the flat tests a list handed to the
 * adapter becomes model rows, the factory and refresh block turn them into labels, and clicks come
 * back through blocks that append to the fixture's vectors. In the sectioned tests a Sections
 * object supplies counts, heights and views and logs what the controller reports to it. Counters
 * and logs are shared within a test, so they are cleared just before the action being measured.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <thread>

#include "app/toolkit/AutoHideScrollBarScrollView.h"
#include "app/toolkit/SectionTableController.h"
#include "app/toolkit/TableAdapters.h"
#include "app/toolkit/TableRowViews.h"
#include "app/toolkit/V2BaseTableCellView.h"
#include "app/toolkit/V2BaseTableRowView.h"
#include "app/toolkit/V2TopHintScrollView.h"
#include "tests/platform/ui/ChildrenOfType.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// A list item: a name that stands for a person, compared by the person's id.
struct Person {
    int id;
    std::string name;
};
TableItem person(int id, std::string name) {
    return std::make_shared<Person>(Person{id, std::move(name)});
}
// The cast is unchecked, so the item must be non-null and hold a Person. That is why the
// comparison block below tests both pointers before it calls this.
const Person& as(const TableItem& item) {
    return *static_cast<const Person*>(item.get());
}

// Clicks as the window system does: on the widget under the point (a row's cell view), from
// where an ignored press travels up to the table.
void click(QWidget* viewport, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    // childAt returns null where no cell lies, for example below the last row; the viewport then
    // takes the event itself. The position has to be mapped because QTest expects it in the
    // target's own coordinates.
    QWidget* target = viewport->childAt(pos);
    target = target != nullptr ? target : viewport;
    QTest::mouseClick(target, button, {}, target->mapFrom(viewport, pos));
}
// Picks its target as click does, so a double click below the rows still reaches the table.
void doubleClick(QWidget* viewport, QPoint pos) {
    QWidget* target = viewport->childAt(pos);
    target = target != nullptr ? target : viewport;
    QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(viewport, pos));
}

// An adapter on a real table whose cells show "name" and "*" when selected.
class SimpleTableFixture : public testing::Test {
  protected:
    void SetUp() override {
        adapter = std::make_shared<SimpleTableAdapter>();
        adapter->rowHeight = 30;
        // Counting the calls lets the tests tell a cell made anew from one that was kept and
        // filled again.
        adapter->cellFactory = [this] {
            ++cellsMade;
            return new QLabel;
        };
        // Items are equal by id, not by name or pointer, so a new Person with id 2 stands for Bo.
        adapter->itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
            return a && b && as(a).id == as(b).id;
        };
        // The star makes the selection state a cell was last drawn with readable as plain text.
        adapter->cellViewRefreshBlock = [](QWidget* cell, const TableItem& item, bool selected) {
            static_cast<QLabel*>(cell)->setText(
                QString::fromStdString(as(item).name + (selected ? "*" : "")));
        };
        adapter->itemSelectionBlock = [this](const TableItem& item) { selections.push_back(item); };
        adapter->itemDoubleClickBlock = [this](const TableItem& item) { opened.push_back(item); };
        table.resize(200, 300);
        adapter->bindTableView(&table);
        a = person(1, "Ann");
        b = person(2, "Bo");
        c = person(3, "Cy");
        adapter->updateList({a, b, c}, true);
        table.show();
        // Row positions and on-screen cells depend on a window that is really up. If the wait
        // fails, gtest does not run the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }

    // Reads the live cell and not the list, so it shows what was last drawn. An empty string means
    // that the row has no label at the moment, which is how the tests recognise a row that is off
    // screen.
    QString cellText(int row) const {
        auto* label = qobject_cast<QLabel*>(TableRowViews::of(&table)->viewAtRow(row));
        return label != nullptr ? label->text() : QString();
    }
    QPoint rowCentre(int row) const { return table.visualRect(adapter->index(row, 0)).center(); }

    // Members are destroyed in reverse order, so the adapter goes before the table it is bound to.
    // Swapping the two declarations would change which one outlives the other.
    QTableView table;
    std::shared_ptr<SimpleTableAdapter> adapter;
    TableItem a, b, c;
    int cellsMade = 0;
    std::vector<TableItem> selections;
    std::vector<TableItem> opened;
};

TEST_F(SimpleTableFixture, RowsCellsAndHeights) {
    EXPECT_EQ(adapter->rowCount(), 3);
    EXPECT_EQ(cellText(0), "Ann");
    EXPECT_EQ(cellText(2), "Cy");
    EXPECT_EQ(table.rowHeight(1), 30);
    // Both ends are checked: 3 is one past the last row, and -1 is the number Qt uses for no row.
    EXPECT_EQ(adapter->getItemAtRow(3), nullptr);
    EXPECT_EQ(adapter->getItemAtRow(-1), nullptr);

    adapter->updateList({}, true);
    EXPECT_EQ(adapter->numberOfRowsInTableView(), 0);
    EXPECT_EQ(adapter->rowCount(), 0);
    EXPECT_EQ(adapter->getItemAtRow(0), nullptr);
}

TEST_F(SimpleTableFixture, UpdateItemReplacesTheFirstMatchAndRedrawsOnlyItsRow) {
    const auto renamed = person(2, "Bob");
    // SetUp has already drawn cells, so the count restarts here. Redrawing row 1 alone gives 1,
    // where a reload of the whole table would give 3.
    cellsMade = 0;
    // The result is false although the item is found and replaced, so it can't be read as a sign
    // of a match.
    EXPECT_FALSE(adapter->updateItem(renamed));
    EXPECT_EQ(adapter->list()[1], renamed);
    EXPECT_EQ(adapter->rowCount(), 3);
    EXPECT_EQ(cellText(1), "Bob");
    EXPECT_EQ(cellsMade, 1);

    adapter->updateItem(renamed);  // the very object: only redrawn
    EXPECT_EQ(cellsMade, 2);
    adapter->updateItem(person(9, "Nobody"));  // no match: nothing
    EXPECT_EQ(cellsMade, 2);
    EXPECT_FALSE(adapter->updateItem(nullptr));

    // Ann and her twin share id 1. The search ends at row 0, so the twin's pointer in row 1 must
    // survive the update.
    const auto twin = person(1, "Ann again");
    adapter->updateList({a, twin}, true);
    adapter->updateItem(person(1, "Anna"));
    EXPECT_EQ(as(adapter->list()[0]).name, "Anna");
    EXPECT_EQ(adapter->list()[1], twin);
}

TEST_F(SimpleTableFixture, CellsAreMadeOnlyForRowsOnScreen) {
    std::vector<TableItem> many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back(person(i, "P" + std::to_string(i)));
    }
    cellsMade = 0;
    adapter->updateList(many, true);
    // The most rows that can show from the top: the whole ones plus one cut off at the bottom. A
    // viewport 280 high gives 280 / 30 + 1 = 10.
    const int screen = table.viewport()->height() / 30 + 1;
    EXPECT_LE(cellsMade, screen);
    EXPECT_EQ(cellText(0), "P0");
    EXPECT_EQ(cellText(1999), "");  // not on screen: no cell
    QCoreApplication::processEvents();  // the table lays out its new rows
    // The scroll bar's maximum covers the new rows only once they are laid out, so the events have
    // to run before this line.
    table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
    EXPECT_EQ(cellText(1999), "P1999");
    EXPECT_EQ(cellText(0), "");
    EXPECT_LE(TableRowViews::of(&table)->shownViewCount(), screen);
    cellsMade = 0;
    adapter->updateItem(person(5, "Five"));  // off screen: replaced, not drawn
    EXPECT_EQ(cellsMade, 0);
    EXPECT_EQ(as(adapter->list()[5]).name, "Five");
}

// With an identifier, the cells of the rows on screen are kept and filled again by reloads and
// redraws, and cells leaving the screen serve the rows coming in; without one, each row asked for
// gets a new cell.
TEST_F(SimpleTableFixture, CellsOfAnIdentifierAreReused) {
    struct Case {
        const char* identifier;
        bool reused;
    } cases[] = {{"", false}, {"Person", true}};
    for (const Case& kind : cases) {
        SCOPED_TRACE(kind.identifier);
        adapter->cellIdentifier = QString::fromLatin1(kind.identifier);
        adapter->updateList({a, b, c}, true);
        // Remembered after the first load with this identifier, so that the reload below can be
        // checked for handing back the very same widget.
        QLabel* first = qobject_cast<QLabel*>(TableRowViews::of(&table)->viewAtRow(0));
        cellsMade = 0;
        adapter->updateList({b, a, person(3, "Cid")}, true);
        EXPECT_EQ(cellText(0), "Bo");
        EXPECT_EQ(cellText(2), "Cid");
        // Without reuse the reload makes a cell for each of the three rows, and the redraw below
        // adds a fourth. With reuse both figures stay 0, because the old labels are filled with
        // the new texts.
        EXPECT_EQ(cellsMade, kind.reused ? 0 : 3);
        EXPECT_EQ(TableRowViews::of(&table)->viewAtRow(0) == first, kind.reused);
        adapter->updateItem(person(2, "Bob"));
        EXPECT_EQ(cellText(0), "Bob");
        EXPECT_EQ(cellsMade, kind.reused ? 0 : 4);
    }
    std::vector<TableItem> many;
    for (int i = 0; i < 500; ++i) {
        many.push_back(person(i, "P" + std::to_string(i)));
    }
    adapter->updateList(many, true);
    QCoreApplication::processEvents();
    const int screen = table.viewport()->height() / 30 + 1;
    for (int page = 0; page < 20; ++page) {
        table.verticalScrollBar()->setValue(table.verticalScrollBar()->value() +
                                            table.viewport()->height());
    }
    // Names follow row numbers, so the top visible row, whichever it is by now, has to read P and
    // its own number. A reused cell that was not filled again would show another row's name.
    EXPECT_EQ(cellText(table.rowAt(0)), "P" + QString::number(table.rowAt(0)));
    // The bound leaves room for one screen of shown cells and one of kept cells, however many of
    // the 500 rows have passed by.
    EXPECT_LE(TableRowViews::of(&table)->liveViewCount(), 2 * screen);
}

TEST_F(SimpleTableFixture, AListChangedWithoutReloadShowsTheOldRowsUntilReloaded) {
    // Two counts part here: numberOfRowsInTableView follows the list at once and gives 1, while
    // rowCount keeps the 3 rows the table was last told of. reloadData brings them together again.
    adapter->updateList({a}, false);
    EXPECT_EQ(adapter->numberOfRowsInTableView(), 1);
    EXPECT_EQ(adapter->rowCount(), 3);
    adapter->reloadData();
    EXPECT_EQ(adapter->rowCount(), 1);
}

TEST_F(SimpleTableFixture, ClickingSelectsAndRedrawsThePreviousAndTheNewRow) {
    click(table.viewport(), rowCentre(1));
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0], b);
    EXPECT_EQ(adapter->selectedItem(), b);
    EXPECT_EQ(cellText(1), "Bo*");

    // Moving the selection touches two cells: Bo loses its star as the last selected item, and Cy
    // gains one.
    click(table.viewport(), rowCentre(2));
    EXPECT_EQ(adapter->selectedItem(), c);
    EXPECT_EQ(adapter->lastSelectedItem(), b);
    EXPECT_EQ(cellText(1), "Bo");
    EXPECT_EQ(cellText(2), "Cy*");

    // No identifier is set, so a redraw makes a cell and can be counted. The previous and the new
    // item are the same here, and their row must be redrawn once, not twice.
    cellsMade = 0;
    click(table.viewport(), rowCentre(2));
    EXPECT_EQ(adapter->lastSelectedItem(), adapter->selectedItem());
    EXPECT_EQ(cellsMade, 1);  // only the row itself
}

TEST_F(SimpleTableFixture, DoubleClickAndReturnOpenTheSelectedItem) {
    // Below the last row with nothing selected: the block gets null.
    doubleClick(table.viewport(), QPoint(50, 250));
    // Three rows of 30 end at y 90, so y 250 hits no row, yet the block is still called.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], nullptr);

    table.setFocus();
    QTest::keyClick(&table, Qt::Key_Return);
    EXPECT_EQ(opened.size(), 1u);  // nothing selected: Return does nothing

    click(table.viewport(), rowCentre(0));
    // Key_Enter is the key on the number pad; it has to work as Key_Return does.
    QTest::keyClick(&table, Qt::Key_Enter);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], a);
    // Opening goes by the selected item, not by the row under the pointer: the press lands on
    // empty space, and Ann is opened.
    doubleClick(table.viewport(), QPoint(50, 250));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2], a);
}

TEST_F(SimpleTableFixture, ClickedItemAndRowOperations) {
    click(table.viewport(), QPoint(50, 250), Qt::RightButton);
    EXPECT_EQ(adapter->getClickedItem(), nullptr);
    click(table.viewport(), rowCentre(2), Qt::RightButton);
    EXPECT_EQ(adapter->getClickedItem(), c);

    std::vector<std::pair<TableItem, int64_t>> operations;
    adapter->itemOperationBlock = [&](const TableItem& item, int64_t tag) {
        operations.emplace_back(item, tag);
    };
    // The button is a child of row 1's cell view, and that ancestry is what leads from a control
    // to its item, Bo. A widget outside the table and a null pointer lead to no row, so they add
    // no operation. The tag arrives unchanged.
    auto* close = new QPushButton(TableRowViews::of(&table)->viewAtRow(1));
    adapter->itemOperationForView(close, 1);
    QWidget outside;
    adapter->itemOperationForView(&outside, 1);
    adapter->itemOperationForView(nullptr, 1);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].first, b);
    EXPECT_EQ(operations[0].second, 1);
}

TEST_F(SimpleTableFixture, SelectionSetInCodeDoesNotTellTheOwner) {
    // A new Person with id 3 selects Cy by comparison. The cell gets its star, but the selection
    // block stays silent and Qt's selection model stays empty, because the adapter keeps its
    // selected item apart from that model.
    adapter->updateSelectedItem(person(3, "Cy"));
    EXPECT_TRUE(selections.empty());
    EXPECT_EQ(cellText(2), "Cy*");
    EXPECT_TRUE(table.selectionModel()->selectedRows().isEmpty());
    // Not in the list: selected all the same; only the row selected two changes ago redraws.
    adapter->updateSelectedItem(person(7, "Zed"));
    EXPECT_EQ(as(adapter->selectedItem()).id, 7);
    // Nothing was selected two changes ago, so no row is redrawn now, and Cy keeps a star although
    // Zed is the selected item.
    EXPECT_EQ(cellText(2), "Cy*");
    adapter->resetSelect();
    EXPECT_EQ(adapter->selectedItem(), nullptr);
    EXPECT_EQ(adapter->lastSelectedItem(), nullptr);
}

TEST_F(SimpleTableFixture, WorkFromACoreThreadRunsLaterOnTheMainThread) {
    std::thread core([&] { adapter->reset(); });
    // After the join the call has returned, but its work still waits in the main thread's event
    // queue. Nothing runs that queue until qWaitFor does so below.
    core.join();
    // The main thread has not got to it yet: the table still sees the old list.
    EXPECT_EQ(adapter->numberOfRowsInTableView(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return adapter->numberOfRowsInTableView() == 0; }, 2000));

    // Work queued for an adapter that is gone does nothing.
    std::weak_ptr<SimpleTableAdapter> weak = adapter;
    // The thread holds a strong pointer just for the call. The join comes before the fixture gives
    // up its own pointer, so the adapter dies on the main thread with the update still queued, and
    // processEvents then runs the queue without it.
    std::thread late([weak] {
        if (auto self = weak.lock()) {
            self->updateList({person(5, "E")}, false);
        }
    });
    late.join();
    adapter.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(weak.expired());
}

TEST(SimpleTableAdapter, ATableOutlivingItsAdapterAsksNobody) {
    QTableView table;
    auto adapter = std::make_shared<SimpleTableAdapter>();
    adapter->rowHeight = 30;
    adapter->cellFactory = [] { return new QLabel("x"); };
    adapter->bindTableView(&table);
    adapter->updateList({person(1, "A")}, true);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    // The adapter is the table's model. A Qt view drops a model that is destroyed, so model()
    // turns null and the click finds nobody to ask.
    adapter.reset();
    click(table.viewport(), QPoint(20, 10));
    EXPECT_EQ(table.model(), nullptr);
}

// Two sections with a plain header and one whose header takes its own clicks.
class Sections : public ISectionTableDelegate {
  public:
    // Row counts by section, headers not included: {2, 0} makes four flat rows, namely header 0,
    // its two rows and header 1.
    std::vector<int64_t> rows{2, 0};
    bool selfClickingHeaders = false;
    std::vector<std::string> calls;

    int64_t numberOfSections(QTableView*) override { return static_cast<int64_t>(rows.size()); }
    int64_t numberOfRowsInSection(QTableView*, int64_t s) override {
        return rows[static_cast<size_t>(s)];
    }
    double heightOfSection(QTableView*, int64_t) override { return 20; }
    double heightOfRow(QTableView*, int64_t, int64_t) override { return 40; }
    // The row comes before the section in the arguments, but the label reads section first: row 1
    // of section 0 gives "row 0.1".
    QWidget* viewForTableRow(QTableView*, int64_t row, int64_t section) override {
        return new QLabel(QString("row %1.%2").arg(section).arg(row));
    }
    QWidget* headerViewForTableSection(QTableView*, int64_t section) override {
        // This cell keeps the press for itself, so its click has to reach the log by way of the
        // controller and not the table.
        if (selfClickingHeaders) {
            return new V2BaseTableCellView;
        }
        return new QLabel(QString("section %1").arg(section));
    }
    void sectionHeaderOnClick(QTableView*, int64_t s) override {
        // Logged before the hook runs, so the entry is there even when the hook reloads the table
        // in the middle of the click.
        log("click header", s);
        if (onHeaderClick) {
            onHeaderClick();
        }
    }
    std::function<void()> onHeaderClick;
    bool shouldSelectRow(QTableView*, int64_t row, int64_t s) override {
        // Selecting a row leaves this entry in the log, which is why tests clear calls between the
        // selecting click and the action they check.
        log("should select " + std::to_string(row), s);
        return true;
    }
    void sectionHeaderOnDoubleClick(QTableView*, int64_t s) override { log("dclick header", s); }
    void rowOnDoubleClick(QTableView*, int64_t row, int64_t s) override {
        log("dclick row " + std::to_string(row), s);
    }

  private:
    void log(const std::string& what, int64_t section) {
        calls.push_back(what + " in " + std::to_string(section));
    }
};

class EnterSections : public Sections {
  public:
    // Sections itself does not override this, so a test chooses between the two classes to have
    // Return logged or not.
    bool rowOnEnterClick(QTableView*, int64_t row, int64_t s) override {
        calls.push_back("enter " + std::to_string(row) + " in " + std::to_string(s));
        return true;
    }
};

TEST(SectionTableController, FlatRowsMapToSectionsAndRows) {
    SectionTableController controller;
    // Without a delegate there are no rows, and even row 0 has no path.
    EXPECT_EQ(controller.numberOfRowsInTableView(), 0);
    EXPECT_FALSE(controller.rowToIndexPath(0));
    Sections sections;
    controller.setDelegate(&sections);
    EXPECT_EQ(controller.numberOfRowsInTableView(), 4);
    // A path holds the section, then the row, with -1 for the header. Section 0 takes 1 + 2 flat
    // rows, so flat row 3 is the header of section 1. That section adds nothing more, so 4 is past
    // the end.
    const std::pair<int64_t, std::optional<TableIndexPath>> table[] = {
        {0, TableIndexPath{0, -1}}, {1, TableIndexPath{0, 0}}, {2, TableIndexPath{0, 1}},
        {3, TableIndexPath{1, -1}}, {4, std::nullopt},         {-1, std::nullopt},
    };
    for (const auto& [row, path] : table) {
        EXPECT_EQ(controller.rowToIndexPath(row), path) << row;
    }
    EXPECT_EQ(controller.heightOfRow(0), 20);
    EXPECT_EQ(controller.heightOfRow(1), 40);
    // A row without a path still gets a positive height, 1.0 and not 0.
    EXPECT_EQ(controller.heightOfRow(7), 1.0);
    // The count comes from the delegate when asked, so it drops without a reload.
    sections.rows.clear();
    EXPECT_EQ(controller.numberOfRowsInTableView(), 0);
}

class SectionTableFixture : public testing::Test {
  protected:
    void start(Sections& delegate) {
        // The controller gets the address of the test's own delegate, so that object has to stay
        // alive while the table is in use.
        controller.setDelegate(&delegate);
        controller.bindTable(&table);
        controller.reloadData();
        table.resize(240, 300);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }
    QPoint rowCentre(int row) const { return table.visualRect(controller.index(row, 0)).center(); }
    QTableView table;
    SectionTableController controller;
};

TEST_F(SectionTableFixture, HeaderClicksAreReportedOnceAndSelectNothing) {
    Sections sections;
    start(sections);
    EXPECT_EQ(table.rowHeight(0), 20);
    EXPECT_EQ(table.rowHeight(1), 40);
    // Row 2 is selected first so that the header click has something to disturb: afterwards row 2
    // must still be selected, and the log must hold a single entry.
    click(table.viewport(), rowCentre(2));
    EXPECT_EQ(table.selectionModel()->selectedRows().value(0).row(), 2);
    sections.calls.clear();
    click(table.viewport(), rowCentre(0));
    EXPECT_EQ(sections.calls, std::vector<std::string>{"click header in 0"});
    EXPECT_EQ(table.selectionModel()->selectedRows().value(0).row(), 2);

    sections.calls.clear();
    doubleClick(table.viewport(), rowCentre(3));
    // Counts one kind of entry, since a double click can leave others in the log too, such as the
    // one from shouldSelectRow.
    EXPECT_EQ(std::count(sections.calls.begin(), sections.calls.end(), "dclick header in 1"), 1);
    doubleClick(table.viewport(), rowCentre(1));
    EXPECT_EQ(std::count(sections.calls.begin(), sections.calls.end(), "dclick row 0 in 0"), 1);
}

TEST_F(SectionTableFixture, HeadersThatTakeTheirClicksReportThroughTheController) {
    Sections sections;
    sections.selfClickingHeaders = true;
    start(sections);
    click(table.viewport(), rowCentre(3));
    EXPECT_EQ(sections.calls, std::vector<std::string>{"click header in 1"});
    EXPECT_TRUE(table.selectionModel()->selectedRows().isEmpty());
}

TEST_F(SectionTableFixture, ReturnReachesOnlyADelegateThatAnswersIt) {
    EnterSections sections;
    start(sections);
    table.setFocus();
    QTest::keyClick(&table, Qt::Key_Return);  // nothing selected
    EXPECT_TRUE(sections.calls.empty());
    click(table.viewport(), rowCentre(2));
    sections.calls.clear();
    QTest::keyClick(&table, Qt::Key_Return);
    // Flat row 2 is row 1 of section 0, because the header takes flat row 0.
    EXPECT_EQ(sections.calls, std::vector<std::string>{"enter 1 in 0"});
}

TEST_F(SectionTableFixture, FloatingGroupRowsGetTheRowBackground) {
    Sections sections;
    controller.floatsGroupRows = true;
    start(sections);
    EXPECT_TRUE(controller.isGroupRow(0));
    EXPECT_FALSE(controller.isGroupRow(1));
    EXPECT_TRUE(controller.isGroupRow(3));
    EXPECT_NE(dynamic_cast<V2BaseTableRowView*>(TableRowViews::of(&table)->viewAtRow(0)),
              nullptr);
    EXPECT_EQ(dynamic_cast<V2BaseTableRowView*>(TableRowViews::of(&table)->viewAtRow(1)),
              nullptr);
    // The flag is read when isGroupRow is called, so clearing it shows at once, without a reload.
    controller.floatsGroupRows = false;
    EXPECT_FALSE(controller.isGroupRow(0));
}

TEST_F(SectionTableFixture, TheTopSectionsHeaderStaysPinnedWhileItsRowsScroll) {
    Sections sections;
    sections.rows = {8, 8};  // headers at flat rows 0 and 9 (y 0 and 340)
    controller.floatsGroupRows = true;
    // With scrolling per pixel the bar's value is a y offset, which the numbers below rely on; per
    // item it would count rows.
    table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    start(sections);
    const auto pinnedText = [&] {
        // Fetched anew on each call, because scrolling and reloading can change which view is
        // pinned, or remove it.
        QWidget* pinned = controller.floatingHeader();
        auto* label = pinned != nullptr ? pinned->findChild<QLabel*>() : nullptr;
        return label != nullptr ? label->text() : QString();
    };
    EXPECT_EQ(controller.floatingHeader(), nullptr);  // the header is at its own place

    table.verticalScrollBar()->setValue(100);
    ASSERT_NE(controller.floatingHeader(), nullptr);
    EXPECT_EQ(pinnedText(), "section 0");
    EXPECT_EQ(controller.floatingHeader()->geometry(), QRect(0, 0, table.viewport()->width(), 20));
    EXPECT_NE(test::childOfType<V2BaseTableRowView>(controller.floatingHeader()), nullptr);
    // A click on it is a click on the header, not on the row under it.
    sections.calls.clear();
    click(controller.floatingHeader(), QPoint(5, 10));
    EXPECT_EQ(sections.calls, std::vector<std::string>{"click header in 0"});
    EXPECT_TRUE(table.selectionModel()->selectedRows().isEmpty());
    // A header click that collapses the section reloads the table under the pinned copy.
    sections.onHeaderClick = [&] {
        // This runs while the pinned copy is still handling its click, so that copy must survive
        // until the event ends. With 7 rows the second header moves up from 340 to 300, still
        // below offset 100, so section 0 stays pinned.
        sections.rows[0] = 7;
        controller.reloadData();
    };
    click(controller.floatingHeader(), QPoint(5, 10));
    sections.onHeaderClick = nullptr;
    // Carries out pending deleteLater calls now. A pinned view that was marked for deletion would
    // be gone before the checks that follow.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(controller.floatingHeader(), nullptr);
    EXPECT_EQ(pinnedText(), "section 0");
    // Back to 8 rows, so that the next header is at 340 again for the offsets below.
    sections.rows[0] = 8;
    controller.reloadData();

    table.verticalScrollBar()->setValue(330);  // the next header arrives and pushes it up
    // At offset 330 the next header's top is at 340 - 330 = 10. The pinned one is 20 high and must
    // end there, so it starts at 10 - 20 = -10.
    EXPECT_EQ(controller.floatingHeader()->y(), -10);
    // The bar may stop short of 400: the content is 680 high and the viewport at most 300, so the
    // offset is at least 380, which is still past 340.
    table.verticalScrollBar()->setValue(400);
    EXPECT_EQ(pinnedText(), "section 1");
    EXPECT_EQ(controller.floatingHeader()->y(), 0);
    table.resize(300, 300);
    EXPECT_EQ(controller.floatingHeader()->width(), table.viewport()->width());
    table.verticalScrollBar()->setValue(0);
    EXPECT_EQ(controller.floatingHeader(), nullptr);

    // A pinned header that takes its own clicks reports them through the controller too.
    sections.selfClickingHeaders = true;
    // The reload is needed for the switch to show, since header views already made are still
    // labels.
    controller.reloadData();
    table.verticalScrollBar()->setValue(100);
    ASSERT_NE(controller.floatingHeader(), nullptr);
    auto* cell = test::childOfType<V2BaseTableCellView>(controller.floatingHeader());
    ASSERT_NE(cell, nullptr);
    // The cast brings the controller to the base type that delegate has, so that the two addresses
    // can be compared.
    EXPECT_EQ(cell->delegate, static_cast<V2BaseTableCellViewDelegate*>(&controller));
    sections.calls.clear();
    click(cell, QPoint(5, 10));
    EXPECT_EQ(sections.calls, std::vector<std::string>{"click header in 0"});

    controller.floatsGroupRows = false;
    controller.reloadData();
    table.verticalScrollBar()->setValue(100);
    EXPECT_EQ(controller.floatingHeader(), nullptr);
}

TEST(TableViews, ACellThatTakesItsClicksSwallowsThemWithoutDelegate) {
    auto adapter = std::make_shared<SimpleTableAdapter>();
    adapter->rowHeight = 30;
    adapter->cellFactory = [] { return new V2BaseTableCellView; };
    int selected = 0;
    adapter->itemSelectionBlock = [&](const TableItem&) { ++selected; };
    QTableView table;
    adapter->bindTableView(&table);
    adapter->updateList({person(1, "A")}, true);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    // The cell has no delegate to tell, yet the press must not travel on to the table: neither the
    // block nor Qt's selection may see it.
    click(table.viewport(), table.visualRect(adapter->index(0, 0)).center());
    EXPECT_EQ(selected, 0);
    EXPECT_TRUE(table.selectionModel()->selectedRows().isEmpty());
}

TEST(TableViews, ScrollViewsOfOneAspectEach) {
    V2TopHintScrollView hint;
    auto* tall = new QWidget;
    tall->resize(100, 1000);
    hint.setWidget(tall);
    hint.resize(120, 100);
    hint.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hint));
    // One wheel notch down. The content is 1000 high in a view of 100, so an ordinary scroll area
    // would move, while this one has to stay at 0.
    QWheelEvent wheel(QPointF(10, 10), hint.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(hint.viewport(), &wheel);
    EXPECT_EQ(hint.verticalScrollBar()->value(), 0);

    AutoHideScrollBarScrollView autoHide;
    autoHide.setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    autoHide.setWidget(content);
    autoHide.resize(100, 100);
    autoHide.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&autoHide));
    // Content exactly as high as the viewport counts as fitting and keeps auto-hiding on; the
    // single extra pixel below turns it off.
    content->resize(80, autoHide.viewport()->height());
    autoHide.setInLiveResize(true);
    autoHide.updateDuringLiveResize();
    EXPECT_TRUE(autoHide.autohidesScrollers());
    content->resize(80, autoHide.viewport()->height() + 1);
    autoHide.updateDuringLiveResize();
    EXPECT_FALSE(autoHide.autohidesScrollers());
    // Outside a live resize the last decision stands.
    autoHide.setInLiveResize(false);
    // Content 10 high would fit easily, so a fresh decision would give true. The false that
    // remains shows that neither resize led to one.
    content->resize(80, 10);
    autoHide.resize(100, 120);
    EXPECT_FALSE(autoHide.autohidesScrollers());
}

}  // namespace
}  // namespace quenda::app
