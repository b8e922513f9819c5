/*
 * Builds page elements and fills them with text or links for the message objects. The create
 * functions own the element they make and hand it over as a unique_ptr, while the set functions
 * change a node that someone else owns and hand the same raw pointer back. Text passes through
 * setText, which splits it into text nodes and `br` elements, and all the link setters end in
 * link(), which writes the attributes the page reads. Nothing is kept between calls.
 */
#include "app/messageobjects/MessageWebUIHelper.h"

#include "app/pagekit/WebScriptHelper.h"
#include "runtime/base/PercentEncoding.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {
namespace {

constexpr std::string_view kMarker = "[[[line]]]";

// The one place that writes link attributes, so the three stay in step: function name, argument,
// and the two joined for a drag. With "openUrl" and "abc" the drag text is
// javascript:openUrl('abc'). The argument is written as given; a caller that wants it escaped has
// to do so first, as the URL form of setHref does.
ui::PageElement* link(ui::PageElement* node, const std::string& operation,
                      const std::string& argument) {
    if (node == nullptr)
        return nullptr;
    node->setAttribute("data-call", operation);
    node->setAttribute("data-arg", argument);
    node->setAttribute("data-drag", "javascript:" + operation + "('" + argument + "')");
    return node;
}

}  // namespace

// Works in place. `from` must not be empty, since an empty pattern matches at every position and
// the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continuing behind the inserted text keeps `to` from being searched again, so a
        // replacement that contains `from` cannot loop.
        at += to.size();
    }
}

std::unique_ptr<ui::PageElement> textNode(std::string text) {
    auto node = std::make_unique<ui::PageElement>("#text");
    node->setText(std::move(text));
    return node;
}

std::unique_ptr<ui::PageElement> MessageWebUIHelper::createNode(const std::string& tag, Text id,
                                                                const Classes& classes, Text text) {
    auto node = std::make_unique<ui::PageElement>(tag);
    if (id)
        node->setId(std::move(*id));
    if (classes) {
        for (const auto& name : *classes)
            node->addClass(name);
    }
    // An absent text leaves the element without children, while an empty one still gives it one
    // empty text node.
    if (text)
        setText(std::move(text), node.get());
    return node;
}

std::unique_ptr<ui::PageElement> MessageWebUIHelper::createDiv(Text id, const Classes& classes,
                                                               Text text) {
    return createNode("div", std::move(id), classes, std::move(text));
}

std::unique_ptr<ui::PageElement> MessageWebUIHelper::createSpan(Text id, const Classes& classes,
                                                                Text text) {
    return createNode("span", std::move(id), classes, std::move(text));
}

std::unique_ptr<ui::PageElement> MessageWebUIHelper::createImg(Text id, const Classes& classes,
                                                               Text src) {
    auto node = createNode("img", std::move(id), classes, std::nullopt);
    // The attribute is written even without a source, so an image from here has a "src" in either
    // case.
    node->setAttribute("src", src ? std::move(*src) : std::string());
    return node;
}

std::unique_ptr<ui::PageElement> MessageWebUIHelper::createLink(const std::string& url,
                                                                const Text& text) {
    auto node = std::make_unique<ui::PageElement>("a");
    setHref(url, node.get());
    setText(text, node.get());
    return node;
}

std::unique_ptr<ui::PageElement> MessageWebUIHelper::createLink(const std::string& url,
                                                                const Text& text,
                                                                const std::string& linkId) {
    auto node = std::make_unique<ui::PageElement>("a");
    setHrefWithLinkId(url, linkId, node.get());
    setText(text, node.get());
    return node;
}

// Takes the text by value so that the common case can move it straight into its text node.
// Otherwise each kind of break is first turned into kMarker, and the loop then cuts at the
// markers: "a\nb" gives the text "a", a `br` and the text "b".
ui::PageElement* MessageWebUIHelper::setText(Text text, ui::PageElement* node) {
    if (node == nullptr)
        return nullptr;
    // Old children and the node's own text are both removed, so a second call replaces the first
    // one's result instead of adding to it.
    WebScriptHelper::removeAllChild(node);
    if (!node->text().empty())
        node->setText({});
    if (!text)
        return node;
    // Most texts hold nothing to replace (no break, tab, "&" or U+2028's first byte): one node.
    if (text->find_first_of("\r\n\t&\xE2") == std::string::npos) {
        node->appendChild(textNode(std::move(*text)));
        return node;
    }
    std::string rest = std::move(*text);
    // CR and LF are replaced separately, so a CR LF pair yields two markers and two `br` elements.
    replaceAll(rest, "\r", kMarker);
    replaceAll(rest, "\n", kMarker);
    replaceAll(rest, "&#10;", kMarker);
    replaceAll(rest, "\u2028", kMarker);
    replaceAll(rest, "\t", "    ");
    while (true) {
        const size_t at = rest.find(kMarker);
        if (at == std::string::npos) {
            node->appendChild(textNode(std::move(rest)));
            break;
        }
        // A break at the very start puts an empty text node before its `br`.
        node->appendChild(textNode(rest.substr(0, at)));
        node->appendChild(std::make_unique<ui::PageElement>("br"));
        rest.erase(0, at + kMarker.size());
        // Leaving here after a final break avoids an empty text node behind the last `br`: "a\n"
        // ends as "a" and one `br`.
        if (rest.empty())
            break;
    }
    return node;
}

ui::PageElement* MessageWebUIHelper::setTodoText(const Text& text, ui::PageElement* node) {
    if (node == nullptr)
        return nullptr;
    if (!text) {
        WebScriptHelper::removeAllChild(node);
        node->setText({});
        return node;
    }
    node->appendChild(textNode(*text));
    node->appendChild(std::make_unique<ui::PageElement>("br"));
    return node;
}

ui::PageElement* MessageWebUIHelper::setHref(const std::string& url, ui::PageElement* node,
                                             const std::string& operation) {
    // The URL is escaped before link() sees it, so "data-arg" and the drag text both hold the
    // escaped form.
    return link(node, operation, percentEscape(url));
}

ui::PageElement* MessageWebUIHelper::setHref(const std::string& url, ui::PageElement* node) {
    return setHref(url, node, "openUrl");
}

ui::PageElement* MessageWebUIHelper::setHref(const std::string&, ui::PageElement* node,
                                             const std::string& linkId,
                                             const std::string& operation) {
    return link(node, operation, linkId);
}

ui::PageElement* MessageWebUIHelper::setHrefWithLinkId(const std::string& url,
                                                       const std::string& linkId,
                                                       ui::PageElement* node) {
    return setHref(url, node, linkId, "openEvent");
}

std::string MessageWebUIHelper::percentEscape(const std::string& text) {
    return PercentEncoding::encode(text);
}

}  // namespace quenda::app
