/*
 * Replaces three callbacks in the account manager's link set; each locks the home-page manager
 * when called, not when linked.
 */
#include "model/assembly/HomePageLink.h"

#include "model/publicaccount/PublicAccountManager.h"
#include "model/staff/HomePageManager.h"

namespace quenda {

void linkHomePage(PublicAccountManager& accounts,
                  const std::shared_ptr<HomePageManager>& homePage) {
    std::weak_ptr<HomePageManager> weak = homePage;
    // Starting from the current set keeps links made elsewhere, such as searchLimitTime, which
    // linkServiceHosts sets just before.
    auto links = accounts.links();
    links.downloadHomePage = [weak](bool needRetry, std::function<void(int32_t)> suc) {
        auto page = weak.lock();
        if (!page) {
            // The user's session is gone: the caller still hears once.
            if (suc)
                suc(-1);
            return;
        }
        // An empty suc is accepted: the download is still requested and its outcome dropped.
        page->downloadHomePageHtml(needRetry, [suc = std::move(suc)](int outcome) {
            if (suc)
                suc(static_cast<int32_t>(outcome));
        });
    };
    links.homePageUrl = [weak] {
        auto page = weak.lock();
        return page ? page->getHomePageUrl() : std::string();
    };
    links.deletePreviewPage = [weak] {
        if (auto page = weak.lock())
            page->deletePreviewPageHtml();
    };
    // The edits above touch a local copy, so they take effect only here.
    accounts.setLinks(std::move(links));
}

}  // namespace quenda
