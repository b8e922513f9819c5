/*
 * Loads a web search page for what the user types and gives its requests the session cookie.
 * controlTextDidChange checks that the user is online, shortens the text and calls runRequest,
 * which hands the current token to the interceptor before it loads the address. loadingChanged
 * watches the answers: a 403 leads to one passport renewal and a second load, and needRetry and
 * isLoginPassportExist together keep this from looping. A status change either hides the page or
 * runs the search again. An account that was found comes in separately, through refreshAddPub.
 */
#include "app/search/FindPublicViewController.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/search/SearchKeyText.h"
#include "app/sheets/LoginAuth2Controller.h"
#include "app/sheets/PageCertificates.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

// One value for the whole process: a new base applies to the next address built by any instance,
// while a page already loaded stays as it is.
QString& pageBase() {
    static QString base = QStringLiteral("https://mp.quenda.chat");
    return base;
}

const QString kSearchPath = QStringLiteral("/html/pcsearch/index.html");

}  // namespace

// Puts the session cookie on the page's requests, where the operator's cookie rule lets it go.
class FindPublicViewController::CookieInterceptor : public QWebEngineUrlRequestInterceptor {
  public:
    void setKrsid(const std::string& krsid) {
        QMutexLocker lock(&mutex_);
        cookie_ = QByteArray("ZUKRSID=") + QByteArray::fromStdString(krsid);
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        // The cookie is copied under the lock and the lock is released before the rule is asked,
        // so setKrsid never waits for the rule.
        QByteArray cookie;
        {
            QMutexLocker lock(&mutex_);
            cookie = cookie_;
        }
        // The rule is asked with the address of each single request, so a page that also loads
        // from other hosts gets a separate decision for each of them. Without a header from the
        // rule the request goes on unchanged.
        if (auto header = LoginAuth2Controller::cookieHeaderFor(info.requestUrl(), cookie)) {
            info.setHttpHeader("Cookie", *header);
        }
    }

  private:
    QMutex mutex_;
    QByteArray cookie_;
};

QString FindPublicViewController::searchPageBase() {
    return pageBase();
}

void FindPublicViewController::setSearchPageBase(const QString& base) {
    pageBase() = base;
}

QUrl FindPublicViewController::searchPageUrl(const QString& text) {
    QString base = pageBase();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    QUrl url(base + kSearchPath);
    // The text is one query value: everything that would end or split it is encoded.
    const QByteArray value = QUrl::toPercentEncoding(text);
    // The value is encoded already, and StrictMode takes it as it stands instead of trying to
    // repair it. The text "a&b" becomes "q=a%26b", and "50%" becomes "q=50%25".
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(value), QUrl::StrictMode);
    return url;
}

FindPublicViewController::FindPublicViewController(Session session, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      searchBar_(new QLineEdit),
      infoField_(new QLabel),
      errorMsg_(new QLabel),
      line_(new QFrame) {
    searchBar_->setPlaceholderText(localizedText("findPublicViewController_Placeholder"));
    searchBar_->setClearButtonEnabled(true);
    searchBar_->setMinimumHeight(28);
    // Plain text format keeps markup in an account's name from being drawn as rich text.
    for (QLabel* label : {infoField_, errorMsg_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->hide();
    }
    errorMsg_->setStyleSheet(QStringLiteral("color: #d0021b;"));
    line_->setFrameShape(QFrame::HLine);
    line_->setStyleSheet(QStringLiteral("color: #dddddd;"));

    // A profile of its own, in memory only: its interceptor sees this page's requests alone.
    profile_ = new QWebEngineProfile(this);
    interceptor_ = std::make_unique<CookieInterceptor>();
    // The profile does not take ownership of the interceptor, which is why a member of this class
    // holds it.
    profile_->setUrlRequestInterceptor(interceptor_.get());
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
    webView_ = new QWebEngineView(this);
    webView_->setPage(new QWebEnginePage(profile_, webView_));
    trustCoreAuthorities(webView_->page());
    webView_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(webView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Each request builds a new menu, so it is set to delete itself when it closes; otherwise
        // the menus would pile up under the view.
        QMenu* menu = contextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(webView_->mapToGlobal(at));
    });
    connect(webView_->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    webView_->hide();
    // The view draws through the web engine's own surface: made now, with an empty page,
    // before the add window first shows, the window is made for it at once. Made at the first
    // search instead (also when the user comes back online), it had the window made anew,
    // which showed it closed and opened again elsewhere, unpainted.
    webView_->setUrl(QUrl(QStringLiteral("about:blank")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 6);
    layout->setSpacing(6);
    layout->addWidget(searchBar_);
    layout->addWidget(line_);
    layout->addWidget(infoField_);
    layout->addWidget(errorMsg_);
    layout->addWidget(webView_, 1);
    connect(searchBar_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
}

FindPublicViewController::~FindPublicViewController() {
    // The page goes before its profile.
    delete webView_;
    webView_ = nullptr;
}

void FindPublicViewController::controlTextDidChange() {
    // A missing isOnline function counts as offline. In that case the text is neither shortened
    // nor reported, and no page is loaded.
    if (!session_.isOnline || !session_.isOnline()) {
        showErrorMsg(localizedText("addController_YouOffline"), 0);
        isHasSearchText = false;
        return;
    }
    isHasSearchText = !searchBar_->text().isEmpty();
    errorMsg_->hide();
    if (searchBar_->text().isEmpty()) {
        webView_->hide();
    }
    if (searchBar_->text().size() > kMaxTextUnits) {
        searchBar_->setText(searchBar_->text().left(kMaxTextUnits));
    }
    if (searchOperationRefreshBlock) {
        searchOperationRefreshBlock(isNextBtn, 2, searchBar_->text());
    }
    // Every edit made online allows one more retry after a 403. An empty text is loaded too,
    // although the view has just been hidden for it.
    needRetry = true;
    runRequest(searchBar_->text());
    // isHidden tells whether the view itself was hidden. isVisible would also be false while the
    // whole tab is out of sight, so it could not answer this question.
    if (isHasSearchText && webView_->isHidden()) {
        webView_->show();
    }
}

void FindPublicViewController::runRequest(const QString& text) {
    lastRequest_ = searchPageUrl(text);
    // The address only: the search text of the user is not written to the log.
    LogHelper::logWithLevel(1, "服务号搜索:" + lastRequest_.toString(QUrl::RemoveQuery).toStdString());
    // The token is read anew for every load and set before the load starts, so a load after a
    // renewal carries the new one.
    interceptor_->setKrsid(session_.passportKrsid ? session_.passportKrsid() : std::string());
    webView_->page()->load(lastRequest_);
}

// An example of the retry: the first 403 finds needRetry true and isLoginPassportExist false, sets
// the latter and asks for a renewal. On success both become false and the page is loaded again. A
// second 403 then stops at needRetry, until an edit sets it to true. While a renewal is running,
// isLoginPassportExist keeps further 403 answers from starting another.
void FindPublicViewController::loadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
        info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        webView_->page()->history()->clear();  // the page cannot go back
    }
    // Only the main frame's answer is known here: a 403 of a sub-resource goes unseen.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus ||
        info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain ||
        info.errorCode() != 403 || !needRetry || isLoginPassportExist) {
        return;
    }
    isLoginPassportExist = true;
    if (!session_.getLoginPassport) {
        return;
    }
    ++passportRenewals_;
    session_.getLoginPassport(ui::guarded<void>(this, [this](ErrorPtr error) {
        if (error) {
            return;  // this page starts no further renewal
        }
        isLoginPassportExist = false;
        needRetry = false;
        // Takes the text as it is now, not the one that was refused, since the user may have typed
        // on during the renewal.
        runRequest(searchBar_->text());
    }));
}

void FindPublicViewController::onStatusChangeEventForFindPublic(int64_t status) {
    ui::onMain(QPointer<QObject>(this), [this, status] {
        if (status == kOfflineStatus) {
            webView_->hide();
            isHasSearchText = false;
            if (searchOperationRefreshBlock) {
                // The owner is told of an empty text, but the search field keeps what was typed,
                // so the search can be repeated later.
                searchOperationRefreshBlock(isNextBtn, 2, QString());
            }
            showErrorMsg(localizedText("addController_YouOffline"), 0);
        } else {
            // Reloads for the text still in the field and hides the error line. It asks isOnline
            // again, so that function must already answer true when the status arrives; otherwise
            // the offline text is shown once more.
            controlTextDidChange();
        }
    });
}

void FindPublicViewController::refreshAddPub(const std::shared_ptr<ZuBMPublicAccount>& account) {
    // Only the first account is accepted: a null one, or any that comes while hasPubInfo is set,
    // gives the error text. The flags are reported in both cases.
    if (account && !hasPubInfo) {
        hasPubInfo = true;
        const auto name = account->displayName();
        showInfo(QStringLiteral("%1 ( %2 )")
                     .arg(name ? QString::fromStdString(*name) : QString(),
                          QString::number(static_cast<qlonglong>(account->uid()))),
                 50);
        isNextBtn = false;
    } else {
        showErrorMsg(localizedText("findPublicViewController_SorryTip"), 0);
    }
    if (refreshVarValueBlock) {
        refreshVarValueBlock(isNextBtn, hasPersonalInfo, hasGroupInfo, hasPubInfo);
    }
}

void FindPublicViewController::showInfo(const QString& text, int32_t change) {
    infoField_->setText(text);
    infoField_->show();
    resizeWindowWithAnimation(change);
}

void FindPublicViewController::showErrorMsg(const QString& text, int32_t change) {
    errorMsg_->setText(text);
    errorMsg_->show();
    resizeWindowWithAnimation(change);
}

void FindPublicViewController::resizeWindowWithAnimation(int32_t change) {
    if (change != 0 && setWindowFrameBlock) {
        setWindowFrameBlock(change);
    }
}

QMenu* FindPublicViewController::contextMenu() {
    QMenu* menu = webView_->createStandardContextMenu();
    QWebEnginePage* page = webView_->page();
    const QList<QAction*> removed = {page->action(QWebEnginePage::Back),
                                     page->action(QWebEnginePage::Reload),
                                     page->action(QWebEnginePage::Stop),
                                     page->action(QWebEnginePage::InspectElement)};
    const QStringList titles = {localizedText("global_CheckElement"), localizedText("global_Return"),
                                localizedText("global_Reload"), localizedText("global_Stop")};
    // actions() returns a list of its own, so removing entries from the menu does not disturb the
    // loop. removeAction only detaches an action; those that belong to the page live on.
    for (QAction* action : menu->actions()) {
        // An entry goes if it is one of the page's own actions or if its text equals one of the
        // localized titles, so an entry that is a different object is still caught by its title.
        if (removed.contains(action) || titles.contains(action->text())) {
            menu->removeAction(action);
        }
    }
    return menu;
}

}  // namespace quenda::app
