/*
 * Fills the compose toolbar's hook slots with lambdas that build an emoticon picker side and a
 * message-scheme menu for whichever host calls them. Both objects sit in a static map keyed by the
 * host's view, are made on demand and go when the view is destroyed. The overload for the shared
 * slots sets the custom emoticon source first, then runs the other overload and hooks the closing
 * of the picker.
 */
#include "app/chat/compose/ComposeExtras.h"

#include <QAbstractButton>
#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "app/chat/ChatWindowSlots.h"
#include "app/chat/compose/ComposeToolbar.h"
#include "app/chat/emotion/ChatEmotionWindow.h"
#include "app/chat/emotion/ComposeEmotions.h"
#include "app/chat/scheme/MsgSchemeMenu.h"
#include "app/kernel/CustomEmoticons.h"
#include "app/pagekit/WebViewEx.h"
#include "app/toolkit/Buttons.h"

namespace quenda::app {
namespace {

// One picker side and one scheme menu per compose area, dropped with the area's view.
struct AreaParts {
    std::shared_ptr<ComposeEmotions> emotions;
    std::unique_ptr<MsgSchemeMenu> scheme;
};

std::map<const QWidget*, AreaParts>& parts() {
    static std::map<const QWidget*, AreaParts> held;
    return held;
}

// Finds or makes the entry for the host's view. References into a std::map stay valid while other
// entries are added or erased, so a caller may hold the result while it fills the parts in.
AreaParts& partsOf(IComposeHost& host) {
    QWidget* view = host.view();
    auto found = parts().find(view);
    if (found != parts().end())
        return found->second;
    // Reached just when the view has no entry yet, so one handler is connected per entry. When it
    // runs, the pointer serves as a map key and is not dereferenced.
    QObject::connect(view, &QObject::destroyed, [view] { parts().erase(view); });
    return parts()[view];
}

}  // namespace

void installComposeExtras(ComposeToolbarSlots& toolbarSlots, std::shared_ptr<INavigator> navigator) {
    toolbarSlots.emotionPicker = [navigator](IComposeHost& host) {
        AreaParts& area = partsOf(host);
        if (!area.emotions) {
            // The host lives as long as its view: every call checks the view first.
            QPointer<QWidget> view = host.view();
            IComposeHost* self = &host;
            ComposeEmotions::Area parts;
            parts.view = view;
            parts.editor = [view, self]() -> IChatEditor* { return view ? self->editor() : nullptr; };
            parts.context = [view, self] { return view ? self->currentContext() : nullptr; };
            parts.emotionButton = [view, self]() -> QWidget* {
                return view ? self->emotionButton() : nullptr;
            };
            parts.focus = [view, self] {
                if (view)
                    self->focus();
            };
            parts.navigator = navigator;
            area.emotions = ComposeEmotions::create(std::move(parts));
        }
        // QCursor::pos() gives screen coordinates, not coordinates inside the view.
        area.emotions->onEmotionButtonClick(QCursor::pos());
    };
    toolbarSlots.emotionFolder = [] { return WebViewEx::pagesFolder(); };
    toolbarSlots.schemeButton = [navigator](IComposeHost& host,
                                            QWidget* parent) -> DropDownButton* {
        AreaParts& area = partsOf(host);
        QPointer<QWidget> view = host.view();
        IComposeHost* self = &host;
        // A toolbar rebuild asks for the button again, and this assignment then replaces the
        // view's earlier menu, whereas the picker side above is made once and kept.
        area.scheme = std::make_unique<MsgSchemeMenu>(MsgSchemeMenu::Deps{
            host.chatManager(), [view, self] { return view ? self->currentContext() : nullptr; },
            {}, {}, navigator});
        area.scheme->initContextMenu();
        auto context = host.currentContext();
        auto target = context ? context->target() : nullptr;
        return area.scheme->createSchemeButton(MsgSchemeMenu::schemeOf(target), parent);
    };
}

void installComposeExtras(std::shared_ptr<INavigator> navigator,
                          std::function<std::shared_ptr<IZuBMEmoticons>()> emoticons) {
    CustomEmoticons::setSource(std::move(emoticons));
    installComposeExtras(ComposeToolbarSlots::shared(), std::move(navigator));
    ChatWindowSlots::shared().closeEmotionPicker = [] {
        ChatEmotionWindowController::closeFromMainWindow();
    };
}

}  // namespace quenda::app
