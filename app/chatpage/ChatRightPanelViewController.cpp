#include "app/chatpage/ChatRightPanelViewController.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace quenda::app {
namespace {

// A pane whose family is not in the application yet: an empty view that keeps its chat.
class EmptyPane : public IMessageMgrPane, public IPublicAccountPanelPane, public IFileTabPane {
  public:
    EmptyPane(QWidget* parent, const char* name) : view_(new QWidget(parent)) {
        view_->setObjectName(QString::fromLatin1(name));
    }
    QWidget* view() override { return view_; }
    void setContext(const ChatUIContextPtr& context) override { context_ = context; }
    void setDelegate(IChatViewDelegate*) override {}
    void refrushLastPage() override {}
    void runRequest() override {}
    int32_t getPubPanelWidth() override { return 0; }
    void openFileTabPanel() override {}

  private:
    QWidget* view_;
    ChatUIContextPtr context_;
};

template <class T>
std::unique_ptr<T> makePane(const ChatSlotFactory<T>& factory, const ChatSlotDeps& deps,
                            const char* name) {
    if (factory) {
        if (auto pane = factory(deps))
            return pane;
    }
    return std::make_unique<EmptyPane>(deps.parent, name);
}

// The frame of the window the panel's view sits in (the main chat window).
std::function<QRect()> hostWindowRect(QWidget* parent) {
    QPointer<QWidget> host(parent);
    return [host] { return host ? host->window()->frameGeometry() : QRect(); };
}

}  // namespace

ChatRightPanes& ChatRightPanes::shared() {
    static ChatRightPanes panes;
    return panes;
}

ChatRightPanelViewController::ChatRightPanelViewController(const ChatSlotDeps& deps,
                                                           const ChatRightPanes& panes,
                                                           std::function<QRect()> mainWindowRect)
    : view_(new QWidget(deps.parent)),
      mainWindowRect_(mainWindowRect ? std::move(mainWindowRect) : hostWindowRect(deps.parent)) {
    view_->setObjectName(QStringLiteral("chatRightPanel"));
    initView(deps, panes);
}

ChatRightPanelViewController::~ChatRightPanelViewController() = default;

void ChatRightPanelViewController::initView(const ChatSlotDeps& deps, const ChatRightPanes& panes) {
    ChatSlotDeps paneDeps = deps;
    paneDeps.parent = view_;
    messageMgr_ = makePane(panes.messageMgr, paneDeps, "messageMgrPane");
    publicAccountPanel_ = makePane(panes.publicAccountPanel, paneDeps, "publicAccountPanelPane");
    fileTab_ = makePane(panes.fileTab, paneDeps, "fileTabPane");
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (IChatRightPane* pane : {static_cast<IChatRightPane*>(messageMgr_.get()),
                                 static_cast<IChatRightPane*>(publicAccountPanel_.get()),
                                 static_cast<IChatRightPane*>(fileTab_.get())}) {
        layout->addWidget(pane->view());
        pane->view()->hide();
    }
}

void ChatRightPanelViewController::setContext(const ChatUIContextPtr& context) {
    context_ = context;
    messageMgr_->setContext(context);
    publicAccountPanel_->setContext(context);
    fileTab_->setContext(context);
}

void ChatRightPanelViewController::setHistoryDelegate(IChatViewDelegate* delegate) {
    messageMgr_->setDelegate(delegate);
}

void ChatRightPanelViewController::switchToPanel(int32_t panel) {
    const QRect frame = mainWindowRect_ ? mainWindowRect_() : QRect();
    auto showOnly = [this](IChatRightPane* shown) {
        for (IChatRightPane* pane : {static_cast<IChatRightPane*>(messageMgr_.get()),
                                     static_cast<IChatRightPane*>(publicAccountPanel_.get()),
                                     static_cast<IChatRightPane*>(fileTab_.get())})
            pane->view()->setVisible(pane == shown);
    };
    switch (panel) {
        case kHistory:
            showOnly(messageMgr_.get());
            messageMgr_->refrushLastPage();
            break;
        case kServicePanel:
            showOnly(publicAccountPanel_.get());
            publicAccountPanel_->runRequest();
            break;
        case kFileList:
            showOnly(fileTab_.get());
            fileTab_->openFileTabPanel();
            break;
        default:
            showOnly(nullptr);
    }
    // The window's width without the panel, from the add width in force before this switch.
    chatWidthInit_ = frame.width() - panelAddWidth_;
    switch (panel) {
        case kHistory:
        case kFileList:
            panelWidth_ = kListPanelWidth;
            panelAddWidth_ = kListPanelAddWidth;
            break;
        case kServicePanel:
            panelWidth_ = std::max<int32_t>(0, publicAccountPanel_->getPubPanelWidth());
            panelAddWidth_ = panelWidth_ > kPubPanelFreeWidth ? panelWidth_ - kPubPanelFreeWidth : 0;
            break;
        default:
            panelWidth_ = 0;
            panelAddWidth_ = 0;
    }
    lastPanelSelect_ = currentPanelSelect_;
    currentPanelSelect_ = panel;
}

void installChatRightPanel(ChatWindowSlots& windowSlots) {
    windowSlots.rightPanel = [](const ChatSlotDeps& deps) -> std::unique_ptr<IChatRightPanel> {
        return std::make_unique<ChatRightPanelViewController>(deps);
    };
}

}  // namespace quenda::app
