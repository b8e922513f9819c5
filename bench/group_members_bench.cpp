// The members page of the group information window for a 2 000-member group, offscreen: the
// members weighed and sorted, put into the page's table model and the table painted, against a
// QSortFilterProxyModel sorted with QCollator over the same 2 000 names under a QTableView.
// Prints both times and the ratio; the goal (at most 4 times the floor) is read by hand.
#include <QApplication>
#include <QCollator>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/groups/GroupInfoAdapter.h"
#include "app/groups/GroupInfoMemberViewController.h"
#include "bench/BenchClock.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"

using namespace quenda;
using namespace quenda::app;
using quenda::bench::Clock;
using quenda::bench::msSince;

namespace {

using quenda::bench::median;

constexpr int kMembers = 2000;
// Each run times the page and then the floor, so a slow spell of the machine tends to touch both
// medians.
constexpr int kRuns = 15;

// Every third name is Han, the rest Latin, so the sort has to order mixed scripts, mixed case and
// a leading underscore. The number at the end keeps names distinct for distinct i: 13 gives
// "Bob13", 12 gives "李王12". i must not be negative, since it picks the array elements.
std::string nameFor(int i) {
    static const char* han[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
    static const char* latin[] = {"anna", "Bob", "carl", "Dora", "_eve", "Frank"};
    if (i % 3 == 0)
        return std::string(han[i % 10]) + han[(i / 10) % 10] + std::to_string(i);
    return std::string(latin[i % 6]) + std::to_string(i);
}

// A collator that compares case-insensitively, as the floor's proxy sorts.
class CollatorProxy : public QSortFilterProxyModel {
  public:
    CollatorProxy() { collator_.setCaseSensitivity(Qt::CaseInsensitive); }

  protected:
    // The proxy calls this for pairs of cells in the sorted column; data() without a role gives
    // the displayed text.
    bool lessThan(const QModelIndex& a, const QModelIndex& b) const override {
        return collator_.compare(a.data().toString(), b.data().toString()) < 0;
    }

  private:
    QCollator collator_;
};

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform when the application object is built, so this has to come before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(300001);
    group->setOwner(1);
    std::vector<int64_t> managers;
    // Uids 2 to 19 are managers and 1 is the owner; members get uid i + 1 below, so these are the
    // first 19 of them.
    for (int64_t id = 2; id < 20; ++id)
        managers.push_back(id);
    group->setManagersUID(managers);
    std::vector<std::shared_ptr<ZuBMPerson>> members;
    QStringList names;
    for (int i = 0; i < kMembers; ++i) {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(i + 1);
        person->setUserName(nameFor(i));
        // The nickname comes from another index, so it differs from the user name: member 2 is
        // "carl2" with the nickname "陈王15".
        person->setNickName(nameFor(i * 7 + 1));
        members.push_back(person);
        // Converted here, so that the floor's time holds no string conversion.
        names << QString::fromStdString(nameFor(i));
    }

    std::vector<double> ours;
    std::vector<double> floor;
    for (int run = 0; run < kRuns; ++run) {
        {
            QTableView table;
            table.resize(520, 360);
            auto* adapter = new GroupInfoAdapter(&table, nullptr);
            table.setModel(adapter);
            table.show();
            // Showing the empty table is done before the clock starts.
            QApplication::processEvents();
            const auto start = Clock::now();
            // Sorting is part of the measured time, as it is for the floor.
            adapter->setContent(group, GroupInfoMemberViewController::sortMembers(members, *group));
            table.repaint();
            // Runs the layout and paint events still queued, so that they count too.
            QApplication::processEvents();
            ours.push_back(msSince(start));
        }
        {
            QTableView table;
            table.resize(520, 360);
            QStandardItemModel model(0, 4);
            CollatorProxy proxy;
            proxy.setSourceModel(&model);
            table.setModel(&proxy);
            table.show();
            QApplication::processEvents();
            const auto start = Clock::now();
            // The proxy and the view are already attached, so each append also pays for their row
            // insertion work. The model owns the items.
            for (const QString& name : names)
                model.appendRow({new QStandardItem, new QStandardItem(name), new QStandardItem(name),
                                 new QStandardItem});
            // Until this call the proxy keeps the source order, so the rows are sorted once, by
            // the user name in column 1.
            proxy.sort(1);
            table.repaint();
            QApplication::processEvents();
            floor.push_back(msSince(start));
        }
    }
    const double a = median(ours);
    const double b = median(floor);
    std::printf("members page, %d members: sorted and painted %.2f ms (median of %d)\n", kMembers, a, kRuns);
    std::printf("floor, QSortFilterProxyModel with QCollator: %.2f ms\n", b);
    std::printf("ratio ours / floor: %.2f (goal: at most 4)\n", a / b);
    return 0;
}
