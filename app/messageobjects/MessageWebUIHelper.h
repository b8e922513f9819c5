#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::ui {
class PageElement;
}

namespace quenda::app {

// The portrait a bubble shows for a sender without one of their own.
inline constexpr const char* kDefaultAvatar = "./default_user_avatar.png";

// Builds the chat page's elements for the message objects: elements with an id, classes and
// text, text whose line breaks become `br` elements, and links to page functions. Outside
// values only ever become text nodes or attribute values. No state.
class MessageWebUIHelper {
  public:
    using Classes = std::optional<std::vector<std::string>>;
    // Texts are taken by value: a text made for the element moves into it.
    using Text = std::optional<std::string>;

    static std::unique_ptr<ui::PageElement> createNode(const std::string& tag, Text id,
                                                       const Classes& classes, Text text);
    static std::unique_ptr<ui::PageElement> createDiv(Text id, const Classes& classes, Text text);
    static std::unique_ptr<ui::PageElement> createSpan(Text id, const Classes& classes, Text text);
    // An "img" whose "src" is the source (set also when it is absent: empty).
    static std::unique_ptr<ui::PageElement> createImg(Text id, const Classes& classes, Text src);
    // An "a" opening the URL through the page's openUrl, with the text.
    static std::unique_ptr<ui::PageElement> createLink(const std::string& url, const Text& text);
    // An "a" sending the link id through the page's openEvent, with the text; the URL is not
    // used.
    static std::unique_ptr<ui::PageElement> createLink(const std::string& url, const Text& text,
                                                       const std::string& linkId);

    // Replaces the node's children by the text, its line breaks (CR, LF, "&#10;", U+2028)
    // as `br` elements and tabs as four spaces; no empty text node after a final break. An
    // absent text only clears the node's children.
    static ui::PageElement* setText(Text text, ui::PageElement* node);
    // Appends one text node and one `br`, keeping what the node holds; an absent text clears
    // the node instead.
    static ui::PageElement* setTodoText(const Text& text, ui::PageElement* node);

    // Links. The page never runs a "javascript:" URL (the browser would percent-decode it
    // first, undoing any escaping): the link carries the page function in "data-call" and its
    // argument in "data-arg", which one listener of the page reads; "data-drag" holds the
    // text "javascript:function('argument')" that a drag of the link carries, as data only.
    // Each answers the node, or null for a null node.
    // The function with the URL percent-escaped (UTF-8; all but letters, digits and -._~).
    static ui::PageElement* setHref(const std::string& url, ui::PageElement* node,
                                    const std::string& operation);
    static ui::PageElement* setHref(const std::string& url, ui::PageElement* node);
    // The function with the link id as it is; the URL is not used.
    static ui::PageElement* setHref(const std::string& url, ui::PageElement* node,
                                    const std::string& linkId, const std::string& operation);
    static ui::PageElement* setHrefWithLinkId(const std::string& url, const std::string& linkId,
                                              ui::PageElement* node);

    static std::string percentEscape(const std::string& text);
};

// Every occurrence of `from` in the text replaced by `to`, left to right.
void replaceAll(std::string& text, std::string_view from, std::string_view to);
// A text node: its text is set as text, never read as markup.
std::unique_ptr<ui::PageElement> textNode(std::string text);

}  // namespace quenda::app
