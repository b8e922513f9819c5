/*
 * Checks the parts around the sign-in form one by one: the texts and next step for each refusal
 * code, the user name and verify code sheets, the error text table, and the country code field and
 * picker. Pure rules run through tables of cases; the sheets and views are driven with QTest keys
 * and clicks and answer through callbacks whose results the tests collect. A text missing from the
 * string table comes back as its key, which is why most expected texts are keys. The string table,
 * upgrade page, picture service and country list path are process-wide, so they are set before the
 * code that reads them runs.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/sheets/ErrorInfo.h"
#include "app/sheets/FillUserNameWindowController.h"
#include "app/sheets/SignInSheets.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/signin/CountryCodeViews.h"
#include "app/signin/LoginWindowController.h"
#include "app/signin/SignInFailure.h"
#include "app/toolkit/Buttons.h"
#include "model/protocol/ZuIMSLoginInfo.h"
#include "model/session/SignInCodes.h"
#include "peer/PeerHttpServer.h"
#include "platform/ui/StringTable.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TempDir.h"

#include <QTableWidget>
#include <fstream>

namespace quenda::app {
namespace {

TEST(SignInFailureTexts, EachCodeHasItsTitleMessageAddressAndFollowUp) {
    setUpgradePageURL("https://im.example.org/upgrade");
    // The table's placeholder is %@. The %1 in the 441 row below is this test's own marker, which
    // the loop replaces with the account before comparing.
    ui::StringTable::main().setString("loginWindowController_SelLoginTypeDisplayStr",
                                      "Is %@ a phone number?");
    struct Case {
        int64_t code;
        int32_t lidType;
        const char* failHint;
        const char* hintUrl;
        SignInFollowUp followUp;
        const char* title;
        const char* message;
        const char* address;
        // Whether the address can be opened: the https ones can, while the ftp one is still
        // reported but marked unusable.
        bool usable;
    };
    using F = SignInFollowUp;
    // A hint from the server replaces the code's own message, as in the 402 row, and its address
    // is passed on. 403 and 451 fall back to the upgrade page when no address came, and 441 drops
    // even an address that did. Codes without texts of their own, such as 300 and 999, get the
    // general failure texts. The lidType matters for 408, where 3 selects the second tip.
    const Case cases[] = {
        {401, 0, "", "", F::Alert, "loginWindowController_AccountError",
         "loginWindowController_AccountErrorTip", "", false},
        {408, 3, "", "", F::Alert, "loginWindowController_AccountError",
         "loginWindowController_AccountErrorTip2", "", false},
        {402, 0, "Try the web page", "https://help.example.org/pw", F::Alert,
         "loginWindowController_PasswordError", "Try the web page", "https://help.example.org/pw",
         true},
        {403, 0, "", "", F::Alert, "loginWindowController_VersionLow",
         "loginWindowController_VersionLowTip", "https://im.example.org/upgrade", true},
        {404, 0, "", "", F::Alert, "loginWindowController_LoginFail",
         "loginWindowController_Error404", "", false},
        {451, 0, "", "", F::Alert, "loginWindowController_VersionNotPub",
         "loginWindowController_VersionNotPubTip", "https://im.example.org/upgrade", true},
        {441, 0, "", "https://ignored.example.org", F::ChooseLoginType,
         "loginWindowController_SelLoginType", "Is %1 a phone number?", "", false},
        {406, 0, "", "", F::Alert, "loginWindowController_LoginFail",
         "loginWindowController_LoginFailTip", "", false},
        {kSignInLocalStoreLockedCode, 0, "", "", F::Alert, "loginWindowController_LoginFail",
         "loginWindowController_LocalHistoryLockedTip", "", false},
        {kSignInLocalStoreKeyGoneCode, 0, "", "", F::StartNewLocalHistory,
         "loginWindowController_LocalHistoryKeyGone",
         "loginWindowController_LocalHistoryKeyGoneTip", "", false},
        {300, 0, "", "", F::Alert, "loginWindowController_LoginFail",
         "loginWindowController_LoginFailTip", "", false},
        {999, 0, "", "ftp://files.example.org/x", F::Alert, "loginWindowController_LoginFail",
         "loginWindowController_LoginFailTip", "ftp://files.example.org/x", false},
        {405, 0, "", "", F::VerifyCode, "", "", "", false},
        {410, 0, "", "", F::VerifyCode, "", "", "", false},
        {411, 0, "", "", F::VerifyCode, "", "", "", false},
        {484, 0, "", "", F::ChooseUserName, "", "", "", false},
        {485, 0, "", "", F::ChooseUserName, "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ZuIMSLoginInfo info;
        info.failHint = c.failHint;
        info.hintUrl = c.hintUrl;
        const auto texts = signInFailureTexts(c.code, c.lidType, "13800000000", &info);
        EXPECT_EQ(texts.followUp, c.followUp);
        // These follow-ups open a sheet instead of an alert, so their rows leave the texts blank
        // and only the follow-up is compared.
        if (c.followUp == F::VerifyCode || c.followUp == F::ChooseUserName) {
            continue;
        }
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.message, QString(c.message).replace("%1", "13800000000"));
        EXPECT_EQ(texts.address, c.address);
        EXPECT_EQ(texts.addressUsable, c.usable);
    }
    // Without a result from the server: the code's own texts and no address.
    const auto bare = signInFailureTexts(402, 0, "a", nullptr);
    EXPECT_EQ(bare.message, "loginWindowController_PasswordErrorTip");
    EXPECT_FALSE(bare.addressUsable);
    ui::StringTable::main().clear();
}

TEST(SignInWindowLooks, TheShakeGoesFivePercentOfTheWidthEachWayTwice) {
    const auto path = LoginWindowController::shakePath(QRectF(100, 200, 260, 330));
    // The factor is a float widened to double, slightly more than 0.05, so the distance is
    // computed the same way here. With a width of 260 it is about 13: x runs 100, 87, 113, 87,
    // 113, 100 while y stays at 200.
    const double d = 260 * static_cast<double>(0.05f);
    EXPECT_EQ(path, (QList<QPointF>{{100, 200},
                                    {100 - d, 200},
                                    {100 + d, 200},
                                    {100 - d, 200},
                                    {100 + d, 200},
                                    {100, 200}}));
    EXPECT_NEAR(d, 13, 1e-5);
    EXPECT_TRUE(LoginWindowController::imageResize(QImage(), QSize(90, 90)).isNull());
    QImage small(60, 40, QImage::Format_RGB32);
    small.fill(Qt::red);
    // The result has exactly the size asked for, although 60 x 40 has other proportions than 90 x
    // 90; a null image stays null.
    EXPECT_EQ(LoginWindowController::imageResize(small, QSize(90, 90)).size(), QSize(90, 90));
}

TEST(ErrorInfoTable, PairsFindTheirTextOrTheDefaultCodesText) {
    ui::StringTable::main().setString("errorInfo_errorDict_CloudFile_10000", "Cloud failed");
    // The table reads its texts once, at first use, so the text above must be in place first.
    EXPECT_EQ(ErrorInfo::errorInfoForTag(ErrorInfo::kCloudFileTag, 30024),
              "errorInfo_errorDict_CloudFile_30024");
    // The same code has a text under the cloud file tag, so a code is looked up within its tag and
    // not by itself.
    EXPECT_EQ(ErrorInfo::errorInfoForTag(ErrorInfo::kDeleteFriendTag, 30024), std::nullopt);
    // 77 is unknown under this tag, so the third argument, 10000, is looked up in its place.
    EXPECT_EQ(ErrorInfo::errorInfoForTag(ErrorInfo::kCloudFileTag, 77, 10000), "Cloud failed");
    EXPECT_EQ(ErrorInfo::errorInfoForTag(ErrorInfo::kFindPersonTag, 7, 999),
              "errorInfo_errorDict_FindPerson_999");
    // Neither 7 nor the default 8 is listed for this tag, so the default does not guarantee a text
    // and callers must handle an empty result.
    EXPECT_EQ(ErrorInfo::errorInfoForTag(ErrorInfo::kGroupAddManagerTag, 7, 8), std::nullopt);
    // This pair has a text key from outside the errorInfo_errorDict pattern, so keys cannot be
    // derived from tag and code alone.
    EXPECT_EQ(ErrorInfo::errorInfoForTag(ErrorInfo::kConvertGroupTag, 999),
              "groupUtility_ConvertGroupFailed");
    // 44 distinct keys whose sums never meet.
    const auto keys = ErrorInfo::keys();
    EXPECT_EQ(keys.size(), 44);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 44);
    ui::StringTable::main().clear();
}

// An ASCII character weighs 1 and a Chinese one 2, with 14 as the limit: seven Chinese characters
// reach 14, and one more letter makes 15. Within that limit a name may hold letters, digits,
// underscores and Chinese characters of the accepted range, but not digits alone, which is why _1
// passes and 12345 does not.
TEST(FillUserNameWindow, TheUserNameRule) {
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        {"abcdefghijklmn", true},                     // 14 ASCII
        {"abcdefghijklmno", false},                   // 15
        {QString::fromUtf8("一二三四五六七"), true},  // weight 14
        {QString::fromUtf8("一二三四五六七a"), false},
        {"12345", false},  // digits only
        {"a12345", true},
        {"_1", true},
        {"a b", false},
        {"a-b", false},
        {QString::fromUtf8("a\u3400"), false},  // CJK outside the range
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(FillUserNameWindowController::isValidUserName(c.name), c.valid);
    }
}

// One sheet object serves all the calls and remembers the account and name of the last one. That
// memory is what lets a 485 for the same account keep the rejected name for editing, while another
// account starts empty.
TEST(FillUserNameWindow, ASecond485ForTheSameAccountSaysTheNameIsTaken) {
    FillUserNameWindowController sheet;
    QStringList chosen;
    auto keep = [&](const QString& name) { chosen << name; };
    sheet.setFillUserNameCallback("alice", 484, keep);
    sheet.show();
    EXPECT_FALSE(sheet.mErrorStr->isVisible());
    EXPECT_FALSE(sheet.mBtnOK->isEnabled());
    QTest::keyClicks(sheet.mFillUserName, "12345");
    // Any text enables the button; the name rule is applied only when it is pressed.
    ASSERT_TRUE(sheet.mBtnOK->isEnabled());
    QTest::mouseClick(sheet.mBtnOK, Qt::LeftButton);
    EXPECT_EQ(sheet.mErrorStr->text(), "fillUserNameWindowController_UserNameFormatError");
    EXPECT_TRUE(sheet.isVisible());
    // An edit takes the error away at once, before the name is checked again.
    QTest::keyClick(sheet.mFillUserName, Qt::Key_Backspace);
    EXPECT_FALSE(sheet.mErrorStr->isVisible());
    sheet.mFillUserName->setText("alice_1");
    QTest::mouseClick(sheet.mBtnOK, Qt::LeftButton);
    // One entry only: the refused 12345 never reached the callback.
    EXPECT_EQ(chosen, QStringList{"alice_1"});
    EXPECT_FALSE(sheet.isVisible());

    sheet.setFillUserNameCallback("alice", 485, keep);
    EXPECT_EQ(sheet.mErrorStr->text(), "fillUserNameWindowController_UserNameUsed");
    // The sheet was closed by the accepted name and is not shown again yet, so isVisible() would
    // be false for every child. isHidden() tells whether the label itself was hidden.
    EXPECT_FALSE(sheet.mErrorStr->isHidden());
    EXPECT_EQ(sheet.mFillUserName->text(), "alice_1");
    sheet.setFillUserNameCallback("bob", 485, keep);
    EXPECT_TRUE(sheet.mErrorStr->isHidden());
    EXPECT_EQ(sheet.mFillUserName->text(), "");
    sheet.show();
    QTest::mouseClick(sheet.mBtnCancel, Qt::LeftButton);
    // Still only alice_1 from the first round: Cancel closes the sheet without calling back.
    EXPECT_EQ(chosen.size(), 1);
}

// Walks through three sheets in a row: one answered, one whose picture fails to load, and one
// cancelled. All three callbacks add to the same list, so its size at the end shows that only the
// first answered.
TEST(VerifyCodeWindow, PictureFromThePeerCodeCutToFourCharacters) {
    peer::PeerHttpServer http;
    ASSERT_TRUE(http.start());
    SignInSheets::setVerifyCodeImageService(QString::fromStdString(http.url("")));
    SignInSheets sheets;
    QWidget host;
    host.resize(260, 330);
    host.show();
    QStringList typed;
    // The key holds characters with a meaning in addresses. The server must see it unchanged, so
    // it has to be percent-encoded on the way out.
    sheets.showVerifyCodeWindow("Type the code", "key&42/../x", &host, false,
                                [&](const QString& code) { typed << code; });
    auto* sheet = sheets.verifyCodeWindow();
    ASSERT_NE(sheet, nullptr);
    // The picture arrives through the event loop, so it has to be waited for; picturesShown counts
    // those that loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->picturesShown() == 1; }, 5000));
    EXPECT_EQ(http.verifyImageKeys(), std::vector<std::string>{"key&42/../x"});
    EXPECT_EQ(sheet->txtTitle->text(), "Type the code");
    EXPECT_FALSE(sheet->tipsLabel->isVisible());

    QTest::keyClicks(sheet->verifyCodeField, "abcde");
    // The fifth character is dropped as it is typed. The button needs all four, so the backspace
    // below disables it again.
    EXPECT_EQ(sheet->verifyCodeField->text(), "abcd");
    EXPECT_TRUE(sheet->btnOk->isEnabled());
    QTest::keyClick(sheet->verifyCodeField, Qt::Key_Backspace);
    EXPECT_FALSE(sheet->btnOk->isEnabled());
    EXPECT_FALSE(sheet->tipsLabel->isVisible());  // only with bInvalide
    // Another picture clears the field.
    QTest::mouseClick(sheet->changeButton, Qt::LeftButton);
    // The field is emptied by the click itself, without waiting for the new picture.
    EXPECT_EQ(sheet->verifyCodeField->text(), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->picturesShown() == 2; }, 5000));
    QTest::keyClicks(sheet->verifyCodeField, "w7k2");
    QTest::keyClick(sheet->verifyCodeField, Qt::Key_Return);
    EXPECT_EQ(typed, QStringList{"w7k2"});
    EXPECT_FALSE(sheet->isVisible());

    // With bInvalide the hint shows at once; a picture that cannot load is said so in its line
    // and leaves the sheet usable; Cancel never answers. A newer sheet replaces the older one
    // without answering for it.
    EXPECT_TRUE(sheet->pictureErrorLabel->isHidden());
    SignInSheets::setVerifyCodeImageService(QString::fromStdString(http.url("/missing")));
    sheets.showVerifyCodeWindow("Again", "k", &host, true,
                                [&](const QString& code) { typed << code; });
    // Each call makes a new sheet, so it is fetched again instead of using the earlier pointer.
    auto* second = sheets.verifyCodeWindow();
    EXPECT_TRUE(second->tipsLabel->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->pictureErrorLabel->isVisible(); }, 5000))
        << "the sheet said nothing of the picture it could not load";
    EXPECT_EQ(second->pictureErrorLabel->text(),
              ui::localized(QStringLiteral("v2ChatVerifyCodeWindowController_PictureFailed")));
    EXPECT_EQ(second->picturesShown(), 0);
    EXPECT_TRUE(second->btnCancel->isEnabled());
    sheets.showVerifyCodeWindow("Third", "k", &host, false,
                                [&](const QString& code) { typed << code; });
    QTest::mouseClick(sheets.verifyCodeWindow()->btnCancel, Qt::LeftButton);
    // Neither the replaced second sheet nor the cancelled third one added a code.
    EXPECT_EQ(typed.size(), 1);
    // The key follows the question mark directly, with no parameter name, and its space becomes
    // %20. The base is still the /missing one set above.
    EXPECT_EQ(SignInSheets::verifyCodePictureURL("a b"),
              QString::fromStdString(http.url("/missing")) + "/cgi-bin/genimg?a%20b");
}

TEST(CountryCodes, TheFieldShowsTheCodeAndReportsTheWidthItNeeds) {
    ZuCountryCodeTextView field;
    std::vector<int> widths;
    field.needUpdateLayout = [&](int width) { widths.push_back(width); };
    EXPECT_EQ(field.countryCodeStr(), "+1");
    // The initial +1 is not reported, so the owner has to lay out the field for it without this
    // callback.
    EXPECT_TRUE(widths.empty());
    field.setCountryCode(86);
    EXPECT_EQ(field.countryCodeStr(), "+86");
    ASSERT_EQ(widths.size(), 1u);
    // The reported width is that of the text including its plus sign, and 14 more. The next check
    // makes sure the measured text is not simply 0 wide.
    EXPECT_EQ(widths[0], ZuCountryCodeTextView::calculateStringWidth("+86") + 14);
    EXPECT_GT(widths[0], 14);
    int clicks = 0;
    field.mouseDownBlock = [&] { ++clicks; };
    field.resize(80, 24);
    QTest::mouseClick(&field, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(CountryCodes, ThePickerListsTheFileInOrderAndReportsRowsAndTheReturnButton) {
    test::TempDir dir{"quenda-countries"};
    const auto path = dir.path() / "Country.json";
    // The three rows give the code as a number, as a string and not at all; they read as 86, 852
    // and 0.
    std::ofstream(path) << R"([{"zh-Hans": "中国", "code": 86, "en": "China"},)"
                           R"( {"zh-Hans": "中国香港", "code": "852"}, {"zh-Hans": "无代码"}])";
    // Has to come before the picker is built, as the rows are filled during construction.
    ZuCountryCodeSelectView::setCountryListPath(QString::fromStdString(path.string()));
    ZuCountryCodeSelectView picker(QRect(0, 0, 260, 330));
    picker.show();
    ASSERT_EQ(picker.tableView()->rowCount(), 3);
    EXPECT_EQ(picker.tableView()->rowHeight(0), ZuCountryCodeSelectView::kRowHeight);
    EXPECT_EQ(picker.rowView(0)->name(), QString::fromUtf8("中国"));
    EXPECT_EQ(picker.rowView(1)->code(), 852);
    EXPECT_EQ(picker.rowView(2)->code(), 0);
    std::vector<int64_t> chosen;
    picker.onCountrySelected = [&](int64_t code) { chosen.push_back(code); };
    QTest::mouseClick(picker.rowView(1), Qt::LeftButton);
    // The same row is clicked twice on purpose: each click must report, which would fail if the
    // picker reacted only to a change of selection.
    QTest::mouseClick(picker.rowView(1), Qt::LeftButton);
    QTest::mouseClick(picker.returnBtn, Qt::LeftButton);
    // The return button reports 0, which the owner has to take as no choice. The row without a
    // code also reads as 0.
    EXPECT_EQ(chosen, (std::vector<int64_t>{852, 852, 0}));
    EXPECT_TRUE(picker.tableView()->selectionModel()->selectedIndexes().isEmpty());

    // A missing or broken list shows no rows; the return button still answers.
    for (const char* broken : {"/no/such/Country.json", ""}) {
        // Both rounds write the broken file, but only the second reads it: the empty string
        // selects it, while the first round uses a path that does not exist.
        std::ofstream(path) << "{not json";
        ZuCountryCodeSelectView::setCountryListPath(
            *broken ? QString(broken) : QString::fromStdString(path.string()));
        ZuCountryCodeSelectView empty(QRect(0, 0, 260, 330));
        EXPECT_EQ(empty.tableView()->rowCount(), 0);
        bool returned = false;
        empty.onCountrySelected = [&](int64_t code) { returned = code == 0; };
        empty.onReturnBtnClick();
        EXPECT_TRUE(returned);
    }
    // The application's own list.
    ZuCountryCodeSelectView::setCountryListPath(":/signin/Country.json");
    EXPECT_GT(ZuCountryCodeSelectView::loadCountryList(":/signin/Country.json").size(), 20);
}

}  // namespace
}  // namespace quenda::app
