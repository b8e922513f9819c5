/*
 * Opens the two sheets of the sign-in and keeps hold of them between calls. The picture-code sheet
 * is built anew for each challenge and the previous one is closed first, while the user-name
 * controller is made on first use and then reused. Both are filled with their host window and data
 * around the call that begins the sheet, and the caller's block is moved on to them. The picture's
 * address is put together here from a base shared by the whole process.
 */
#include "app/sheets/SignInSheets.h"

#include <QUrl>

#include "app/sheets/FillUserNameWindowController.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "platform/ui/Alert.h"

namespace quenda::app {
namespace {

// A function-local static returned by reference, so the setter changes the same string that every
// later picture address starts from.
QString& imageService() {
    static QString base = QStringLiteral("https://vcode.quenda.chat");
    return base;
}

}  // namespace

SignInSheets::SignInSheets() = default;

SignInSheets::~SignInSheets() {
    // The sheet also has a Qt parent that may have deleted it already; the QPointer is null then,
    // and deleting null does nothing.
    delete verifyCode_.data();
}

V2ChatVerifyCodeWindowController* SignInSheets::verifyCodeWindow() const {
    return static_cast<V2ChatVerifyCodeWindowController*>(verifyCode_.data());
}

QString SignInSheets::verifyCodeImageService() {
    return imageService();
}

void SignInSheets::setVerifyCodeImageService(const QString& base) {
    imageService() = base;
}

// For the key "a b/c" the query becomes "a%20b%2Fc".
QString SignInSheets::verifyCodePictureURL(const QString& key) {
    // The key is the whole query; it is encoded so that it cannot reach another path or host.
    return imageService() + QStringLiteral("/cgi-bin/genimg?") +
           QString::fromLatin1(QUrl::toPercentEncoding(key));
}

void SignInSheets::showVerifyCodeWindow(const QString& title, const QString& key, QWidget* host,
                                        bool invalid, std::function<void(const QString&)> done) {
    if (auto* previous = verifyCodeWindow()) {
        previous->closeSheet();
        // Deletion waits for the event loop because this call may come from the old sheet's own OK
        // block, while its click handler is still on the stack.
        previous->deleteLater();
    }
    auto* sheet = new V2ChatVerifyCodeWindowController(host);
    verifyCode_ = sheet;
    // Title and hint flag are set before the sheet begins, since the sheet copies them into its
    // labels when it is shown.
    sheet->hostWindow = host;
    sheet->strTitle = title;
    sheet->bInvalide = invalid;
    ui::Sheet::begin(sheet, host, [](int) {});
    sheet->loadVerifyCode(verifyCodePictureURL(key), std::move(done));
}

void SignInSheets::showFillUserNameWindow(const QString& account, int64_t code, QWidget* host,
                                          std::function<void(const QString&)> done) {
    if (!fillUserName_) {
        fillUserName_ = std::make_unique<FillUserNameWindowController>();
    }
    fillUserName_->hostWindow = host;
    fillUserName_->setFillUserNameCallback(account, code, std::move(done));
    ui::Sheet::begin(fillUserName_.get(), host, [](int) {});
}

}  // namespace quenda::app
