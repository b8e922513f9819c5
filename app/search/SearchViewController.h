#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/search/ISearchPage.h"
#include "app/search/SearchResultListViewController.h"

class QLabel;
class QStackedWidget;

namespace quenda {
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class ISearchService;

// What the search page opens besides chats.
struct SearchPageActions {
    // The history window searching `keyword`, in one chat or (null) over all chats.
    std::function<void(const QString& keyword, std::shared_ptr<ZuBMBaseCharacter> chat)>
        showMessageManagerWindow;
    // A person's card.
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> showPersonInfoWindow;
    // Finds a person by account name (type 1); runs on a background queue; null: none found.
    std::function<std::shared_ptr<ZuBMPerson>(const std::string& account)> findPersonByAccount;
};

// The search page of the left panel: the result list on page 1, a "nothing found" page 0. It
// turns the list's picks into a chat (through onChatConfirmedToStart), the history window for
// a cloud chat or the more entry, or, for a staff member without a messaging id, a look-up of
// the account name before the chat.
class SearchViewController : public QWidget,
                             public ISearchPage,
                             public SearchResultListViewDelegate {
  public:
    static constexpr int kTableHeight = 1000;

    SearchViewController(std::shared_ptr<SearchContext> context, SearchListEvents events,
                         SearchPageActions actions, QWidget* parent = nullptr);
    ~SearchViewController() override;

    // ISearchPage.
    QWidget* view() override { return this; }
    void performSearch(const QString& keyword) override;
    void selectPrev() override;
    void selectNext() override;
    void startSelectedChat() override;
    void setIsVisibleView(bool visible) override;
    bool isVisibleView() const override;
    void reloadTable() override;

    // SearchResultListViewDelegate.
    void updateLayout(bool hasResults, double tableHeight) override;
    void onItemSelection(const SmartWrapperPtr& item) override;
    void onItemDoubleClick(const SmartWrapperPtr& item) override;

    SearchResultListViewController* searchResultListViewController() const { return list_; }
    QStackedWidget* tabView() const { return tabView_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    int tableHeight() const { return tableHeight_; }

  private:
    void confirm(const std::shared_ptr<ZuBMBaseCharacter>& character);

    SearchPageActions actions_;
    QStackedWidget* tabView_;
    QLabel* emptyLabel_;
    QWidget* searchResultListView_;
    SearchResultListViewController* list_;
    int tableHeight_ = 0;
};

// The windows of other families the search page opens (the history window, the person card):
// their install functions set these; until one is set, a pick that needs it is logged and opens
// nothing. Main thread.
SearchPageActions& searchPageWindowSlots();
// Actions that call the slots above at the time of the pick.
SearchPageActions searchPageActions();

// The search page of the signed-in session, over its search service (null: nothing is found).
std::unique_ptr<SearchViewController> makeSearchPage(std::shared_ptr<ISearchService> search,
                                                     SearchPageActions actions);

}  // namespace quenda::app
