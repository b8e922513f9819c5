#pragma once

#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/lists/IMenuControllerDelegate.h"
#include "app/lists/ISectionGroup.h"
#include "app/toolkit/SectionTableController.h"

namespace quenda::app {

// The model of a sectioned list: an ordered list of sections, each a header row followed by
// its items unless collapsed, answered to the table through a SectionTableController. The
// owner configures it once (identifiers, heights, blocks), then pushes whole sections or single
// changed items; the update operations may be called from any thread and run on the main
// thread (at once when called there, else queued in call order). Row views are made per
// identifier from the factories registered with registerViewFactory and reused as rows scroll.
// Held in a shared_ptr by its owner.
class SectionTableAdapter : public ISectionTableDelegate,
                            public IMenuControllerDelegate,
                            public std::enable_shared_from_this<SectionTableAdapter> {
  public:
    using Item = TableItem;

    SectionTableAdapter();
    ~SectionTableAdapter() override;

    double sectionHeaderHeight = 0;
    double sectionRowHeight = 0;
    QString sectionHeaderIdentifier;
    QString sectionRowIdentifier;
    std::function<bool(const Item&, const Item&)> itemComparasionBlock;
    std::function<bool(const SectionPtr&, const SectionPtr&)> sectionGroupComparasionBlock;
    std::function<void(const SectionPtr&, const Item&)> itemSelectionBlock;
    std::function<void(const SectionPtr&, const Item&)> itemDoubleClickBlock;
    std::function<void(QWidget* header, const SectionPtr&)> sectionHeaderViewRefreshBlock;
    std::function<void(QWidget* row, const Item&, bool selected)> sectionRowViewRefreshBlock;
    std::function<void(const Item&, int64_t tag)> itemOperationBlock;
    std::function<double(const Item&)> sectionRowHeightBlock;
    std::function<QString(const Item&)> sectionRowIdentifierBlock;
    // Optional: a number that is equal for two items exactly when itemComparasionBlock says they
    // are the same. With it, updateItem finds an item's row through an index instead of walking
    // every section.
    std::function<int64_t(const Item&)> itemKeyBlock;

    // Where each key (itemKeyBlock) first stands in a list of sections: the section's place and
    // the item's place in it.
    using KeyIndex = std::unordered_map<int64_t, std::pair<size_t, size_t>>;
    // The index of the sections' items by `key`; made on any thread, so that a long list handed
    // to updateSectionList with its index is not indexed on the GUI thread.
    static KeyIndex makeKeyIndex(const std::vector<SectionPtr>& sections,
                                 const std::function<int64_t(const Item&)>& key);

    // Binds the table: the controller becomes its model and answers it from this adapter.
    void bindTableView(QTableView* table);
    QTableView* tableView() const { return tableView_.data(); }
    SectionTableController& controller() { return *controller_; }
    // How the table makes the views of an identifier (rows and headers).
    void registerViewFactory(const QString& identifier, std::function<QWidget*()> factory);

    // The sections as last set: a whole list, replaced and never changed in place.
    std::shared_ptr<const std::vector<SectionPtr>> sectionList() const;
    const Item& selectedItem() const { return selectedItem_; }

    // Updates (any thread; run on the main thread).
    void updateItem(const Item& item);
    void updateSection(const SectionPtr& section, bool willReloadTable,
                       bool willRecoverCollapseState, bool willRecoverMembers);
    void updateSectionList(std::vector<SectionPtr> sections, bool willReloadTable,
                           bool willRecoverCollapseState, bool willRecoverMembers);
    // As the above without recovering members, with the index makeKeyIndex made of these very
    // sections by this adapter's itemKeyBlock. The list replaced is let go on a worker, so its
    // sections must be plain data that any thread may free.
    void updateSectionList(std::vector<SectionPtr> sections, KeyIndex index,
                           bool willReloadTable, bool willRecoverCollapseState);
    void updateSelectedItem(const Item& item);
    // Selects the item and redraws only the given rows (where the old and the new selection
    // are), for lists that know the rows of their items; the table is not reloaded.
    void updateSelectedItem(const Item& item, std::vector<int64_t> rowsToRedraw);
    void reloadData();
    void reset();

    // Lookups.
    SectionPtr getSectionAtIndex(int64_t index) const;
    Item getItemAtRow(int64_t row, int64_t section) const;
    Item getItemAtRow(int64_t flatRow) const;
    Item getClickedItem() override;
    double getTotalHeight() const;
    bool isItem(const Item& item, const Item& other) const;
    bool isSectionGroup(const SectionPtr& section, const SectionPtr& other) const;
    void onItemSelect(const Item& item, const SectionPtr& section);
    void onItemDoubleClick(const Item& item, const SectionPtr& section);
    // A control inside a row was used: the row's item goes to itemOperationBlock with the tag.
    void itemOperationForView(QWidget* view, int64_t tag);

    // ISectionTableDelegate.
    int64_t numberOfSections(QTableView* table) override;
    int64_t numberOfRowsInSection(QTableView* table, int64_t section) override;
    double heightOfSection(QTableView* table, int64_t section) override;
    double heightOfRow(QTableView* table, int64_t row, int64_t section) override;
    QWidget* viewForTableRow(QTableView* table, int64_t row, int64_t section) override;
    QWidget* headerViewForTableSection(QTableView* table, int64_t section) override;
    void sectionHeaderOnClick(QTableView* table, int64_t section) override;
    bool shouldSelectRow(QTableView* table, int64_t row, int64_t section) override;
    void sectionHeaderOnDoubleClick(QTableView* table, int64_t section) override;
    void rowOnDoubleClick(QTableView* table, int64_t row, int64_t section) override;
    bool rowOnEnterClick(QTableView* table, int64_t row, int64_t section) override;

  private:
    void onMain(std::function<void(SectionTableAdapter&)> work, int line);
    void setSectionList(std::vector<SectionPtr> sections, std::optional<KeyIndex> index = {});
    void recoverCollapseStates(std::vector<SectionPtr>& sections, bool collapse,
                               bool members) const;
    void rebuildKeyIndex(const std::vector<SectionPtr>& sections);
    SectionPtr processSection(const SectionPtr& section, bool collapse, bool members) const;
    QWidget* makeView(QTableView* table, const QString& identifier);
    void reloadTable();
    std::optional<int64_t> replaceByWalk(const std::vector<SectionPtr>& sections, const Item& item);
    std::optional<int64_t> replaceByKey(const std::vector<SectionPtr>& sections, const Item& item);
    static void replaceMember(ISectionGroup& section, size_t index, const Item& item);

    std::unique_ptr<SectionTableController> controller_;
    QPointer<QTableView> tableView_;
    mutable std::mutex listMutex_;
    std::shared_ptr<const std::vector<SectionPtr>> sectionList_;
    Item selectedItem_;
    std::map<QString, std::function<QWidget*()>> pendingFactories_;
    // First position (section, index) of each key in the shown list; rebuilt after the list is
    // replaced. GUI thread only.
    KeyIndex keyIndex_;
    bool keyIndexValid_ = false;
};

}  // namespace quenda::app
