/*
 * Exercises the toolkit's helpers: date and age texts, input checks, picture cropping and
 * blurring, and the high-definition voice converter. Date tests build an instant from UTC text
 * with `at` and read it under a LocalZone, so one instant can fall on different calendar days.
 * Their fixture fills the shared main string table before each test and empties it afterwards. The
 * blur test receives its answers on another thread and gathers them under a mutex, and the voice
 * test swaps the process-wide converter and clears it again at its end.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QPainter>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/toolkit/AppStrings.h"
#include "app/toolkit/CommonUtilManager.h"
#include "app/toolkit/GaussianBlurImg.h"
#include "app/toolkit/HDVoiceCodec.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/VoiceConversion.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

// Runs the test body in a local time zone and restores the previous one.
class LocalZone {
  public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied into a string at once, because the setenv below may invalidate the storage
            // that getenv returned.
            old_ = old;
        }
        // POSIX zone strings count the hours west of Greenwich, so "CST-8" is eight hours ahead of
        // UTC and "EST5" five hours behind.
        setenv("TZ", zone, 1);
        // The C library may keep using the zone it read earlier until tzset makes it read TZ
        // again.
        tzset();
    }
    ~LocalZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            // `old_` tells an unset variable from an empty one, so a TZ that was absent is removed
            // rather than left behind as an empty value.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

Date at(const char* isoUtc) {
    QDateTime time = QDateTime::fromString(isoUtc, Qt::ISODate);
    // The text carries no offset and is parsed as local time. setTimeSpec keeps the clock fields
    // and relabels them as UTC; without it the instant would shift with whatever zone is active.
    time.setTimeSpec(Qt::UTC);
    return Date{static_cast<double>(time.toSecsSinceEpoch())};
}

class CommonUtilManagerTest : public testing::Test {
  protected:
    void SetUp() override {
        auto& table = ui::StringTable::main();
        table.setString("commonUtilManager_Today", "today");
        table.setString("commonUtilManager_Yestoday", "yesterday");
        table.setString("commonUtilManager_Tomorrow", "tomorrow");
    }
    // Clearing the whole table also drops entries that a single test added, such as the date
    // format of the birthday test.
    void TearDown() override { ui::StringTable::main().clear(); }
};

TEST_F(CommonUtilManagerTest, RelativeDaysAreLocalCalendarDays) {
    struct Case {
        const char* zone;
        const char* date;  // UTC
        const char* now;   // UTC
        const char* text;
    };
    // In the fourth row the two instants are only 12 hours apart, but in UTC-5 they read 01:00 on
    // the 27th and 13:00 on the 26th, hence "tomorrow". In the last row 20:00 UTC on the 28th is
    // 04:00 on the 29th in UTC+8, so the written date is the 29th.
    const Case cases[] = {
        // 20 hours ago, across local midnight in UTC+8 but not across UTC midnight.
        {"CST-8", "2016-02-26T01:00:00", "2016-02-26T21:00:00", "yesterday"},
        {"UTC0", "2016-02-26T01:00:00", "2016-02-26T21:00:00", "today"},
        // New York: 23:30 UTC on the 26th is still the 26th locally, like 'now'.
        {"EST5", "2016-02-26T23:30:00", "2016-02-26T18:00:00", "today"},
        {"EST5", "2016-02-27T06:00:00", "2016-02-26T18:00:00", "tomorrow"},
        {"UTC0", "2015-12-31T12:00:00", "2016-01-01T08:00:00", "yesterday"},
        {"UTC0", "2015-12-30T12:00:00", "2016-01-01T08:00:00", "2015-12-30"},
        {"CST-8", "2015-12-28T20:00:00", "2016-01-05T08:00:00", "2015-12-29"},
    };
    for (const Case& c : cases) {
        // Lives for one row, so its destructor restores the previous zone before the next row sets
        // its own.
        LocalZone zone(c.zone);
        EXPECT_EQ(CommonUtilManager::compareDate(at(c.date), at(c.now)), QString(c.text))
            << c.zone << " " << c.date;
    }
    EXPECT_FALSE(CommonUtilManager::compareDate(std::nullopt));
    LocalZone zone("CST-8");
    EXPECT_EQ(CommonUtilManager::getTime(at("2016-02-26T01:05:00")), "09:05");
}

// The time label of chat lines and notices: the day in the interface's language, yesterday only
// within the same month, then the local time.
TEST_F(CommonUtilManagerTest, ChatTimeLabelsReadInTheInterfacesLanguage) {
    const struct {
        const char* language;
        const char* date;  // UTC
        const char* now;   // UTC
        QString text;
    } cases[] = {
        {"en", "2016-02-26T03:41:00", "2016-02-26T09:00:00", "Today 11:41"},
        {"en", "2016-02-25T03:41:00", "2016-02-26T09:00:00", "Yesterday 11:41"},
        {"en", "2016-02-29T03:41:00", "2016-03-01T09:00:00", "2016-02-29 11:41"},
        {"en", "2015-12-30T03:41:00", "2016-01-05T09:00:00", "2015-12-30 11:41"},
        {"zh_CN", "2016-02-26T03:41:00", "2016-02-26T09:00:00", QString::fromUtf8("今天 11:41")},
        {"zh_CN", "2016-02-25T03:41:00", "2016-02-26T09:00:00", QString::fromUtf8("昨天 11:41")},
        {"zh_CN", "2016-02-29T03:41:00", "2016-03-01T09:00:00",
         QString::fromUtf8("2016年2月29日 11:41")},
    };
    // In this zone 03:41 UTC reads 11:41 and 09:00 UTC reads 17:00 of the same day, so the
    // conversion moves no row to another calendar day.
    LocalZone zone("CST-8");
    for (const auto& c : cases) {
        // Stops the test on failure, since the remaining rows would be compared in the wrong
        // language.
        ASSERT_TRUE(installAppStrings(QString::fromLatin1(c.language)));
        EXPECT_EQ(CommonUtilManager::chatTimeLabel(at(c.date), at(c.now)), c.text)
            << c.language << " " << c.date;
    }
}

TEST_F(CommonUtilManagerTest, AgesCountMonthAndDay) {
    // Passed in as a fixed day so that the ages don't depend on the clock. Born on 1990-06-01
    // gives 2016 - 1990 = 26 on the birthday itself, while 1990-06-02 is still one day short and
    // gives 25. Future dates give "0", and an unreadable month and day leave the plain difference
    // of years.
    const QDate today(2016, 6, 1);
    const std::pair<const char*, const char*> cases[] = {
        {"1990-12-31", "25"}, {"1990-06-01", "26"}, {"1990-05-31", "26"}, {"1990-06-02", "25"},
        {"1899-01-01", "0"},  {"1990/01/01", "0"},  {"2017-01-01", "0"},  {"2016-12-31", "0"},
        {"2016-01-01", "0"},  {" 1990-1-1", "26"},  {"abc-1-1", "0"},     {"1990-xx-yy", "26"},
    };
    for (const auto& [birthday, age] : cases) {
        EXPECT_EQ(CommonUtilManager::computeAge(birthday, today), age) << birthday;
    }
}

TEST_F(CommonUtilManagerTest, BirthdaysAndDatesKeepTheirCalendarDay) {
    ui::StringTable::main().setString("commonUtilManager_DateFormat", "dd.MM.yyyy");
    EXPECT_EQ(CommonUtilManager::getBrithdayWithString("0-0-0"), "");
    EXPECT_EQ(CommonUtilManager::getBrithdayWithString("1990-13-40"), "");
    EXPECT_FALSE(CommonUtilManager::getBrithdayWithStringToDate("0-0-0"));
    // The day must hold on both sides of UTC. If the text went through midnight UTC, 7 March would
    // read 19:00 on the 6th in UTC-5.
    for (const char* zone : {"EST5", "CST-8", "UTC0"}) {
        LocalZone local(zone);
        EXPECT_EQ(CommonUtilManager::getBrithdayWithString("1990-03-07"), "07.03.1990") << zone;
        EXPECT_EQ(CommonUtilManager::getBrithdayWithStringToDate("1990-03-07"), QDate(1990, 3, 7));
    }
    LocalZone local("UTC0");
    // 30 December 2019 lies in week 1 of 2020: the calendar year is written.
    EXPECT_EQ(CommonUtilManager::formatDateWithNSDate(at("2019-12-30T12:00:00")), "2019-12-30");
    EXPECT_EQ(CommonUtilManager::getBrithdayWithNSDate(at("2019-12-30T12:00:00")), "30.12.2019");
    EXPECT_EQ(CommonUtilManager::formatDateWithNSDate(std::nullopt), "");
}

// The address rows accept endings of two to four letters and refuse one or six, and a trailing
// space fails because the whole text must match. The number check allows a sign and outer white
// space but looks only at the form: the long row of nines passes although it exceeds 64 bits, so
// passing doesn't mean that the value fits an integer.
TEST(CommonUtilManager, InputChecks) {
    for (const char* good : {"a@b.cn", "x.y_z%+-@mail-1.example.info", "A@B.COM"}) {
        EXPECT_TRUE(CommonUtilManager::isEmail(good)) << good;
    }
    for (const char* bad :
         {"", "a@b.museum", "a@b.c", "a b@c.cn", "é@b.cn", "a@@b.cn", "a@b.cn "}) {
        EXPECT_FALSE(CommonUtilManager::isEmail(QString::fromUtf8(bad))) << bad;
    }
    EXPECT_FALSE(CommonUtilManager::isEmail(QString()));
    for (const char* good : {"123", " 123 \n", "-5", "+7", "99999999999999999999999"}) {
        EXPECT_TRUE(CommonUtilManager::isPureLongLong(good)) << good;
    }
    for (const char* bad : {"", "  ", "12a", "1.5", "- 5", "0x10"}) {
        EXPECT_FALSE(CommonUtilManager::isPureLongLong(bad)) << bad;
    }
}

QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::white);
    // Taking the rest of the height instead of half covers the last row of an odd height too; the
    // new image's memory is uninitialised.
    painter.fillRect(0, height / 2, width, height - height / 2, Qt::black);
    return image;
}

TEST(GaussianBlurImg, CropsTheMiddleBandInTheTargetShape) {
    EXPECT_EQ(GaussianBlurImg::cutSuitAbleImg(picture(240, 240), {10, 10})->size(), QSize(120, 66));
    // The target is 2:1, so the full width of 100 gives a height of 100 * 150 / 300 = 50.
    EXPECT_EQ(GaussianBlurImg::cutSuitAbleImg(picture(100, 200), {300, 150})->size(),
              QSize(100, 50));
    EXPECT_FALSE(GaussianBlurImg::cutSuitAbleImg(QImage(), {300, 150}));
    // 5 points up from the centre: the band of a 100 x 200 picture spans y 70..120 (Qt's
    // downward y), so its row 29 is still white and row 31 already black.
    const QImage band = *GaussianBlurImg::cutSuitAbleImg(picture(100, 200), {300, 150});
    // The picture turns black at y 100, which is row 30 of a band starting at y 70. A band centred
    // exactly would start at 75 and have its edge at row 25, making row 29 black.
    EXPECT_EQ(band.pixel(50, 29), qRgb(255, 255, 255));
    EXPECT_EQ(band.pixel(50, 31), qRgb(0, 0, 0));
}

TEST(GaussianBlurImg, BlursOnTheBackgroundQueueAndAnswersOnce) {
    std::mutex mutex;
    std::vector<std::optional<QImage>> answers;
    std::atomic<bool> onMain{false};
    const auto record = [&](std::optional<QImage> image) {
        std::lock_guard lock(mutex);
        onMain = onMain || MainQueue::isMainThread();
        answers.push_back(std::move(image));
    };
    GaussianBlurImg::gaussianBlurWithRadius(picture(240, 240), 4, {200, 110}, record);
    GaussianBlurImg::gaussianBlurWithRadius(QImage(), 4, {200, 110}, record);
    // Without a callback there is nobody to answer, so the wait below counts two answers for three
    // calls.
    GaussianBlurImg::gaussianBlurWithRadius(picture(240, 240), 4, {200, 110}, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return answers.size() == 2;
        },
        10000));
    std::lock_guard lock(mutex);
    // qWaitFor keeps running the main event loop, so an answer posted to the main thread would
    // have arrived and set the flag.
    EXPECT_FALSE(onMain);
    int blurred = 0;
    for (const auto& answer : answers) {
        if (!answer) {
            continue;
        }
        ++blurred;
        EXPECT_EQ(answer->size(), QSize(200, 110));
        // The hard white/black edge is soft now, and everything is tinted.
        const QRgb middle = answer->pixel(100, 55);
        EXPECT_GT(qRed(middle), 20);
        EXPECT_LT(qRed(middle), 235);
        // Close to the top the source is pure white, so a red value below 255 comes from the tint
        // and not from the edge.
        EXPECT_LT(qRed(answer->pixel(100, 2)), 255);
    }
    EXPECT_EQ(blurred, 1);
}

TEST(GaussianBlurImg, HighResolutionPicturesBlurTwiceAsFar) {
    QImage normal = picture(240, 240);
    QImage sharp = picture(480, 480);
    // 480 pixels at ratio 2 are 240 points, the same logical size as `normal`; both results have
    // the same pixel size, so their rows can be compared directly.
    sharp.setDevicePixelRatio(2);
    const QImage a = *GaussianBlurImg::blur(normal, 3, {120, 66});
    const QImage b = *GaussianBlurImg::blur(sharp, 3, {120, 66});
    // Count the rows between the white and the black side: the wider blur has more of them.
    const auto softRows = [](const QImage& image) {
        int rows = 0;
        for (int y = 0; y < image.height(); ++y) {
            const int red = qRed(image.pixel(60, y));
            rows += red > 30 && red < 190 ? 1 : 0;
        }
        return rows;
    };
    EXPECT_GT(softRows(b), softRows(a));
}

// The application's converter of high-definition voice files is the codec library's terminal;
// a file it cannot read converts to nothing and leaves no WAV behind.
TEST(HDVoiceCodec, TheInstalledConverterIsTheCodecLibraryAndLeavesNothingOnFailure) {
    test::TempDir dir;
    const std::string voice = (dir.path() / "broken.amr").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the converter opens it.
    std::ofstream(voice, std::ios::binary) << "not a voice file";
    // Start without a converter, so that the check below can only succeed through
    // installHDVoiceCodec.
    ui::setHDVoiceConverter(nullptr);
    installHDVoiceCodec();
    ASSERT_TRUE(ui::hasHDVoiceConverter());
    EXPECT_EQ(ui::MiscHelper::convertHDVoiceToWav(QString::fromStdString(voice)), "");
    EXPECT_FALSE(std::filesystem::exists(voice + ".wav"));
    ui::setHDVoiceConverter(nullptr);
}

}  // namespace
}  // namespace quenda::app
