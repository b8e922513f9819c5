// The chat page's bound on the lines it shows: a chat that receives line after line keeps a
// window of its newest lines; the older ones come back through the older pages.

#include <algorithm>
#include <memory>
#include <vector>

#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/WebViewAdapter.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {

void V2ChatMessageViewController::dropEmptySets() {
    ui::PageElement* list = listNode();
    if (list == nullptr)
        return;
    std::vector<const ui::PageElement*> empty;
    for (const auto& set : list->children()) {
        if (set->children().empty())
            empty.push_back(set.get());
    }
    for (const auto* set : empty)
        list->removeChild(set);
}

void V2ChatMessageViewController::dropOldestLines() {
    if (webUIObjCache_.size() <= kShownLinesKept)
        return;
    // The shown objects are in page order, oldest first.
    const auto leaving = static_cast<std::ptrdiff_t>(webUIObjCache_.size() - kShownLinesKept);
    const std::vector<IWebUIObjectPtr> gone(webUIObjCache_.begin(),
                                            webUIObjCache_.begin() + leaving);
    webUIObjCache_.erase(webUIObjCache_.begin(), webUIObjCache_.begin() + leaving);
    for (const auto& object : gone) {
        if (object)
            adapter_->removeDOMNode(*object);
    }
    dropEmptySets();
    // The cache is what the page shows now, newest first: the older pages start below its
    // oldest line.
    std::vector<MessageUIObjPtr> shown;
    for (auto it = webUIObjCache_.rbegin(); it != webUIObjCache_.rend(); ++it) {
        const auto* carrier = dynamic_cast<const IHaveMessageObj*>(it->get());
        if (carrier == nullptr || !carrier->message())
            continue;
        if (std::find(shown.begin(), shown.end(), carrier->message()) == shown.end())
            shown.push_back(carrier->message());
    }
    cache() = std::move(shown);
    QUENDA_LOG(1, "The chat page let %ld of its oldest lines go; %zu shown.",
               static_cast<long>(leaving), webUIObjCache_.size());
}

}  // namespace quenda::app
