#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/kernel/SessionListener.h"
#include "app/lists/ContactListRowRefreshLogic.h"
#include "app/lists/ContactListViewController.h"
#include "app/lists/SearchContext.h"
#include "app/lists/SearchTeamContext.h"
#include "app/toolkit/V2BaseTableCellView.h"
#include "runtime/events/ResourceHost.h"

class QLabel;

namespace quenda {
class IEventSource;
}

namespace quenda::app {

class SearchTableAdapter;

// The search page's answers to the result list.
class SearchResultListViewDelegate {
  public:
    virtual ~SearchResultListViewDelegate() = default;
    virtual void updateLayout(bool hasResults, double tableHeight) = 0;
    // Only the more entry of the cloud chats reaches this.
    virtual void onItemSelection(const SmartWrapperPtr& item) = 0;
    // Every double click and every Return inside the table.
    virtual void onItemDoubleClick(const SmartWrapperPtr& item) = 0;
};

// The header cell of a search section: one title label on the list's grey.
class SearchListSectionHeaderCellView : public V2BaseTableCellView {
  public:
    explicit SearchListSectionHeaderCellView(QWidget* parent = nullptr);
    QLabel* nameLabel() const { return nameLabel_; }

  private:
    QLabel* nameLabel_;
};

// The header of a search section: its title for section types 1 to 5, none for the friends.
class SearchListSectionHeaderRefreshLogic : public ContactListSectionHeaderRefreshLogic {
  public:
    QString getTitle(const SectionPtr& section) override;
    void refreshView(QWidget* view, const SectionPtr& section) override;
};

// What the list follows of the session's events: the person changes that redraw a staff row
// and the staff search's "persons fetched" notice.
struct SearchListEvents {
    bool personChanged = false;
    bool staffInfoComplete = false;
};

// The result list of the search page: searches a keyword 200 ms after the last change (the
// latest request alone runs, counted by generation, so the same text typed again is searched
// again), shows the hits in six sections (friends, staff, groups, discussion groups, service
// accounts, cloud chats) and keeps a keyboard selection that the search field moves. An answer
// is shown only when its keyword is the one last asked for, compared on the GUI thread.
class SearchResultListViewController : public ContactListViewController {
  public:
    static constexpr int kDebounceMs = 200;
    static constexpr double kHeaderHeight = 30;
    static constexpr double kRowHeight = 60;
    static constexpr double kTipRowHeight = 30;
    // The display order of the section types.
    static constexpr int64_t kSectionOrder[6] = {0, 3, 2, 1, 4, 5};

    SearchResultListViewController(std::shared_ptr<SearchContext> context, SearchListEvents events,
                                   QWidget* parent = nullptr);
    ~SearchResultListViewController() override;

    void setDelegate(SearchResultListViewDelegate* delegate) { delegate_ = delegate; }
    const QString& keyword() const { return keyword_; }
    int64_t selectedIndex() const { return selectedIndex_; }
    const std::shared_ptr<SearchContext>& context() const { return context_; }
    const std::shared_ptr<SearchTableAdapter>& tableAdapter() const { return tableAdapter_; }
    const std::vector<SectionPtr>& sectionList() const { return sectionList_; }
    std::shared_ptr<SearchTeamContext> teamContextStaff() const { return teamContextStaff_; }
    // How many searches the debounce started (for tests of the pause).
    int64_t searchesStarted() const { return searchesStarted_; }

    void performSearch(const QString& keyword);
    // From the search context, any thread.
    void showSearchResult(const std::shared_ptr<const SearchResult>& result,
                          const std::string& keyword);
    void updateSectionList(const SearchResult& result);
    static std::shared_ptr<SearchTeamContext> buildSection(int64_t type,
                                                           const SearchResult* result);
    void reloadTable();
    void clearSearchResult();
    size_t getTotalItemCount() const;
    std::vector<SmartWrapperPtr> getSearchResultItems() const;
    void selectNext();
    void selectPrev();
    void performItemSelection(const std::vector<SmartWrapperPtr>& items);
    int64_t indexToRow(int64_t index) const;
    std::shared_ptr<ZuBMBaseCharacter> getSelectedChat() const;
    SmartWrapperPtr getSelectedItem() const;
    static SmartWrapperPtr getWrapperByUid(int64_t uid, const SearchTeamContext* section);

    // Event handlers (GUI thread).
    void onPersonChanged(int64_t personId, const std::string& type);
    void onSearchStaffInfoComplete(const std::string& keyword);

  private:
    class Receiver;
    void setupTable();
    void bindEvents(const SearchListEvents& events);
    void onClick(const SmartWrapperPtr& item);
    void scrollToSelection();

    std::shared_ptr<SearchContext> context_;
    std::shared_ptr<Receiver> receiver_;
    std::shared_ptr<SearchTableAdapter> tableAdapter_;
    SearchResultListViewDelegate* delegate_ = nullptr;
    QString keyword_;
    uint64_t generation_ = 0;
    int64_t searchesStarted_ = 0;
    std::vector<SectionPtr> sectionList_;
    std::shared_ptr<SearchTeamContext> teamContextStaff_;
    int64_t selectedIndex_ = -1;
    ResourceHost resourceHost_;
    SessionListener hubEvents_{this};
};

// The item of a result row.
inline TableItem wrapperItem(SmartWrapperPtr wrapper) {
    return std::static_pointer_cast<void>(std::move(wrapper));
}
inline SmartWrapperPtr itemWrapper(const TableItem& item) {
    return std::static_pointer_cast<ZuBMSmartObjectWrapper>(item);
}

}  // namespace quenda::app
