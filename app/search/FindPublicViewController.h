#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Completion.h"

class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace quenda {
class ZuBMPublicAccount;
}

namespace quenda::app {

// The service-account tab of the add window: every change of the search text loads the
// operator's search page for that text, with the user's web session cookie ("ZUKRSID", only
// where the operator's cookie rule lets it go). A refusal with 403 renews the user's passport
// once per text change and loads again. The page runs in a profile of its own kept in memory,
// keeps no history, refuses downloads and offers no back, reload, stop or inspect items.
class FindPublicViewController : public QWidget {
  public:
    static constexpr int kMaxTextUnits = 30;
    static constexpr int kOfflineStatus = 5;

    struct Session {
        std::function<bool()> isOnline;
        // The signed-in user's passport token (empty: none).
        std::function<std::string()> passportKrsid;
        // Fresh passport tokens for the user; the completion may come on any thread.
        std::function<void(Completion<void>)> getLoginPassport;
    };

    explicit FindPublicViewController(Session session, QWidget* parent = nullptr);
    ~FindPublicViewController() override;

    // The operator's static web host, "https://<host>" (a deployment setting).
    static QString searchPageBase();
    static void setSearchPageBase(const QString& base);
    // The page for a text: the search path with the text as the "q" value, every character
    // that means something in a query ("&", "=", "#", "+") percent-encoded.
    static QUrl searchPageUrl(const QString& text);

    // The add window's hooks (see FindPageBase).
    std::function<void(int32_t)> setWindowFrameBlock;
    std::function<void(bool, bool, bool, bool)> refreshVarValueBlock;
    std::function<void(bool, int64_t, const QString&)> searchOperationRefreshBlock;

    bool isNextBtn = true;
    bool hasPersonalInfo = false;
    bool hasGroupInfo = false;
    bool hasPubInfo = false;
    bool isHasSearchText = false;
    bool needRetry = true;
    bool isLoginPassportExist = false;

    void controlTextDidChange();
    void runRequest(const QString& text);
    void refreshAddPub(const std::shared_ptr<ZuBMPublicAccount>& account);
    void showInfo(const QString& text, int32_t change);
    void showErrorMsg(const QString& text, int32_t change);
    void resizeWindowWithAnimation(int32_t change);
    // The user's new status (any thread).
    void onStatusChangeEventForFindPublic(int64_t status);
    // The page's context menu without back, reload, stop and inspect.
    QMenu* contextMenu();

    QLineEdit* charaterSearchBar() const { return searchBar_; }
    QLabel* charaterInfoField() const { return infoField_; }
    QLabel* charaterErrorMsg() const { return errorMsg_; }
    QFrame* charaterLine() const { return line_; }
    QWebEngineView* webView() const { return webView_; }
    const QUrl& lastRequestUrl() const { return lastRequest_; }
    int passportRenewals() const { return passportRenewals_; }

  private:
    class CookieInterceptor;
    void loadingChanged(const QWebEngineLoadingInfo& info);

    Session session_;
    QLineEdit* searchBar_;
    QLabel* infoField_;
    QLabel* errorMsg_;
    QFrame* line_;
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<CookieInterceptor> interceptor_;
    QWebEngineView* webView_ = nullptr;
    QUrl lastRequest_;
    int passportRenewals_ = 0;
};

}  // namespace quenda::app
