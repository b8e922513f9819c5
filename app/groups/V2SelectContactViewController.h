#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kernel/SessionListener.h"
#include "app/groups/TeamContactContext.h"
#include "app/toolkit/SectionTableController.h"
#include "platform/foundation/Dictionary.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableView;

namespace quenda {
class ResourceHost;
class ZuBMPerson;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class DicussionMemberContext;
class IListsService;
class ISearchContextDelegate;
class ISearchService;
class SearchContext;
using MemberEntries = std::vector<std::shared_ptr<DicussionMemberContext>>;

// What the picker tells its embedder; both are optional (a default means "not answered").
class V2SelectContactDelegate {
  public:
    virtual ~V2SelectContactDelegate() = default;
    // The user toggled a person (new status 0 or 1).
    virtual void SelectContact(const std::shared_ptr<ZuBMPerson>&, int64_t) {}
    // Yes when no further person may be chosen; nothing when the embedder sets no maximum.
    virtual std::optional<bool> isMaxLimit() { return std::nullopt; }
};

// What the picker reads of the core, handed in by its embedder: the friends and staff lists
// and their search (null: that part shows nothing).
struct ContactPickerSources {
    std::shared_ptr<IListsService> lists;
    std::shared_ptr<ISearchService> search;
    std::function<std::shared_ptr<ZuBMUser>()> currentUser;
};

// The left pane of the contact picker: the user's friends by team, or the organisation's staff
// teams for a user of an organisation (a click on the mode header switches), with a search over
// both. A click on a person toggles it (a disabled one never changes; an unselected one only
// while the embedder's maximum is not reached); the new status goes to every list that holds the
// person and to the delegate, and only the clicked row is redrawn. The embedder sets delegate,
// arSelectedContact and selectedContactBlock before load(). Main thread only.
class V2SelectContactViewController : public QWidget, public ISectionTableDelegate {
  public:
    static constexpr int kHeaderHeight = 28;
    static constexpr int kRowHeight = 47;
    static constexpr int kModeHeaderHeight = 28;
    static constexpr int kSearchLimit = 30;
    static constexpr int kSearchDelayMs = 200;

    explicit V2SelectContactViewController(ContactPickerSources sources, QWidget* parent = nullptr);
    ~V2SelectContactViewController() override;

    V2SelectContactDelegate* delegate = nullptr;
    MemberEntries arSelectedContact;
    // The entries the chosen pane lists now.
    std::function<MemberEntries()> selectedContactBlock;

    // Builds the lists and marks the preselected people (once).
    void load();
    void UnselectContact(const std::shared_ptr<ZuBMPerson>& person);
    QLineEdit* searchFieldFriend() const { return searchFieldFriend_; }

    // Switches between contacts (0) and colleagues (1), as a click on the mode header does.
    void switchMode();
    int64_t switchType() const { return switchType_; }
    bool isAuthed() const { return isAuthed_; }
    const std::vector<TeamContactContextPtr>& shownTeams() const { return m_arTeamList_; }
    const std::vector<TeamContactContextPtr>& contactCacheList() const { return contactCacheList_; }
    const std::vector<TeamContactContextPtr>& staffCacheList() const { return staffCacheList_; }
    const std::vector<TeamContactContextPtr>& searchCacheList() const { return searchCacheList_; }
    bool isSearchResult() const { return m_bSearchResult_; }
    const QString& keyword() const { return keyword_; }
    QTableView* listTable() const { return m_tableVewContacts_; }
    QTableView* searchTable() const { return searchPersonTableView_; }
    SectionTableController& listController() { return listController_; }
    SectionTableController& searchController() { return searchPersonTableController_; }
    QWidget* modeHeader() const { return topHeaderView_; }
    QLabel* modeText() const { return modeText_; }
    QStackedWidget* tabSearch() const { return tabSearch_; }
    QWidget* emptyResultView() const { return emptyResultView_; }
    QWidget* searchResultView() const { return searchResultView_; }
    // How many rows were redrawn one by one since the last full reload (tests, benchmarks).
    int singleRowReloads() const { return singleRowReloads_; }

    // The text field's changes (cut to 30, then the delayed search or back to the lists).
    void controlTextDidChange();
    // A search answer: the persons found among the friends and among the staff (nothing: the
    // staff were not searched), for the keyword it answers.
    void showSearchResult(const std::vector<std::shared_ptr<ZuBMPerson>>& friends,
                          const std::optional<std::vector<std::shared_ptr<ZuBMPerson>>>& staffs,
                          const std::map<int64_t, QString>& departments, const QString& keyword);
    // Starts the search for the keyword; by default the picker's own search context over the
    // friends and (for a user of an organisation) the staff directory.
    std::function<void(const QString& keyword, bool needStaff)> searchPerson;

    void onPersonChangedEventHandler(const PersonChanged& change);
    void onSearchStaffInfoCompleteEventHandler(const QString& keyword);

    // ISectionTableDelegate.
    int64_t numberOfSections(QTableView* table) override;
    int64_t numberOfRowsInSection(QTableView* table, int64_t section) override;
    double heightOfSection(QTableView* table, int64_t section) override;
    double heightOfRow(QTableView* table, int64_t row, int64_t section) override;
    QWidget* viewForTableRow(QTableView* table, int64_t row, int64_t section) override;
    QWidget* headerViewForTableSection(QTableView* table, int64_t section) override;
    void sectionHeaderOnClick(QTableView* table, int64_t section) override;
    bool shouldSelectRow(QTableView* table, int64_t row, int64_t section) override;
    void shouldSelectRowOriginal(QTableView* table, int64_t row, int64_t section,
                                 int64_t flatRow) override;
    void sectionHeaderOnDoubleClick(QTableView*, int64_t) override {}
    void rowOnDoubleClick(QTableView*, int64_t, int64_t) override {}

  private:
    std::vector<TeamContactContextPtr>& listOf(QTableView* table);
    void refreshTeamList(int64_t mode, bool isFirst);
    void refreshTeamMembers(const TeamContactContextPtr& section);
    void buildStaffList();
    void setTeamContactContext(TeamContactContext& section);
    void updateBackupTeamContactContext(const std::shared_ptr<ZuBMPerson>& person, int64_t status);
    // The flat row of a section's member in a table (its header counted), or -1.
    int64_t flatRowOf(const std::vector<TeamContactContextPtr>& list, size_t section,
                      size_t row) const;
    void reloadRow(SectionTableController& controller, int64_t flatRow);
    void updateLayout(bool hasResults);
    bool sectionShowsMembers(const TeamContactContext& section) const;

    ContactPickerSources sources_;
    int64_t switchType_ = 0;
    bool isAuthed_ = false;
    bool loaded_ = false;
    std::vector<TeamContactContextPtr> contactCacheList_;
    std::vector<TeamContactContextPtr> staffCacheList_;
    bool contactBuilt_ = false;
    bool staffBuilt_ = false;
    std::vector<TeamContactContextPtr> m_arTeamList_;
    std::vector<TeamContactContextPtr> searchCacheList_;
    QString keyword_;
    bool m_bSearchResult_ = false;
    int singleRowReloads_ = 0;
    std::shared_ptr<ResourceHost> resourceHost_;
    SessionListener hubEvents_{this};
    std::shared_ptr<SearchContext> searchContext_;
    std::shared_ptr<ISearchContextDelegate> searchDelegate_;

    QTableView* m_tableVewContacts_;
    SectionTableController listController_;
    QTableView* searchPersonTableView_;
    SectionTableController searchPersonTableController_;
    QLineEdit* searchFieldFriend_;
    QStackedWidget* tabSearch_;
    QWidget* searchResultView_;
    QWidget* emptyResultView_;
    QWidget* topHeaderView_;
    QLabel* modeText_;
};

}  // namespace quenda::app
