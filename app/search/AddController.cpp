/*
 * Drives the add-contact and join-group window: text typed on a page goes from the go button to a
 * background look-up, whose answer returns to the main thread, is shown by the page and turns the
 * same button into the add or join step. The pages report back through callbacks set in the
 * constructor, and the flags those callbacks carry (isNextBtn_, hasPersonalInfo_, hasGroupInfo_)
 * decide what the next press does. windowDidLoad applies the presets, records the base height and
 * only then searches. A found person goes on to a modal sheet whose result code picks the closing
 * message.
 */
#include "app/search/AddController.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/search/FindPages.h"
#include "app/search/SearchKeyText.h"
#include "app/sheets/ErrorInfo.h"
#include "app/toolkit/CommonUtilManager.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Dictionary.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/base/AnyInteger.h"

namespace quenda::app {

namespace {

// Runs `work` on the background queue; its answer or the exception it raised comes back on the
// main thread while `guard` lives.
template <class R>
void lookUp(QPointer<QObject> guard, std::function<R()> work, std::function<void(R)> done,
            std::function<void(const ExceptionPtr&)> failed) {
    ExecutionHelper::invoke(
        [guard, work = std::move(work), done = std::move(done), failed = std::move(failed)] {
            try {
                R result = work();
                ui::onMain(guard, [done, result] { done(result); });
            } catch (const Exception& caught) {
                ExceptionPtr exception = ExceptionHelper::capture(caught);
                ui::onMain(guard, [failed, exception] { failed(exception); });
            } catch (const std::exception& caught) {
                LogHelper::logWithLevel(3, std::string("add window look-up: ") + caught.what());
                // A null pointer stands for a failure that is not the core's own: the person
                // look-up then shows nothing, while the group look-up shows its tab's message in
                // either case.
                ui::onMain(guard, [failed] { failed(nullptr); });
            }
        },
        ExecutionHelper::defaultQueue());
}

}  // namespace

AddController::AddController(AddWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      services_(std::move(services)),
      addView_(new QTabWidget),
      goBtn_(new QPushButton) {
    setWindowTitle(localizedText("addController_Title"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(addView_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(goBtn_);
    layout->addLayout(buttons);
    goBtn_->setText(localizedText("addController_Next"));
    goBtn_->setMinimumWidth(90);
    resize(460, 200);
    connect(goBtn_, &QPushButton::clicked, this, [this] { goBtnPressed(); });

    // The pages: person, group, service account. They are made with the window, before it can
    // show: the service-account page draws through the web engine's own surface, and a window
    // that gains such a page once it shows has its native window made anew (the one shown
    // first is destroyed, and the window flickers).
    person_ = new FindPersonViewController(services_.currentUserId);
    group_ = new FindGroupViewController;
    pub_ = new FindPublicViewController(services_.publicPage);
    addView_->addTab(person_, localizedText("addController_TabPerson"));
    addView_->addTab(group_, localizedText("addController_TabGroup"));
    addView_->addTab(pub_, localizedText("addController_TabPub"));
    installBlocks(person_);
    installBlocks(group_);
    installPublicBlocks();
}

AddController::~AddController() {
    resourceHost_.disposeResources();
}

// The page keeps these callbacks, so they hold a QPointer and do nothing once the window is gone.
// The flags callback carries no tab of its own, hence the index read here; the text callback
// brings its own index.
void AddController::installBlocks(FindPageBase* page) {
    QPointer<AddController> guard(this);
    const int64_t tab = page->tabIndex();
    page->setWindowFrameBlock = [guard](int32_t change) {
        if (guard) guard->resizeWindowWithAnimation(change);
    };
    page->refreshVarValueBlock = [guard, tab](bool isNext, bool hasPerson, bool hasGroup,
                                              bool hasPub) {
        if (guard) guard->onPageFlags(tab, isNext, hasPerson, hasGroup, hasPub);
    };
    page->searchOperationRefreshBlock = [guard](bool isNext, int64_t index, const QString& text) {
        if (guard) guard->onPageText(isNext, index, text);
    };
}

void AddController::installPublicBlocks() {
    QPointer<AddController> guard(this);
    pub_->setWindowFrameBlock = [guard](int32_t change) {
        if (guard) guard->resizeWindowWithAnimation(change);
    };
    pub_->refreshVarValueBlock = [guard](bool isNext, bool hasPerson, bool hasGroup, bool hasPub) {
        if (guard) guard->onPageFlags(kTabPublic, isNext, hasPerson, hasGroup, hasPub);
    };
    pub_->searchOperationRefreshBlock = [guard](bool isNext, int64_t index, const QString& text) {
        if (guard) guard->onPageText(isNext, index, text);
    };
}

void AddController::windowDidLoad() {
    // Runs once: a second pass would bind the status event and the Return shortcuts again, and Qt
    // treats two equal shortcuts as ambiguous and emits activated for neither.
    if (loaded_) {
        return;
    }
    loaded_ = true;
    person_->searchBar()->setFocus();

    if (selected_ == kTabPerson) {
        if (!friendInfo_.empty()) {
            person_->searchBar()->setText(QString::fromStdString(friendInfo_));
        }
        goBtn_->setEnabled(!person_->searchBar()->text().isEmpty() ||
                           !group_->searchBar()->text().isEmpty());
    } else if (selected_ == kTabGroup) {
        addView_->setCurrentIndex(kTabGroup);
        if (groupInfo_) {
            group_->searchBar()->setText(QString::number(static_cast<qlonglong>(*groupInfo_)));
        }
        goBtn_->setEnabled(!group_->searchBar()->text().isEmpty());
    }
    // Connected after the preset tab is chosen, so that setCurrentIndex above does not run
    // tabViewDidSelect, which sizes the window from initHeight_, still 0 at this point.
    connect(addView_, &QTabWidget::currentChanged, this, [this](int index) { tabViewDidSelect(index); });
    // Return presses go.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // A shortcut works regardless of the button's state, so the check is made here: on the
            // service-account tab the button is hidden and Return presses nothing.
            if (goBtn_->isVisible() && goBtn_->isEnabled()) goBtnPressed();
        });
    }
    // Tab switches set their heights from this one, so it is taken before a preset search can make
    // the window grow. From 200, a found person or group gives 250 and text on the service-account
    // page 350.
    initHeight_ = height();

    hubEvents_.on<PresenceChanged>([this](const PresenceChanged& e) { onStatusChange(e.current); });
    // A preset searches at once.
    if (selected_ == kTabPerson && !person_->searchBar()->text().isEmpty()) {
        goBtnPressed();
    } else if (selected_ == kTabGroup && !group_->searchBar()->text().isEmpty()) {
        goBtnPressed();
    }
}

bool AddController::isWindowVisible() const {
    return isVisible() || (addWindowController_ && addWindowController_->isVisible());
}

// The join-window factory is given no parent, so closing this window alone may leave that one
// open.
void AddController::closeWindows() {
    close();
    if (addWindowController_) {
        addWindowController_->close();
    }
}

// A press either searches or acts on the result. It searches while isNextBtn_ is set or the tab
// has no result; only with isNextBtn_ false and the tab's flag true does it open the join window
// or the add sheet. Offline it shows a message instead, and on the service-account tab an online
// press does nothing.
void AddController::goBtnPressed() {
    const int64_t tab = addView_->currentIndex();
    const bool online = services_.isOnline && services_.isOnline();
    if (!online) {
        netWorkConnectionStatus(nullptr, tab);
        return;
    }
    if (tab == kTabGroup) {
        if (isNextBtn_ || !hasGroupInfo_) {
            groupFindOperation(group_->searchBar()->text());
        } else if (services_.makeJoinGroupWindow && newGroup_) {
            addWindowController_ = services_.makeJoinGroupWindow(newGroup_);
            if (addWindowController_) {
                addWindowController_->show();
            }
        }
    } else if (tab == kTabPerson) {
        if (isNextBtn_ || !hasPersonalInfo_) {
            personFindOperation(person_->searchBar()->text());
        } else if (services_.makeAddPersonSheet && newUser_) {
            QDialog* sheet = services_.makeAddPersonSheet(newUser_, this);
            addWindowController_ = sheet;
            showModelWindow(sheet);
        }
    }
}

void AddController::personFindOperation(const QString& text) {
    // Person and group searches share this counter, so starting one also retires a pending look-up
    // of the other. If two presses take 1 and 2, the answer to 1 no longer equals the counter and
    // is dropped, even when it arrives last. Numbers are given and compared on the main thread, so
    // no lock is needed.
    const uint64_t lookup = nextLookup();
    const uint32_t type = CommonUtilManager::isEmail(text) ? 2 : 1;
    // Copied so that the background block uses its own function and does not reach into the
    // window, which may be destroyed meanwhile.
    auto find = services_.findFriend;
    const std::string value = text.toStdString();
    QPointer<AddController> guard(this);
    lookUp<std::shared_ptr<ZuBMPerson>>(
        this,
        [find, value, type]() -> std::shared_ptr<ZuBMPerson> {
            return find ? find(value, type) : nullptr;
        },
        [guard, lookup](std::shared_ptr<ZuBMPerson> person) {
            if (!guard || !guard->isLatest(lookup)) return;  // a newer look-up runs
            if (person) {
                // Stored before the page is told: with fastskip the page's flags report leads
                // through onPageFlags straight to goBtnPressed, which needs newUser_ to open the
                // sheet.
                guard->newUser_ = person;
                guard->refreshAddPerson(person);
            } else {
                guard->newUser_ = nullptr;
                guard->person_->refreshAddPerson(nullptr);  // "no such person"
            }
        },
        [guard, lookup](const ExceptionPtr& exception) {
            if (!guard || !guard->isLatest(lookup)) return;
            if (exception) LogHelper::logException(*exception);
            const ErrorPtr error = exception ? ExceptionHelper::rawError(*exception) : nullptr;
            if (error) {
                guard->netWorkConnectionStatus(error, kTabPerson);
            }
        });
}

void AddController::refreshAddPerson(const std::shared_ptr<ZuBMPerson>& person) {
    if (!person) {
        return;
    }
    if (!hasPersonalInfo_) {
        hasPersonalInfo_ = true;
        setGoTitle("topicMemberMenuController_AddContacts");
    }
    person_->refreshAddPerson(person);
}

void AddController::groupFindOperation(const QString& text) {
    // Refused before any request: blank text, or anything isPureLongLong rejects. The change of 0
    // shows the message without resizing the window.
    if (text.trimmed().isEmpty() || !CommonUtilManager::isPureLongLong(text)) {
        showGroupErrorMsg(localizedText("findGroupViewController_SorryTip"), 0);
        return;
    }
    const int64_t id = text.trimmed().toLongLong();
    if (services_.isMyGroup && services_.isMyGroup(id)) {
        showGroupErrorMsg(localizedText("addGroupController_YouAlreadyIn"), 0);
        return;
    }
    const uint64_t lookup = nextLookup();
    auto load = services_.loadGroup;
    QPointer<AddController> guard(this);
    lookUp<std::shared_ptr<ZuBMGroup>>(
        this, [load, id]() -> std::shared_ptr<ZuBMGroup> { return load ? load(id) : nullptr; },
        [guard, lookup](std::shared_ptr<ZuBMGroup> group) {
            if (!guard || !guard->isLatest(lookup)) return;
            guard->newGroup_ = group;
            // loadGroup may answer null, and a group object alone is not enough: one that does not
            // exist gets the same message as none.
            if (group && group->isExisting()) {
                guard->refreshAddGroup(group);
            } else {
                guard->netWorkConnectionStatus(nullptr, kTabGroup);
            }
        },
        [guard, lookup](const ExceptionPtr&) {
            if (!guard || !guard->isLatest(lookup)) return;
            guard->netWorkConnectionStatus(nullptr, kTabGroup);
        });
}

void AddController::refreshAddGroup(const std::shared_ptr<ZuBMGroup>& group) {
    if (!group) {
        return;
    }
    if (!hasGroupInfo_) {
        hasGroupInfo_ = true;
        newGroup_ = group;
        setGoTitle("addController_AddGroup");
    }
    group_->refreshAddGroup(group);
}

void AddController::onPageFlags(int64_t tab, bool isNext, bool hasPerson, bool hasGroup,
                                bool hasPub) {
    // These replace the flags of every tab, not just the reporting one, and are stored before the
    // fastskip press below, because goBtnPressed reads them to choose between searching and
    // acting.
    isNextBtn_ = isNext;
    hasPersonalInfo_ = hasPerson;
    hasGroupInfo_ = hasGroup;
    hasPubInfo_ = hasPub;
    if (tab == kTabPerson) {
        if (hasPersonalInfo_) {
            setGoTitle("topicMemberMenuController_AddContacts");
            if (fastskip_) goBtnPressed();
        } else {
            setGoTitle("addController_Next");
        }
    } else if (tab == kTabGroup) {
        if (hasGroupInfo_) {
            setGoTitle("addController_AddGroup");
            if (fastskip_) goBtnPressed();
        } else {
            setGoTitle("addController_Next");
        }
    }
}

// New text drops a shown result. With isNext false the person tab clears hasPersonalInfo_ here and
// on the page and puts the title back to the search step, so the next press looks up the new text
// rather than adding the person found before.
void AddController::onPageText(bool isNext, int64_t tab, const QString& text) {
    if (tab == kTabPublic) {
        // The service-account page leaves the shared button state alone and only moves between two
        // heights; this check keeps its report from resizing the window while another tab is
        // selected.
        if (selected_ == kTabPublic) {
            setWindowsizeWithHeight(text.isEmpty() ? initHeight_ : initHeight_ + kPublicHeight);
        }
        return;
    }
    isNextBtn_ = isNext;
    selected_ = tab;
    FindPageBase* page = tab == kTabPerson ? static_cast<FindPageBase*>(person_) : group_;
    if (!isNextBtn_) {
        // The page had shown a result, which it has just hidden.
        isNextBtn_ = true;
        page->isNextBtn = true;
        if (tab == kTabPerson) {
            hasPersonalInfo_ = false;
            page->hasPersonalInfo = false;
        } else {
            hasGroupInfo_ = false;
            page->hasGroupInfo = false;
        }
        setGoTitle("addController_Next");
    }
    goBtn_->setEnabled(!text.isEmpty());
}

// There is one go button and one isNextBtn_ for both search tabs, so each switch rebuilds the
// title, enabled state and flag from whether the new tab holds a result.
void AddController::tabViewDidSelect(int index) {
    selected_ = index;
    goBtn_->setHidden(index == kTabPublic);
    if (index == kTabPerson || index == kTabGroup) {
        const bool has = index == kTabPerson ? hasPersonalInfo_ : hasGroupInfo_;
        FindPageBase* page = index == kTabPerson ? static_cast<FindPageBase*>(person_) : group_;
        // An absolute height, so growth left by the previous tab does not add up over repeated
        // switches.
        setWindowsizeWithHeight(has ? initHeight_ + kResultHeight : initHeight_);
        page->searchBar()->setFocus();
        if (has) {
            goBtn_->setEnabled(true);
            setGoTitle(index == kTabPerson ? "topicMemberMenuController_AddContacts"
                                           : "addController_AddGroup");
            isNextBtn_ = false;
        } else {
            isNextBtn_ = true;
            setGoTitle("addController_Next");
            goBtn_->setEnabled(!page->searchBar()->text().isEmpty());
        }
        // The page's copies are brought in line with the window's, since the other tab may have
        // changed the flags while this one was hidden.
        page->hasPersonalInfo = hasPersonalInfo_;
        page->hasGroupInfo = hasGroupInfo_;
    } else if (index == kTabPublic) {
        pub_->charaterSearchBar()->setFocus();
        setWindowsizeWithHeight(pub_->isHasSearchText ? initHeight_ + kPublicHeight : initHeight_);
    }
}

// The connection is asked again here, so a look-up that fails because the line dropped meanwhile
// reads as offline rather than as not found. Only the person tab uses the error's code; a null
// error counts as code 0.
void AddController::netWorkConnectionStatus(const ErrorPtr& error, int64_t tab) {
    const bool online = services_.isOnline && services_.isOnline();
    switch (tab) {
        case kTabPerson:
            if (online) {
                const int64_t code = error ? error->code : 0;
                showPersonalErrorMsg(
                    ErrorInfo::errorInfoForTag(kFindPersonErrorTag, code, 999).value_or(QString()), 0);
            } else {
                showPersonalErrorMsg(localizedText("addController_YouOffline"), 0);
            }
            break;
        case kTabGroup:
            showGroupErrorMsg(localizedText(online ? "addController_GroupNoExist" : "addController_YouOffline"), 0);
            break;
        case kTabPublic:
            showPubErrorMsg(localizedText(online ? "addController_ServiceNoExist" : "addController_YouOffline"), 0);
            break;
        default: break;
    }
}

void AddController::showPersonalErrorMsg(const QString& message, int32_t change) {
    person_->showErrorMsg(message, change);
    resizeWindowWithAnimation(change);
}

void AddController::showGroupErrorMsg(const QString& message, int32_t change) {
    group_->showErrorMsg(message, change);
    resizeWindowWithAnimation(change);
}

void AddController::showPubErrorMsg(const QString& message, int32_t change) {
    pub_->showErrorMsg(message, change);
    resizeWindowWithAnimation(change);
}

// Adds a difference to the current height, so negative values shrink the window;
// setWindowsizeWithHeight sets a total instead.
void AddController::resizeWindowWithAnimation(int32_t change) {
    if (change == 0) {
        return;
    }
    resize(width(), height() + change);
}

void AddController::setWindowsizeWithHeight(int32_t height) {
    // A height of 0 is ignored: initHeight_ holds that value until windowDidLoad has run.
    if (height == 0 || height == this->height()) {
        return;
    }
    resize(width(), height);
}

void AddController::setGoTitle(const char* key) {
    goBtn_->setText(localizedText(key));
}

bool AddController::pageHasText(int64_t tab) const {
    if (tab == kTabPerson) return !person_->searchBar()->text().isEmpty();
    if (tab == kTabGroup) return !group_->searchBar()->text().isEmpty();
    return pub_->isHasSearchText;
}

void AddController::showModelWindow(QDialog* sheet) {
    if (sheet == nullptr) {
        return;
    }
    sheet->setWindowModality(Qt::WindowModal);
    QPointer<AddController> guard(this);
    // The sheet is released with deleteLater rather than delete, because this runs inside its own
    // signal. The outcome is handled last, so the result sheet opens after this one has closed.
    connect(sheet, &QDialog::finished, this, [guard, sheet](int code) {
        sheet->close();
        sheet->deleteLater();
        if (guard) guard->sheetDidEnd(code);
    });
    sheet->open();
}

void AddController::sheetDidEnd(int returnCode) {
    struct Outcome {
        int returnCode;
        const char* key;
        int code;
    };
    // Each row holds the sheet's result, the text key and the code for AddFinishController, where
    // 0 offers chat, 2 a temporary chat and 1 neither. Result 4 thus shows the refusal text with
    // code 2 and the temporary chat button.
    static constexpr Outcome kOutcomes[] = {
        {0, "addController_AddPersonSuccess", 0},  {1, "addGroupController_OpFailNeedRetry", 1},
        {2, "addController_AddPersonWait", 2},     {4, "addController_OtherCannotAdd", 2},
        {5, "addController_NoZuAccount", 2},       {6, "addController_AlreadyYouFriend", 2},
    };
    for (const Outcome& outcome : kOutcomes) {
        if (outcome.returnCode == returnCode) {
            showModelWindowWithTitle(localizedText(outcome.key), outcome.code);
            return;
        }
    }
    // Cancelled (9) or any other outcome: no result sheet.
}

void AddController::showModelWindowWithTitle(const QString& message, int code) {
    auto* sheet = new AddFinishController(message, code, services_.finish, this);
    finishController_ = sheet;
    sheet->setSelectedCharacter(newUser_);
    sheet->setAddType(1);
    // The type must be set by now: windowDidLoad reads it, and with the default 0 it would show
    // the sheet at once as a plain window without chat buttons.
    sheet->windowDidLoad();
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, sheet, [sheet](int) {
        sheet->close();
        sheet->deleteLater();
    });
    sheet->open();
}

void AddController::onStatusChange(int64_t newStatus) {
    if (!isVisible() && !isMinimized()) {
        return;
    }
    if (!loaded_) {
        return;
    }
    person_->onStatusChangeEvent(newStatus);
    group_->onStatusChangeEvent(newStatus);
    pub_->onStatusChangeEventForFindPublic(newStatus);
}

}  // namespace quenda::app
