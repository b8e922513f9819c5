/*
 * Stacks a search field, two collapsible banners and a container where the lists and the search
 * page share one place. Typing goes through controlTextDidChange to textChanged, which limits the
 * text and then either searches and shows the page or, for an empty keyword, returns to the last
 * list. Text set by code goes through setFieldTextQuietly and does not enter that path by itself.
 * The banners open and close through their height alone, driven by the user's state and the
 * connection status.
 */
#include "app/leftpanel/SearchContainerViewController.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/leftpanel/SearchTextStep.h"
#include "app/signin/UnbindDeviceViewController.h"
#include "app/signin/UnconnectedViewController.h"
#include "platform/ui/ViewHelper.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

// Puts the view into the host so that it fills it.
void fill(QWidget* host, QWidget* view) {
    auto* layout = host->layout() != nullptr ? host->layout() : new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
}

}  // namespace

// Trims blanks from both ends but keeps line and paragraph breaks as content. For " ab " start
// stops at 1 and end at 3, which gives "ab". For blanks alone start reaches end, the second loop
// does not run and the result is empty.
QString searchKeywordOf(const QString& text) {
    const auto blank = [](QChar c) {
        return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r') &&
               c != QChar(0x2028) && c != QChar(0x2029) && c != QChar(0x0B) && c != QChar(0x0C) &&
               c != QChar(0x85);
    };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start))) {
        ++start;
    }
    while (end > start && blank(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

EmptySearchPage::EmptySearchPage() : view_(new QWidget) {
    view_->setAutoFillBackground(true);
}

EmptySearchPage::~EmptySearchPage() {
    // Once the view sits in a layout its parent widget owns and deletes it, so deleting it here as
    // well would free it twice.
    if (view_->parent() == nullptr) {
        delete view_;
    }
}

SearchContainerViewController::SearchContainerViewController(SearchContainerParts parts,
                                                             QWidget* parent)
    : QWidget(parent),
      currentUser_(std::move(parts.currentUser)),
      showBindDeviceWindow_(std::move(parts.showBindDeviceWindow)),
      startChat_(std::move(parts.startChat)),
      searchField_(new CustomSearchField),
      unBindDevice_(new QWidget),
      unconnectedView_(new QWidget),
      containerView_(new QWidget),
      searchPage_(parts.searchPage ? std::move(parts.searchPage)
                                   : std::make_unique<EmptySearchPage>()),
      unconnected_(std::move(parts.unconnected)),
      switchViewManager_(containerView_) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* fieldRow = new QWidget;
    auto* fieldLayout = new QVBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(10, 8, 10, 8);
    searchField_->setClearButtonEnabled(true);
    searchField_->setFixedHeight(26);
    fieldLayout->addWidget(searchField_);
    column->addWidget(fieldRow);
    column->addWidget(unBindDevice_);
    column->addWidget(unconnectedView_);
    column->addWidget(containerView_, 1);
    // addSubview casts the container's layout to a grid, so the grid has to be installed before
    // the search page is added below.
    auto* stack = new QGridLayout(containerView_);
    stack->setContentsMargins(0, 0, 0, 0);

    // 1. The field's handlers.
    connect(searchField_, &QLineEdit::textChanged, this, [this] {
        // QLineEdit emits textChanged for setText too; the flag keeps text set by code out of this
        // handler, and so from recording an undo step.
        if (!settingText_)
            controlTextDidChange();
    });
    searchField_->clickDelegate = [this](QMouseEvent*) { handleMouseDown(); };
    searchField_->installEventFilter(this);
    // 2. The banners.
    unbind_ = std::make_unique<UnbindDeviceViewController>(currentUser_, showBindDeviceWindow_);
    fill(unBindDevice_, unbind_->view());
    unBindDevice_->setFixedHeight(0);
    if (unconnected_ != nullptr) {
        fill(unconnectedView_, unconnected_->view());
    }
    unconnectedView_->setFixedHeight(0);
    // 3. The disconnected banner's animation: 0.2 s, linear, ten marks.
    animation_ = std::make_unique<AnimationAdapter>(0.2, 3);
    animation_->setProgressMarks({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f});
    animation_->didReachProgressMarkBlock = [this](float mark) {
        ExecutionHelper::runGuarded([this, mark] {
            // Marks rise in both directions, so hiding uses the complement: at mark 0.3 the banner
            // has 0.3 of its full height when showing and 0.7 when hiding. The last mark, 1.0,
            // ends at full height or at zero.
            const float part = animationShows_ ? mark : 1.0f - mark;
            unconnectedView_->setFixedHeight(
                static_cast<int>(part * static_cast<float>(kUnconnectedViewMaxHeight)));
        });
    };
    // 4. The search page.
    searchPage_->onChatConfirmedToStart = [this](std::shared_ptr<ZuBMBaseCharacter> character) {
        onChatConfirmedToStart(character);
    };
    addSubview(searchPage_->view());
    // 5. The page shows until a list is switched to.
    switchViewManager_.switchToView(searchPage_->view());
    // 7. The banners' first state.
    evaluateUnbindDevice();
    showUnconnectedView(false, false);
}

SearchContainerViewController::~SearchContainerViewController() {
    // The block captures this, so it is cleared before the stop and no mark can reach a container
    // that is being destroyed.
    animation_->didReachProgressMarkBlock = nullptr;
    animation_->stopAnimation();
}

void SearchContainerViewController::addSubview(QWidget* view) {
    // Every view goes into the same grid cell, so they overlap and the switch manager decides
    // which one is seen.
    static_cast<QGridLayout*>(containerView_->layout())->addWidget(view, 0, 0);
}

void SearchContainerViewController::switchToView(QWidget* view) {
    lastView_ = view;
    switchViewManager_.switchToView(view);
}

QWidget* SearchContainerViewController::selectedView() const {
    return switchViewManager_.currentView();
}

void SearchContainerViewController::searchFieldBecomeFirstResponder() {
    searchField_->setFocus(Qt::OtherFocusReason);
}

void SearchContainerViewController::controlTextDidChange() {
    textChanged(true);
}

// registerUndo is true for typing and false when a step puts its text back, which would otherwise
// record a new step. lastInput_ is updated either way, so the next step starts from the text in
// the field: after "ab" is undone to "a", typing "ac" records "a" and "ac".
void SearchContainerViewController::textChanged(bool registerUndo) {
    QString text = searchField_->text();
    if (text.size() > kMaxKeywordUnits) {
        qsizetype keep = kMaxKeywordUnits;
        // The limit counts UTF-16 units. If the last unit kept opens a surrogate pair, its other
        // half lies beyond the cut, so the text ends one unit short of the limit.
        if (text.at(keep - 1).isHighSurrogate()) {
            keep -= 1;  // never half of a pair
        }
        text = text.left(keep);
        setFieldTextQuietly(text);
    }
    const QString keyword = searchKeywordOf(text);
    if (!keyword.isEmpty()) {
        searchPage_->performSearch(keyword);
        switchViewManager_.switchToView(searchPage_->view());
        searchPage_->setIsVisibleView(true);
    } else {
        switchViewManager_.switchToView(lastView_.data());
        searchPage_->setIsVisibleView(false);
    }
    if (registerUndo) {
        undoStack_.push(
            new SearchTextStep([this](const QString& typed) { setSearchFieldText(typed); },
                               lastInput_, searchField_->text()));
    }
    lastInput_ = searchField_->text();
}

void SearchContainerViewController::setSearchFieldText(const QString& text) {
    setFieldTextQuietly(text);
    textChanged(false);
}

void SearchContainerViewController::setFieldTextQuietly(const QString& text) {
    settingText_ = true;
    searchField_->setText(text);
    settingText_ = false;
}

// Sees the field's keys before the field does: true consumes a key, false lets the field handle it
// too. Undo keys are tried first, so one taken by undoStack_ does not also reach the field's own
// undo.
bool SearchContainerViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != searchField_ || event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (handleUndoKeys(undoStack_, *key))
        return true;
    const bool pageShown = selectedView() == searchPage_->view();
    switch (key->key()) {
        case Qt::Key_Up:
            if (pageShown) {
                searchPage_->selectPrev();
                return true;
            }
            return false;
        case Qt::Key_Down:
            if (pageShown) {
                searchPage_->selectNext();
                return true;
            }
            return false;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (pageShown) {
                searchPage_->startSelectedChat();
                undoStack_.clear();
            } else {
                // If a list was switched to while text remained in the field, Enter searches for
                // that text again and brings the results back.
                controlTextDidChange();
            }
            return false;
        default:
            return false;
    }
}

void SearchContainerViewController::handleMouseDown() {
    if (!searchField_->text().isEmpty()) {
        searchField_->selectAll();
    }
}

void SearchContainerViewController::onChatConfirmedToStart(
    const std::shared_ptr<ZuBMBaseCharacter>& character) {
    // Emptied quietly, so the view does not change just because the text does. Without a character
    // the change is then run by hand, and the empty keyword brings back the last list.
    setFieldTextQuietly(QString());
    undoStack_.clear();
    if (character) {
        if (startChat_) {
            startChat_(character);
        }
    } else {
        controlTextDidChange();
    }
}

void SearchContainerViewController::showUnbindDeviceView(bool show) {
    if (show) {
        unbind_->updateView();
    }
    unBindDevice_->setFixedHeight(show ? kUnbindDeviceHeight : 0);
}

void SearchContainerViewController::evaluateUnbindDevice() {
    const auto user = currentUser_ ? currentUser_() : nullptr;
    // The banner opens for a user who is not authed and has a corp_id above 0; with no user, or
    // with a corp_id of 0, it collapses.
    showUnbindDeviceView(user != nullptr && !user->authed() && user->corp_id() > 0);
}

void SearchContainerViewController::showUnconnectedView(bool show, bool animation) {
    if (!animation) {
        animation_->stopAnimation();
        unconnectedView_->setFixedHeight(show ? static_cast<int>(kUnconnectedViewMaxHeight) : 0);
        return;
    }
    // The running animation is stopped before the direction changes, otherwise its remaining marks
    // would be read in the new direction and the height would jump.
    animation_->stopAnimation();
    animationShows_ = show;
    animation_->startAnimation();
}

void SearchContainerViewController::onStaffInfoRefreshed() {
    LogHelper::logWithLevel(0, " onStaffInfoRefreshedEventHandler ");
    ui::onMain(QPointer<QObject>(this), [this] { evaluateUnbindDevice(); });
}

void SearchContainerViewController::onAuth2Finish() {
    LogHelper::logWithLevel(0, " onAuth2FinishEventHandler ");
    // Closes the banner without looking at the user, so the result does not depend on the authed
    // flag being up to date already.
    ui::onMain(QPointer<QObject>(this), [this] { showUnbindDeviceView(false); });
}

void SearchContainerViewController::onUserCurrentConnectStatusChange(int64_t newStatus) {
    ui::onMain(QPointer<QObject>(this), [this, newStatus] {
        // Statuses -1 to 1 open the banner and reload what is on screen, 2 changes just its text
        // and leaves the height alone, and 3 closes it. Other values change nothing.
        switch (newStatus) {
            case -1:
            case 0:
            case 1:
                if (unconnected_ != nullptr) {
                    unconnected_->updateDesc(
                        ui::localized(QStringLiteral("searchContainerViewController_DisConnect")),
                        true);
                }
                showUnconnectedView(true, true);
                if (searchPage_->isVisibleView()) {
                    searchPage_->reloadTable();
                } else if (refreshViewBlock_) {
                    refreshViewBlock_(selectedView());
                }
                break;
            case 2:
                if (unconnected_ != nullptr) {
                    unconnected_->updateDesc(
                        ui::localized(QStringLiteral("searchContainerViewController_ReConnect")),
                        false);
                }
                break;
            case 3:
                showUnconnectedView(false, true);
                if (searchPage_->isVisibleView()) {
                    searchPage_->reloadTable();
                }
                break;
            default:
                break;
        }
    });
}

}  // namespace quenda::app
