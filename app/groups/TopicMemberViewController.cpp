#include "app/groups/TopicMemberViewController.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>

#include "app/groups/GroupTasks.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/ListItems.h"
#include "app/lists/MemberListRowRefreshLogic.h"
#include "app/toolkit/ArrowPopover.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/TopicManager.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/runtime/events/ResourceHost.h"
#include "model/runtime/execution/ExecutionHelper.h"
#include "model/runtime/log/LogHelper.h"
#include "model/session/LoginManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

QString uiText(const char* key) {
    return ui::localized(QString::fromUtf8(key));
}

std::shared_ptr<ZuBMPerson> itemPerson(const TableItem& item) {
    return std::dynamic_pointer_cast<ZuBMPerson>(itemCharacter(item));
}

class ClickedMember : public IMenuControllerDelegate {
  public:
    explicit ClickedMember(std::weak_ptr<SimpleTableAdapter> adapter)
        : adapter_(std::move(adapter)) {}
    TableItem getClickedItem() override {
        auto adapter = adapter_.lock();
        return adapter ? adapter->getClickedItem() : nullptr;
    }

  private:
    std::weak_ptr<SimpleTableAdapter> adapter_;
};

std::string topicSortName(const ZuBMPerson& person) {
    auto name = person.displayName();
    if (!name || name->empty())
        name = person.userName();
    return name.value_or(std::string());
}

}  // namespace

TopicMemberViewController::TopicMemberViewController(MemberPanelParts parts, QWidget* parent)
    : MemberListViewController(parent),
      parts_(std::move(parts)),
      resourceHost_(std::make_shared<ResourceHost>()) {
    setObjectName(QStringLiteral("topicMemberPanel"));
    resize(260, 360);
    setHeadViewType(0);
    initializeTable();
    initializeMenu();
    bindEvents();
    NotificationCenter::defaultCenter().addObserver(
        this, CustomPopover::kDidCloseNotification, nullptr,
        [guard = QPointer<QObject>(this)](const NotificationCenter::Notification&) {
            if (auto* self = static_cast<TopicMemberViewController*>(guard.data()))
                self->deSelectItem();
        });
}

TopicMemberViewController::~TopicMemberViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    resourceHost_->disposeResources();
}

void TopicMemberViewController::initializeTable() {
    tableAdapter_ = std::make_shared<SimpleTableAdapter>();
    tableAdapter_->bindTableView(tableView());
    tableAdapter_->rowHeight = kRowHeight;
    tableAdapter_->cellFactory = [] {
        auto* row = new ContactListRowView;
        row->setObjectName(QStringLiteral("MemberListRowView"));
        return row;
    };
    tableAdapter_->itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
        const auto x = itemCharacter(a);
        const auto y = itemCharacter(b);
        return x && y && x->uid() == y->uid();
    };
    tableAdapter_->cellViewRefreshBlock = [](QWidget* cell, const TableItem& item, bool selected) {
        MemberListRowRefreshLogic().refreshView(cell, item, selected);
    };
    QPointer<TopicMemberViewController> self(this);
    tableAdapter_->itemDoubleClickBlock = [self](const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            auto person = itemPerson(item);
            if (!self || !person || person->uid() == self->userUid())
                return;
            if (self->parts_.menuActions.startChat)
                self->parts_.menuActions.startChat(person);
            self->closePopover();
        });
    };
}

void TopicMemberViewController::initializeMenu() {
    menuController_ = std::make_unique<MemberListMenuController>(parts_.menuActions);
    menuDelegate_ = std::make_shared<ClickedMember>(tableAdapter_);
    menuController_->delegate = menuDelegate_;
    QPointer<TopicMemberViewController> self(this);
    menuController_->menuItemProcessBlock = [self](QAction* menuItem, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            auto person = itemPerson(item);
            if (!self || !person)
                return;
            const int64_t user = self->userUid();
            switch (MenuController::tagOf(menuItem)) {
                case MemberListMenuController::RemoveDiscussGroup:
                    menuItem->setVisible(self->topic_ && self->topic_->owner() == user &&
                                         person->relation() != 3 && person->uid() != user);
                    menuItem->setEnabled(self->isUserOnline());
                    break;
                case MemberListMenuController::AtTa:
                    menuItem->setVisible(person->uid() != user);
                    break;
                default:
                    break;
            }
        });
    };
    menuController_->menuItemOperationBlock = [self](QAction* menuItem, const TableItem& item) {
        bool handled = false;
        ExecutionHelper::runGuarded([&] {
            auto person = itemPerson(item);
            if (!self)
                return;
            self->closePopover();
            switch (MenuController::tagOf(menuItem)) {
                case MemberListMenuController::AtTa:
                    self->sendAtMsg(person);
                    handled = true;
                    break;
                case MemberListMenuController::RemoveDiscussGroup:
                    self->removeFromTopic(person);
                    handled = true;
                    break;
                default:
                    break;
            }
        });
        return handled;
    };
    tableView()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        menuController_->menu()->popup(tableView()->viewport()->mapToGlobal(at));
    });
}

void TopicMemberViewController::bindEvents() {
    const auto& m = parts_.managers;
    QPointer<QObject> guard(this);
    auto on = [this](auto handler) {
        return [guard = QPointer<TopicMemberViewController>(this), handler](const std::any& data) {
            if (guard)
                (guard.data()->*handler)(eventDictionary(data));
        };
    };
    if (m.topics) {
        bindOnMain(m.topics->onTopicChanged(), *resourceHost_, guard,
                   on(&TopicMemberViewController::onTopicChangedEventHandler));
        bindOnMain(m.topics->onTopicMembersChanged(), *resourceHost_, guard,
                   on(&TopicMemberViewController::onTopicMembersChangedEventHandler));
        bindOnMain(m.topics->onTopicMembersLoaded(), *resourceHost_, guard,
                   on(&TopicMemberViewController::onTopicMembersLoadedEventHandler));
    }
    if (m.login) {
        bindOnMain(m.login->onStatusChange(), *resourceHost_, guard,
                   [self = QPointer<TopicMemberViewController>(this)](const std::any&) {
                       if (self)
                           self->onStatusChangeEventHandler();
                   });
    }
}

bool TopicMemberViewController::isUserOnline() const {
    auto user = parts_.managers.user();
    return user && user->isOnLine();
}

int64_t TopicMemberViewController::userUid() const {
    auto user = parts_.managers.user();
    return user ? user->uid() : 0;
}

QWidget* TopicMemberViewController::hostWindow() const {
    if (popoverDelegate_ && popoverDelegate_->parentWidget())
        return popoverDelegate_->parentWidget()->window();
    return const_cast<TopicMemberViewController*>(this)->window();
}

void TopicMemberViewController::closePopover() {
    if (popoverDelegate_)
        popoverDelegate_->closePopover();
}

QString TopicMemberViewController::getMemberSortWeight(const ZuBMPerson& person) const {
    return MemberSort::topicKey(person.statusType(), topicSortName(person));
}

MemberList TopicMemberViewController::sortMembers(const MemberList& members) const {
    return MemberSort::sortByKey(members, [](const ZuBMPerson& person) {
        return MemberSort::topicKey(person.statusType(), topicSortName(person));
    });
}

void TopicMemberViewController::setTopic(const std::shared_ptr<ZuBMTopic>& topic) {
    topic_ = topic;
    loadTopicMembers();
}

void TopicMemberViewController::loadTopicMembers() {
    if (!topic_)
        return;
    refreshLayout();
    headerTitleLabel()->setText(uiText("global_Loading"));
    auto topics = parts_.managers.topics;
    if (!topics)
        return;
    const int64_t uid = topic_->uid();
    QPointer<TopicMemberViewController> self(this);
    if (!isUserOnline()) {
        runGroupTask(this, [] {}, [self] {
            if (self)
                self->refreshLayout();
        });
        return;
    }
    runGroupTask(
        this, [topics, uid] { topics->loadTopicMemberList(uid, false); }, {},
        [self](const ExceptionPtr& exception) {
            if (exception)
                LogHelper::logException(*exception);
            if (self)
                self->headerTitleLabel()->setText(uiText("contactListMenuController_StrErrorTip"));
        });
}

void TopicMemberViewController::refreshLayout() {
    setHeadViewType(0);
    auto topics = parts_.managers.topics;
    if (!topic_ || !topics)
        return;
    const MemberList sorted = sortMembers(topics->getCachedTopicMemberList(topic_->uid()));
    headerTitleLabel()->setText(
        sorted.empty() ? uiText("global_Loading")
                       : uiText("topicMemberViewController_DiscussGroupMember").arg(sorted.size()));
    std::vector<TableItem> items;
    items.reserve(sorted.size());
    for (const auto& member : sorted)
        items.push_back(characterItem(member));
    tableAdapter_->updateList(std::move(items), true);
}

void TopicMemberViewController::deSelectItem() {
    tableAdapter_->resetSelect();
}

void TopicMemberViewController::sendAtMsg(const std::shared_ptr<ZuBMPerson>& person) {
    LogHelper::logAt(0, __func__, __LINE__, "sendAtMsg");
    if (!person)
        return;
    auto mention = std::make_shared<ZuBMMessageContentGroupAt>();
    mention->username = "@" + person->publicDisplayName().value_or(std::string());
    mention->displayname = "@" + person->displayName().value_or(std::string());
    mention->imid = person->uid();
    mention->type = person->uid() == userUid() ? 1 : 2;
    NotificationCenter::defaultCenter().post(
        "atSendNotification", nullptr,
        Dictionary{{"message", std::shared_ptr<ZuBMMessageContent>(mention)}});
}

void TopicMemberViewController::removeFromTopic(const std::shared_ptr<ZuBMPerson>& person) {
    auto topics = parts_.managers.topics;
    if (!person || !topic_ || !topics)
        return;
    const int64_t tid = topic_->uid();
    const int64_t member = person->uid();
    auto showError = parts_.showErrorTipSheetModalForChatWindow;
    // The classic alert: OK as its default button, Cancel as its other button.
    ui::Alert::beginSheet(
        {uiText("global_Tip"), uiText("global_OK"), {}, uiText("global_Cancel"),
         uiText("topicMemberViewController_RemoveDiscussGroup")},
        hostWindow(), [topics, tid, member, showError](int answer) {
            if (answer != ui::kAlertDefaultReturn)
                return;
            // The follow-up belongs to the application: the panel's popover is closed by now.
            runGroupTask(
                QCoreApplication::instance(),
                [topics, tid, member] { topics->removeTopicMember(tid, member); }, {},
                [showError](const ExceptionPtr& exception) {
                    if (exception)
                        LogHelper::logException(*exception);
                    if (showError)
                        showError(uiText("contactListMenuController_StrErrorTip"));
                });
        });
}

bool TopicMemberViewController::isShownForTopic(const Dictionary& data) const {
    if (!popoverDelegate_ || !popoverDelegate_->isShown() || !topic_)
        return false;
    const auto id = eventNumber(data, "topicId");
    return id && *id == topic_->uid();
}

void TopicMemberViewController::onTopicChangedEventHandler(const Dictionary& data) {
    if (!isShownForTopic(data))
        return;
    const auto type = eventText(data, "type").value_or(std::string());
    if (type == "remove")
        closePopover();
    else if (type == "update")
        refreshLayout();
}

void TopicMemberViewController::onTopicMembersChangedEventHandler(const Dictionary& data) {
    if (!isShownForTopic(data))
        return;
    auto it = data.find("members");
    if (it == data.end())
        return;
    if (const auto* members = std::any_cast<std::vector<int64_t>>(&it->second))
        if (members->empty())
            return;
    refreshLayout();
}

void TopicMemberViewController::onTopicMembersLoadedEventHandler(const Dictionary& data) {
    if (isShownForTopic(data))
        refreshLayout();
}

void TopicMemberViewController::onStatusChangeEventHandler() {
    if (popoverDelegate_ && popoverDelegate_->isShown())
        refreshLayout();
}

}  // namespace quenda::app
