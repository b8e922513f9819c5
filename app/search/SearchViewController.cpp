/*
 * Shows the search results and turns a picked row into an action. The page stacks an empty notice
 * and the result list, and the list reports back through the delegate methods, which switch
 * between the two and sort the picks. A pick ends in onChatConfirmedToStart, in the history
 * window, or in a background look-up that returns to the main thread before it confirms. The free
 * functions at the end connect a page to its search service and to windows that are set elsewhere
 * and read only at the moment of the pick.
 */
#include "app/search/SearchViewController.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/search/SearchTableAdapter.h"
#include "app/services/SearchService.h"
#include "model/entity/ZuBMPerson.h"
#include "platform/ui/OnMain.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

// The widgets created without a parent get one when a layout or the stack takes them in below, so
// Qt deletes them with the page. The context and the events are moved on to the list and must not
// be used in the body.
SearchViewController::SearchViewController(std::shared_ptr<SearchContext> context,
                                           SearchListEvents events, SearchPageActions actions,
                                           QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      tabView_(new QStackedWidget(this)),
      emptyLabel_(new QLabel),
      searchResultListView_(new QWidget),
      list_(new SearchResultListViewController(std::move(context), std::move(events))) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabView_);

    // Page 0: nothing found.
    auto* empty = new QWidget;
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLabel_->setTextFormat(Qt::PlainText);
    emptyLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setStyleSheet(QStringLiteral("color: #999999;"));
    emptyLabel_->setText(ui::localized(QStringLiteral("searchViewController_NoResult")));
    emptyLayout->setContentsMargins(10, 40, 10, 10);
    emptyLayout->addWidget(emptyLabel_);
    emptyLayout->addStretch(1);
    // A plain child widget does not paint its palette's window colour by itself; without this flag
    // the grey set below would not show.
    empty->setAutoFillBackground(true);
    QPalette palette = empty->palette();
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    empty->setPalette(palette);
    // The order of the two addWidget calls on the stack fixes the indexes, 0 here and 1 for the
    // list, and updateLayout relies on them.
    tabView_->addWidget(empty);

    // Page 1: the result list filling its host, at most the table's height.
    auto* hostLayout = new QVBoxLayout(searchResultListView_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(list_);
    tabView_->addWidget(searchResultListView_);
    list_->setDelegate(this);
    tableHeight_ = kTableHeight;
    // This is an upper limit, not a fixed size: in a lower host the list shrinks with it.
    list_->setMaximumHeight(tableHeight_);
    // The adapter gets its own copy, so a later change to actions_ would not reach the card
    // button. The constructor parameter was already moved from, hence the member.
    list_->tableAdapter()->showPersonInfoWindow = actions_.showPersonInfoWindow;
    tabView_->setCurrentIndex(0);
}

SearchViewController::~SearchViewController() = default;

void SearchViewController::performSearch(const QString& keyword) {
    list_->performSearch(keyword);
}

void SearchViewController::selectPrev() {
    list_->selectPrev();
}

void SearchViewController::selectNext() {
    list_->selectNext();
}

// Confirms the selected character directly, without the rules of onItemDoubleClick: no history
// window opens and no account look-up runs. With a null character nothing happens.
void SearchViewController::startSelectedChat() {
    auto character = list_->getSelectedChat();
    if (character && onChatConfirmedToStart) {
        onChatConfirmedToStart(character);
    }
}

void SearchViewController::setIsVisibleView(bool visible) {
    list_->setIsVisibleView(visible);
}

bool SearchViewController::isVisibleView() const {
    return list_->isVisibleView();
}

void SearchViewController::reloadTable() {
    list_->reloadTable();
}

// Only the flag counts; the height is ignored, and the maximum set in the constructor stays in
// force.
void SearchViewController::updateLayout(bool hasResults, double) {
    tabView_->setCurrentIndex(hasResults ? 1 : 0);
}

// A null character is passed on too: both pick handlers send null to report a pick without a chat
// just before they open the history window.
void SearchViewController::confirm(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    if (onChatConfirmedToStart) {
        onChatConfirmedToStart(character);
    }
}

// A single click acts only on a type 3 item without a character, and then searches the history
// over all chats. Other items wait for a double click or startSelectedChat.
void SearchViewController::onItemSelection(const SmartWrapperPtr& item) {
    if (!onChatConfirmedToStart || !item || item->type() != 3 || item->character()) {
        return;
    }
    // Copied before confirm, because the callback runs outside code that may change the search and
    // with it the list's keyword.
    const QString keyword = list_->keyword();
    confirm(nullptr);
    if (actions_.showMessageManagerWindow) {
        actions_.showMessageManagerWindow(keyword, nullptr);
    }
}

// The kinds are tested in order: type 3 first, then staff, then a plain character. A type 3 item
// without a character is left alone, since onItemSelection already handles it and the window would
// otherwise be asked for twice.
void SearchViewController::onItemDoubleClick(const SmartWrapperPtr& item) {
    if (!item || !onChatConfirmedToStart) {
        return;
    }
    if (item->type() == 3) {
        auto chat = item->character();
        if (!chat) {
            return;
        }
        const QString keyword = list_->keyword();
        confirm(nullptr);
        if (actions_.showMessageManagerWindow) {
            actions_.showMessageManagerWindow(keyword, chat);
        }
        return;
    }
    if (auto staff = item->staff()) {
        if (staff->uid() != 0) {
            confirm(staff->person());
            return;
        }
        // No messaging id yet: find the colleague's person by account name first.
        const auto account = staff->staffZuAccountNumber();
        if (!account || account->empty() || !actions_.findPersonByAccount) {
            return;
        }
        // The page can be destroyed while the look-up runs, so the task carries a QPointer, which
        // turns null then, and its own copy of the look-up function instead of reaching into
        // actions_.
        QPointer<SearchViewController> guard(this);
        auto find = actions_.findPersonByAccount;
        const std::string name = *account;
        ExecutionHelper::invoke(
            [guard, find, name, staff] {
                std::shared_ptr<ZuBMPerson> person;
                try {
                    person = find(name);
                } catch (const std::exception&) {
                    person = nullptr;  // nobody found: no chat, no message
                }
                ui::onMainNow(guard, [guard, person, staff] {
                    if (!guard || !person) {
                        return;
                    }
                    // Set before the confirm, so the callback already finds the person on the
                    // staff record.
                    staff->setPerson(person);
                    guard->confirm(person);
                });
            },
            ExecutionHelper::defaultQueue());
        return;
    }
    if (auto character = item->character()) {
        confirm(character);
    }
}

SearchPageActions& searchPageWindowSlots() {
    static SearchPageActions windowSlots;
    return windowSlots;
}

// findPersonByAccount stays empty here, which lets makeSearchPage fill in the look-up of its
// service.
SearchPageActions searchPageActions() {
    SearchPageActions actions;
    actions.showMessageManagerWindow = [](const QString& keyword,
                                          std::shared_ptr<ZuBMBaseCharacter> chat) {
        if (auto& open = searchPageWindowSlots().showMessageManagerWindow) {
            open(keyword, std::move(chat));
        } else {
            // Only the length is logged, never the typed text: the keyword "anna" appears as 4
            // characters.
            LogHelper::logWithLevel(2, "search: no history window to open for a keyword of " +
                                           std::to_string(keyword.size()) + " characters");
        }
    };
    actions.showPersonInfoWindow = [](std::shared_ptr<ZuBMBaseCharacter> person) {
        if (auto& open = searchPageWindowSlots().showPersonInfoWindow) {
            open(std::move(person));
        } else {
            // The person is still intact here, as it is moved only in the other branch; a null
            // person is logged as uid 0.
            LogHelper::logWithLevel(2, "search: no person card window to open for uid " +
                                           std::to_string(person ? person->uid() : 0));
        }
    };
    return actions;
}

// A null service gives a page with empty sources, both event flags off and no default account
// look-up. A look-up supplied by the caller takes precedence over the one of the service.
std::unique_ptr<SearchViewController> makeSearchPage(std::shared_ptr<ISearchService> search,
                                                     SearchPageActions actions) {
    auto context = SearchContext::create(search ? search->sources() : SearchSources{});
    SearchListEvents events;
    // The page hears the typed person and staff events of the session while it has a service.
    events.personChanged = search != nullptr;
    events.staffInfoComplete = search != nullptr;
    // The service holds the managers weakly: the page keeps it without keeping the session.
    if (!actions.findPersonByAccount && search) {
        actions.findPersonByAccount = [search](const std::string& account) {
            return search->findFriendByAccount(account);
        };
    }
    return std::make_unique<SearchViewController>(std::move(context), std::move(events),
                                                  std::move(actions));
}

}  // namespace quenda::app
