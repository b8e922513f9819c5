// The service-account cards against the test peer: the panel form, the window with the follow
// button, a follow recorded at the peer with the success toast and the button hidden, a failed
// follow with the failure toast.
#include <QLabel>
#include <QPushButton>

#include "app/chat/V2ChatWindowController.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/kernel/WindowSlots.h"
#include "app/profiles/PublicInfoViewController.h"
#include "app/profiles/PublicInfoWindowController.h"
#include "app/shell/UIOperations.h"
#include "app/toolkit/ArrowPopover.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/ZUIMSPublicModule.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/StringTable.h"
#include "tests/app/profiles/ProfilePeerFixture.h"

namespace quenda::app {
namespace {

using test::kWait;

constexpr int64_t kWeather = 40001;
constexpr int64_t kNews = 40002;

// Both tests share this path: an account is put on the http peer, load() fetches it as a model
// object, and a card is shown for it. Putting the account comes first, because load() asks for it
// by id.
class PublicInfoTest : public test::ProfilePeerFixture {
  protected:
    // The base set-up runs first. Pointing the service root at the test's http server is what
    // makes follows() see the requests a card sends.
    void SetUp() override {
        test::ProfilePeerFixture::SetUp();
        ZUIMSPublicModule::setServiceRoot(http.url("/"));
    }
    // Turns the callback API into a blocking call. The optional tells "no answer yet" from
    // "answered with null"; the error itself is dropped, so callers must check the result for
    // null.
    std::shared_ptr<ZuBMPublicAccount> load(int64_t uid) {
        auto accounts = CoreAccess::current().publicAccounts;
        EXPECT_NE(accounts, nullptr);
        std::optional<std::shared_ptr<ZuBMPublicAccount>> found;
        accounts->loadPubById(PublicAccountId(uid),
                              [&found](std::shared_ptr<ZuBMPublicAccount> a, ErrorPtr) {
                                  // The result is stored from the main queue, which runs while
                                  // qWaitFor spins the event loop, so `found` is written and read
                                  // on one thread.
                                  MainQueue::post([&found, a] { found = a; });
                              });
        EXPECT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, kWait));
        return found.value_or(nullptr);
    }
    // Gives an empty string while no toast is up or it is hidden, so a wait that compares it with
    // an expected text simply keeps polling.
    QString toastText() {
        auto toast = ui->operations().mainWindowTipToast;
        return toast && toast->isVisible()
                   ? toast->popoverWindow()->popoverWindowFrame()->stringValue
                   : QString();
    }
    size_t follows() {
        return http.publicAccounts().requestsTo("/client_service/add_public_account").size();
    }
};

TEST_F(PublicInfoTest, FollowFromTheWindowAndAFailedFollow) {
    // The markup in the name is deliberate: the card must show the tags as characters. The `false`
    // makes the account one that isn't followed yet, which isExisting() confirms below.
    http.publicAccounts().putAccount({kWeather, "<b>Weather</b>", false, 1, 1});
    http.publicAccounts().putAccount({kNews, "News", false, 1, 2});
    signInWithWindow();
    auto weather = load(kWeather);
    ASSERT_NE(weather, nullptr);
    EXPECT_FALSE(weather->isExisting());
    ProfileWindowOperations::shared().showPubInfoWindow(weather);
    auto* window = ui->windows().find<PublicInfoWindowController>("pubInfo");
    ASSERT_NE(window, nullptr);
    auto* card = window->publicInfoViewController();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return card->followPublicAccountBtn()->isVisible(); }, kWait));
    EXPECT_EQ(card->pubDisplayName()->text(), QStringLiteral("<b>Weather</b>"));
    // text() returns the raw string whatever the format, so only this check proves that the tags
    // aren't rendered.
    EXPECT_EQ(card->pubDisplayName()->textFormat(), Qt::PlainText);
    EXPECT_EQ(card->followPublicAccountBtn()->size(), QSize(130, 30));
    EXPECT_FALSE(card->vlogoImageView()->isVisible()) << "no verification data, no mark";
    std::cout << "screenshot: "
              << quenda::test::saveScreenshot(window->window(),
                                              QStringLiteral("public-account-window"))
                     .toStdString()
              << "\n";

    // Taken before the click, so the wait below looks for exactly one more request.
    const size_t before = follows();
    card->followPublicAccountBtn()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return follows() == before + 1; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return toastText() == ui::localized(QStringLiteral(
                                      "PublicInfoPopViewController_addPubAccount_SUCCESS"));
        },
        kWait));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !card->followPublicAccountBtn()->isVisible(); }, kWait));

    // A follow the server refuses: the failure toast, the button stays.
    auto news = load(kNews);
    ASSERT_NE(news, nullptr);
    // Scripted before the click, so that the follow of the second account meets the 500 answer.
    http.publicAccounts().scriptNext("/client_service/add_public_account",
                                     {500, "application/json", "{}"}, 3);
    ProfileWindowOperations::shared().showPubInfoWindow(news);
    // The successful follow hid this button, so its return shows that the same card, still held in
    // `card`, has switched to the second account.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return card->followPublicAccountBtn()->isVisible(); }, kWait));
    card->followPublicAccountBtn()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The success toast may still be showing; comparing the whole text keeps the wait
            // going until the failure text has replaced it.
            return toastText() == ui::localized(QStringLiteral(
                                      "PublicInfoPopViewController_addPubAccount_FAILED"));
        },
        kWait));
    EXPECT_TRUE(card->followPublicAccountBtn()->isVisible());
}

TEST_F(PublicInfoTest, ThePanelCardShowsTheSelectedAccount) {
    http.publicAccounts().putAccount({kWeather, "Weather", true, 1, 1});
    signInWithWindow();
    auto weather = load(kWeather);
    ASSERT_NE(weather, nullptr);
    auto* view = ui->mainChatWindow()->findChild<QWidget*>(QStringLiteral("publicInfoCard"));
    ASSERT_NE(view, nullptr);
    auto chat = mainChatWindowController(ui->windows().find(WindowKinds::kMainChat));
    ASSERT_NE(chat, nullptr);
    // The selection handler is called directly, without a click in the contact list. The name is
    // checked right after it, so the card must be filled before the call returns.
    chat->onFriendInfoSelectionChanged(ContactListSection{1, nullptr}, weather);
    auto* name = view->findChild<QLabel*>(QStringLiteral("pubDisplayName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Weather"));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(ui->mainChatWindow(), QStringLiteral("public-account-panel"));
}

}  // namespace
}  // namespace quenda::app
