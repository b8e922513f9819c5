/*
 * Creates the panes beside the chat on demand, shows the selected one and works out the widths
 * that go with it. switchToPanel drives this: it reads the window frame, has the pane made and
 * shown, starts the pane's loading, then updates widths and selection. The pane template is where
 * a new pane joins the layout and receives the stored context and history delegate, so both
 * setters work before or after a pane exists. A slot without a usable factory gets an empty view,
 * which lets the switching code treat it like a real pane.
 */
#include "app/chatpage/ChatRightPanelViewController.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <type_traits>
#include <vector>

namespace quenda::app {
namespace {

// A pane whose family is not in the application yet: an empty view that keeps its chat.
class EmptyPane : public IMessageMgrPane, public IPublicAccountPanelPane, public IFileTabPane {
  public:
    // The widget belongs to its Qt parent, so the pane keeps a plain pointer and does not delete
    // it.
    EmptyPane(QWidget* parent, const char* name) : view_(new QWidget(parent)) {
        view_->setObjectName(QString::fromLatin1(name));
    }
    QWidget* view() override { return view_; }
    void setContext(const ChatUIContextPtr& context) override { context_ = context; }
    void setDelegate(IChatViewDelegate*) override {}
    void refrushLastPage() override {}
    void runRequest() override {}
    // Zero makes switchToPanel give this panel no width and add nothing to the window.
    int32_t getPubPanelWidth() override { return 0; }
    void openFileTabPanel() override {}

  private:
    QWidget* view_;
    ChatUIContextPtr context_;
};

// The result is never null: a missing factory and one that returns null both lead to EmptyPane. T
// must therefore be an interface EmptyPane implements, or the last return does not compile.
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
    // The QPointer turns null when the widget is destroyed, and the stored function then yields an
    // empty rectangle. window() is looked up on each call, so a widget moved to another window is
    // followed.
    QPointer<QWidget> host(parent);
    return [host] { return host ? host->window()->frameGeometry() : QRect(); };
}

}  // namespace

ChatRightPanelViewController::ChatRightPanelViewController(const ChatSlotDeps& deps,
                                                           const ChatRightPanes& panes,
                                                           std::function<QRect()> mainWindowRect)
    : view_(new QWidget(deps.parent)),
      mainWindowRect_(mainWindowRect ? std::move(mainWindowRect) : hostWindowRect(deps.parent)),
      panes_(panes),
      paneDeps_(deps) {
    view_->setObjectName(QStringLiteral("chatRightPanel"));
    // Panes become children of the panel's own view; the caller's parent stays in use for the
    // default window rectangle.
    paneDeps_.parent = view_;
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

ChatRightPanelViewController::~ChatRightPanelViewController() = default;

template <class T>
T& ChatRightPanelViewController::pane(std::unique_ptr<T>& made, const ChatSlotFactory<T>& factory,
                                      const char* name) {
    if (!made) {
        made = makePane(factory, paneDeps_, name);
        // Hidden before it joins the layout, so that asking for a pane through an accessor does
        // not make it visible; showing is left to switchToPanel.
        made->view()->hide();
        view_->layout()->addWidget(made->view());
        if (context_)
            made->setContext(context_);
        // Decided at compile time, so the other pane interfaces need no setDelegate.
        if constexpr (std::is_same_v<T, IMessageMgrPane>) {
            if (historyDelegate_ != nullptr)
                made->setDelegate(historyDelegate_);
        }
    }
    return *made;
}

IMessageMgrPane& ChatRightPanelViewController::messageMgrViewController() {
    return pane(messageMgr_, panes_.messageMgr, "messageMgrPane");
}

IPublicAccountPanelPane& ChatRightPanelViewController::publicAccountPanelViewController() {
    return pane(publicAccountPanel_, panes_.publicAccountPanel, "publicAccountPanelPane");
}

IFileTabPane& ChatRightPanelViewController::fileTabViewController() {
    return pane(fileTab_, panes_.fileTab, "fileTabPane");
}

void ChatRightPanelViewController::setContext(const ChatUIContextPtr& context) {
    context_ = context;
    for (IChatRightPane* made : madePanes())
        made->setContext(context);
}

// The delegate is not owned: it must be replaced or set to null before it is destroyed.
void ChatRightPanelViewController::setHistoryDelegate(IChatViewDelegate* delegate) {
    historyDelegate_ = delegate;
    if (messageMgr_)
        messageMgr_->setDelegate(delegate);
}

std::vector<IChatRightPane*> ChatRightPanelViewController::madePanes() const {
    std::vector<IChatRightPane*> made;
    if (messageMgr_)
        made.push_back(messageMgr_.get());
    if (publicAccountPanel_)
        made.push_back(publicAccountPanel_.get());
    if (fileTab_)
        made.push_back(fileTab_.get());
    return made;
}

void ChatRightPanelViewController::switchToPanel(int32_t panel) {
    // Read before any pane is made or shown, so the calculation below uses the width the window
    // had when the switch began.
    const QRect frame = mainWindowRect_ ? mainWindowRect_() : QRect();
    // A pane is made the first time it shows.
    auto showOnly = [this](IChatRightPane* shown) {
        // Walks the panes made so far, so hiding the others does not create them.
        for (IChatRightPane* made : madePanes())
            made->view()->setVisible(made == shown);
    };
    switch (panel) {
        case kHistory:
            // The accessor runs before showOnly, so the new pane is already in madePanes() and
            // messageMgr_ is non-null on the next line. The other two cases rely on the same
            // order.
            showOnly(&messageMgrViewController());
            messageMgr_->refrushLastPage();
            break;
        case kServicePanel:
            showOnly(&publicAccountPanelViewController());
            publicAccountPanel_->runRequest();
            break;
        case kFileList:
            showOnly(&fileTabViewController());
            fileTab_->openFileTabPanel();
            break;
        default:
            // Null matches no pane, so all of them are hidden.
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
            // A negative width counts as 0. A width of 640 adds 140 to the window; 500 or less
            // adds nothing.
            panelWidth_ = std::max<int32_t>(0, publicAccountPanel_->getPubPanelWidth());
            panelAddWidth_ = panelWidth_ > kPubPanelFreeWidth ? panelWidth_ - kPubPanelFreeWidth : 0;
            break;
        default:
            panelWidth_ = 0;
            panelAddWidth_ = 0;
    }
    // Selecting the panel already shown makes both values equal.
    lastPanelSelect_ = currentPanelSelect_;
    currentPanelSelect_ = panel;
}

void installChatRightPanel(ChatWindowSlots& windowSlots) {
    windowSlots.rightPanel = [](const ChatSlotDeps& deps) -> std::unique_ptr<IChatRightPanel> {
        return std::make_unique<ChatRightPanelViewController>(deps);
    };
}

}  // namespace quenda::app
