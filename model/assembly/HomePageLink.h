#pragma once

#include <memory>

namespace quenda {

class HomePageManager;
class PublicAccountManager;

// Points the public-account manager's three home-page operations (download, page address,
// dropping the preview) at the user's home-page manager, held weakly: once it is gone they do
// nothing and the address is empty.
void linkHomePage(PublicAccountManager& accounts, const std::shared_ptr<HomePageManager>& homePage);

}  // namespace quenda
