#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quenda::ui {
class PageDocument;
class PageElement;
}  // namespace quenda::ui

namespace quenda::app {

// What the chat page's element lookups select: every element with the id, leaving out those
// inside an element of the class `notInsideClass` when one is named. It is matched against the
// native element tree; no selector text is ever built or run as script, so an id may hold any
// character.
struct PageSelector {
    std::string id;
    std::string notInsideClass;

    // "#id": the elements with that id.
    static PageSelector byId(std::string id) { return {std::move(id), {}}; }
    // "[id=…]:not(.cls [id=…])": the elements with that id outside any element of the class.
    static PageSelector byIdOutside(std::string id, std::string className) {
        return {std::move(id), std::move(className)};
    }
};

// Lookups and edits of the chat page's element tree that the bridge, the page controller and
// the message objects share. GUI thread only, like the tree.
class WebScriptHelper {
  public:
    // The matching elements in document order; empty without a document or for an empty id.
    static std::vector<ui::PageElement*> jQueryGetList(const PageSelector& selector,
                                                       ui::PageDocument* document);
    // The first matching element, or null.
    static ui::PageElement* jQueryGet(const PageSelector& selector, ui::PageDocument* document);
    // Removes every child of the element, last first.
    static void removeAllChild(ui::PageElement* node);
    // Puts `fresh` in the place of `old` (inserted before it, then `old` removed). False, and
    // nothing inserted, when `old` has no parent.
    static bool replaceDOMNode(ui::PageElement* old, std::unique_ptr<ui::PageElement> fresh);
    // Adds the class unless the element has it already; answers the element (null for null).
    static ui::PageElement* appendClass(const std::string& className, ui::PageElement* node);
};

}  // namespace quenda::app
