/*
 * Finds elements of a page's native element tree by id and makes small edits to that tree. Both
 * lookups turn away a null document or an empty id, then walk depth first from the body and test a
 * node before its children; one gathers the matches, the other stops at the first. No state is
 * kept between calls.
 */
#include "app/pagekit/WebScriptHelper.h"

#include "platform/ui/PageElement.h"

namespace quenda::app {
namespace {

// Whether nothing below the node can match: it is an element of the excluded class.
bool excludes(const ui::PageElement& node, const PageSelector& selector) {
    return !selector.notInsideClass.empty() && node.hasClass(selector.notInsideClass);
}

void collect(ui::PageElement& node, const PageSelector& selector,
             std::vector<ui::PageElement*>& found) {
    // The node is tested before the exclusion, so an element with both the id and the excluded
    // class is itself a match; only what lies below it is skipped.
    if (node.id() == selector.id)
        found.push_back(&node);
    if (excludes(node, selector))
        return;
    for (const auto& child : node.children())
        collect(*child, selector, found);
}

// The first match in document order, or null: the walk ends there.
ui::PageElement* first(ui::PageElement& node, const PageSelector& selector) {
    if (node.id() == selector.id)
        return &node;
    if (excludes(node, selector))
        return nullptr;
    for (const auto& child : node.children()) {
        if (ui::PageElement* found = first(*child, selector))
            return found;
    }
    return nullptr;
}

}  // namespace

std::vector<ui::PageElement*> WebScriptHelper::jQueryGetList(const PageSelector& selector,
                                                             ui::PageDocument* document) {
    std::vector<ui::PageElement*> found;
    // An empty id would equal the id of every element whose id() is empty, so it selects nothing.
    if (document == nullptr || selector.id.empty())
        return found;
    collect(document->body(), selector, found);
    return found;
}

ui::PageElement* WebScriptHelper::jQueryGet(const PageSelector& selector,
                                            ui::PageDocument* document) {
    if (document == nullptr || selector.id.empty())
        return nullptr;
    return first(document->body(), selector);
}

void WebScriptHelper::removeAllChild(ui::PageElement* node) {
    if (node == nullptr)
        return;
    // children() is read afresh on each pass, since the removal changes it.
    while (!node->children().empty())
        node->removeChild(node->children().back().get());
}

bool WebScriptHelper::replaceDOMNode(ui::PageElement* old, std::unique_ptr<ui::PageElement> fresh) {
    if (old == nullptr || fresh == nullptr || old->parent() == nullptr)
        return false;
    ui::PageElement* parent = old->parent();
    // The new node goes in first because `old` is the anchor of the insertion and has to be a
    // child still.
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
