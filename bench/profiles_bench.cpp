// The contact card against its floors, offscreen, in one run:
// 1. a colleague's card with 40 directory attributes opened in its window, from the call to the
//    first painted frame with every row laid out, against a bare frameless QWidget with the same
//    80 QLabels built and painted;
// 2. the longest stall of the main thread while the header's blur of a large portrait runs and
//    is applied, against the longest stall over as long a span holding one repaint of the same
//    card without a blur (the repaint alone is printed too).
// Prints both times, the ratios and the goals (at most 2 times and under 50 ms; at most 1.5
// times), which are read by hand. With QUENDA_BENCH_STEPS set, each opening also prints when
// the card was loaded, shown, laid out and painted, and each blur run how long the portrait's
// call took, when the blur was painted, its longest gap (and the longest before the blur came)
// beside that run's floor. The process runs with the application's allocator settings.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/profiles/V3FriendInfoViewController.h"
#include "app/profiles/V3FriendInfoWindowController.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/services/ProfileService.h"
#include "app/toolkit/AppStrings.h"
#include "bench/BenchClock.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/events/EventPort.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/ProcessMemory.h"
#include "platform/ui/MainLoop.h"

using namespace quenda;
using namespace quenda::app;
using quenda::bench::Clock;
using quenda::bench::median;
using quenda::bench::msSince;

namespace {

constexpr int kAttributes = 40;
constexpr int kRuns = 15;
constexpr int64_t kMe = 10001;
constexpr int64_t kColleague = 10007;

std::shared_ptr<ZuBMPerson> colleague() {
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(kColleague);
    person->setUserName("grace");
    person->setNickName("Grace");
    person->setRelation(2);
    return person;
}

// The colleague's directory record: the five standard fields and 40 extended attributes.
std::shared_ptr<ZuBMStaff> colleagueRecord() {
    auto staff = ZuBMStaff::initWithPerson(colleague());
    staff->setIsValidStaff(true);
    staff->setStaffName(std::string("Grace Hopper"));
    staff->setStaffZuAccountNumber(std::string("grace"));
    staff->setStaffDepartmentName(std::string("Compilers"));
    staff->setStaffMobile(std::string("13800000000"));
    staff->setStaffEmail(std::string("grace@corp.test"));
    nlohmann::json attrs = nlohmann::json::array();
    for (int i = 0; i < kAttributes; ++i)
        attrs.push_back({{"name", "Attribute " + std::to_string(i)},
                         {"tp", 1},
                         {"value", "value of attribute " + std::to_string(i)}});
    staff->setStaffExtattr(std::make_shared<const nlohmann::json>(nlohmann::json{{"attrs", attrs}}));
    return staff;
}

// The profiles of a signed-in user kept in memory: the directory answers at once; nothing else
// is asked by the card under measure.
class MemoryProfiles : public IProfileService {
  public:
    MemoryProfiles() : record_(colleagueRecord()) {
        me_->setUid(kMe);
        for (auto* port : {&personChanged_, &login_, &status_, &auth_})
            *port = EventPort::create(owner_);
    }
    std::shared_ptr<ZuBMUser> myself() override { return me_; }
    void person(UserId, Completion<std::shared_ptr<ZuBMPerson>> done) override {
        done.succeed(colleague());
    }
    std::vector<std::shared_ptr<ZuBMTeam>> cachedTeamList() override { return {}; }
    void getVerifyCode(int32_t, UserId, Completion<Verification> done) override { refuse(done); }
    void addPerson(UserId, std::string, Verification, TeamId, Completion<int32_t> done) override {
        refuse(done);
    }
    void securityVerify(int32_t, UserId,
                        Completion<std::shared_ptr<ZUIMSSecurityResult>> done) override {
        refuse(done);
    }
    void friendDelete(UserId, std::shared_ptr<const ZUIMSSecurityResult>,
                      Completion<int32_t> done) override {
        refuse(done);
    }
    void friendBlock(UserId, Completion<int32_t> done) override { refuse(done); }
    void setFriendMonicker(UserId, std::string, Completion<int32_t> done) override { refuse(done); }
    std::shared_ptr<ZuBMPerson> cachedPerson(UserId) override { return colleague(); }
    void loadPerson(UserId, Completion<std::shared_ptr<ZuBMPerson>> done) override { refuse(done); }
    void getPerson(UserId, Completion<std::shared_ptr<ZuBMPerson>> done) override {
        done.succeed(colleague());
    }
    void staff(UserId, std::function<void(std::shared_ptr<ZuBMStaff>)> done) override {
        done(record_);
    }
    void fireToRefreshNotify(const std::shared_ptr<ZuBMPerson>&) override {}
    void setCurrentUserStatus(int32_t, Completion<void> done) override { refuse(done); }
    void userSet(std::map<std::string, std::string>, Completion<int32_t> done) override {
        refuse(done);
    }
    void followPublicAccount(PublicAccountId,
                             Completion<std::shared_ptr<ZuBMPublicAccount>> done) override {
        refuse(done);
    }
    std::shared_ptr<IEventSource> onPersonChanged() override { return personChanged_; }
    std::shared_ptr<IEventSource> onLogin() override { return login_; }
    std::shared_ptr<IEventSource> onStatusChange() override { return status_; }
    std::shared_ptr<IEventSource> onAuth2Finish() override { return auth_; }

  private:
    template <class C>
    static void refuse(C& done) {
        done.fail(makeError("bench", 0, "not in the benchmark"));
    }
    std::shared_ptr<ZuBMUser> me_ = std::make_shared<ZuBMUser>();
    std::shared_ptr<ZuBMStaff> record_;
    std::shared_ptr<int> owner_ = std::make_shared<int>(0);
    std::shared_ptr<EventPort> personChanged_, login_, status_, auth_;
};

QImage portrait(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    for (int y = 0; y < side; y += 16)
        for (int x = 0; x < side; x += 16)
            p.fillRect(x, y, 16, 16, QColor::fromHsv((x + y) % 360, 160, 220));
    return image;
}

void benchOpenCard(const std::shared_ptr<MemoryProfiles>& profiles) {
    std::vector<double> ours;
    std::vector<double> floor;
    for (int run = 0; run < kRuns; ++run) {
        {
            const auto start = Clock::now();
            // No application around the card: nothing to navigate to.
            V3FriendInfoWindowController controller(profiles, nullptr);
            controller.setFriendInfo(colleague());
            controller.loadInfoView();
            const double tLoad = msSince(start);
            QWidget* window = controller.window();
            window->show();
            const double tShow = msSince(start);
            V3FriendInfoViewController* card = controller.friendInfoViewController();
            // Events are handled at least once, as the floor's are, however soon the card is
            // laid out.
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            do
                QApplication::processEvents();
            while (card->laidOutMode() != CardMode::Colleague && Clock::now() < deadline);
            const double tLaid = msSince(start);
            window->repaint();
            if (getenv("QUENDA_BENCH_STEPS"))
                std::printf("load %.1f show %.1f laid %.1f painted %.1f\n", tLoad, tShow, tLaid, msSince(start));
            ours.push_back(msSince(start));
            if (card->laidOutMode() != CardMode::Colleague) {
                std::printf("the colleague's card was never laid out\n");
                std::exit(1);
            }
        }
        {
            const auto start = Clock::now();
            QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
            window.resize(V3FriendInfoWindowController::kWidth, V3FriendInfoWindowController::kHeight);
            for (int i = 0; i < kAttributes; ++i) {
                auto* key = new QLabel(QStringLiteral("Attribute %1：").arg(i), &window);
                key->setGeometry(4, 10 + 24 * i, 54, 17);
                auto* value = new QLabel(QStringLiteral("value of attribute %1").arg(i), &window);
                value->setTextFormat(Qt::PlainText);
                value->setGeometry(58, 10 + 24 * i, 278, 17);
            }
            window.show();
            QApplication::processEvents();
            window.repaint();
            floor.push_back(msSince(start));
        }
        QApplication::processEvents();
    }
    const double a = median(ours);
    const double b = median(floor);
    std::printf("colleague's card with %d attributes: call to first painted frame %.2f ms (median of %d)\n",
                kAttributes, a, kRuns);
    std::printf("floor, a frameless QWidget with the same %d QLabels built and painted: %.2f ms\n",
                kAttributes * 2, b);
    std::printf("ratio ours / floor: %.2f (goal: at most 2, and under 50 ms)\n", a / b);
}

void benchBlurStall() {
    V3FriendInfoWindowController controller(std::make_shared<MemoryProfiles>(), nullptr);
    controller.setFriendInfo(colleague());
    controller.loadInfoView();
    QWidget* window = controller.window();
    window->show();
    QApplication::processEvents();
    V3PersonInfoView* view = controller.friendInfoViewController()->view();
    // Both portraits are made before the runs: a picture made inside a run would count its own
    // making as the card's stall.
    const QImage large = portrait(1600);
    const QImage mirrored = large.mirrored();

    // The main thread's longest gap between ticks of a zero timer while it runs.
    struct GapProbe {
        QElapsedTimer gap;
        double longest = 0;
        QTimer tick;
        GapProbe() {
            tick.setInterval(0);
            QObject::connect(&tick, &QTimer::timeout, [this] {
                longest = std::max(longest, gap.nsecsElapsed() / 1e6);
                gap.restart();
            });
        }
        void start() {
            longest = 0;
            gap.start();
            tick.start();
        }
        double stop() {
            longest = std::max(longest, gap.nsecsElapsed() / 1e6);
            tick.stop();
            return longest;
        }
    } probe;

    std::vector<double> stalls;
    std::vector<double> floors;
    std::vector<double> repaints;
    for (int run = 0; run < kRuns; ++run) {
        // One repaint of the card alone, no blur running.
        {
            const auto start = Clock::now();
            view->repaint();
            repaints.push_back(msSince(start));
        }
        // Ours: the longest gap from the portrait set to the blur applied and painted.
        const uint64_t applied = view->blursApplied();
        probe.start();
        const auto setAt = Clock::now();
        view->setHeadimage(run % 2 ? large : mirrored);
        const double call = msSince(setAt);
        const auto deadline = setAt + std::chrono::seconds(10);
        while (view->blursApplied() == applied && Clock::now() < deadline)
            QApplication::processEvents();
        const double waiting = probe.longest;
        // The applied blur's paint.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        stalls.push_back(probe.stop());
        const double span = msSince(setAt);
        if (view->blursApplied() == applied) {
            std::printf("the blur never came\n");
            std::exit(1);
        }
        // The floor, seen the same way: the longest gap over as long a span in which the card is
        // repainted once, no blur running. (A machine that is busy elsewhere stalls both alike.)
        probe.start();
        const auto floorAt = Clock::now();
        view->update();
        while (msSince(floorAt) < span)
            QApplication::processEvents();
        floors.push_back(probe.stop());
        if (getenv("QUENDA_BENCH_STEPS"))
            std::printf("call %.2f ms, until painted %.1f ms, longest gap %.2f ms (%.2f ms before the blur"
                        " came); floor's longest gap %.2f ms, the card's repaint alone %.2f ms\n",
                        call, span, stalls.back(), waiting, floors.back(), repaints.back());
    }
    const double a = median(stalls);
    const double b = median(floors);
    std::printf("header blur of a 1600 px portrait: longest main-thread stall %.2f ms (median of %d)\n",
                a, kRuns);
    std::printf("floor, one repaint of the same card without a blur, longest stall over as long: %.2f ms"
                " (the repaint alone %.2f ms)\n",
                b, median(repaints));
    std::printf("ratio ours / floor: %.2f (goal: at most 1.5)\n", a / b);
}

}  // namespace

int main(int argc, char** argv) {
    // The application's allocator settings, made by the same start-up call.
    quenda::tuneProcessAllocator();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The cards hop to the GUI thread through the main queue, pumped by Qt's loop.
    ui::installMainQueuePump();
    if (!installAppStrings(QStringLiteral("en"))) {
        std::printf("no string table\n");
        return 1;
    }
    benchOpenCard(std::make_shared<MemoryProfiles>());
    benchBlurStall();
    ui::uninstallMainQueuePump();
    return 0;
}
