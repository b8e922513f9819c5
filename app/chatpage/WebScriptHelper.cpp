/*
 * Searches and edits the native tree of page elements. Both lookups walk the tree from the
 * document's body in document order, while the other helpers change the nodes they are given. A
 * null node or document is answered with an empty, null or false result, or with no action.
 */
#include "app/chatpage/WebScriptHelper.h"

#include "platform/ui/PageElement.h"

namespace quenda::app {
namespace {

void collect(ui::PageElement& node, const PageSelector& selector, bool inside,
             std::vector<ui::PageElement*>& found) {
    // inside speaks of ancestors only: a node that itself carries notInsideClass can still match,
    // but its descendants cannot. Parents are added before their children, an order on which
    // WebViewAdapter::replaceDOMNode relies.
    if (!inside && node.id() == selector.id)
        found.push_back(&node);
    const bool childrenInside =
        inside || (!selector.notInsideClass.empty() && node.hasClass(selector.notInsideClass));
    for (const auto& child : node.children())
        collect(*child, selector, childrenInside, found);
}

}  // namespace

std::vector<ui::PageElement*> WebScriptHelper::jQueryGetList(const PageSelector& selector,
                                                             ui::PageDocument* document) {
    std::vector<ui::PageElement*> found;
    if (document == nullptr || selector.id.empty())
        return found;
    collect(document->body(), selector, false, found);
    return found;
}

ui::PageElement* WebScriptHelper::jQueryGet(const PageSelector& selector,
                                            ui::PageDocument* document) {
    const auto found = jQueryGetList(selector, document);
    return found.empty() ? nullptr : found.front();
}

void WebScriptHelper::removeAllChild(ui::PageElement* node) {
    if (node == nullptr)
        return;
    while (!node->children().empty())
        node->removeChild(node->children().back().get());
}

bool WebScriptHelper::replaceDOMNode(ui::PageElement* old, std::unique_ptr<ui::PageElement> fresh) {
    if (old == nullptr || fresh == nullptr || old->parent() == nullptr)
        return false;
    // The parent is read first, since old may be gone after removeChild.
    ui::PageElement* parent = old->parent();
    // old marks the position, so the new node has to go in before old is taken out.
    parent->insertBefore(std::move(fresh), old);
    parent->removeChild(old);
    return true;
}

ui::PageElement* WebScriptHelper::appendClass(const std::string& className,
                                              ui::PageElement* node) {
    if (node == nullptr)
        return nullptr;
    node->addClass(className);
    return node;
}

}  // namespace quenda::app
