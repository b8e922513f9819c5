#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::ui {

class PageDocument;

// One element of the native tree a page is built against: tag, id, classes, attributes, text
// and ordered children. Native code reads what it built at once, without the browser; while the
// element is in a document, each change is recorded there as a script call for the page.
// No Qt here: tests check a tree without a web engine.
class PageElement {
  public:
    explicit PageElement(std::string tag);
    PageElement(const PageElement&) = delete;
    PageElement& operator=(const PageElement&) = delete;
    ~PageElement();

    const std::string& tag() const { return tag_; }
    // The element's key in its document (0 while detached); the page's element carries it.
    uint64_t key() const { return key_; }

    const std::string& id() const { return id_; }
    void setId(std::string id);

    const std::vector<std::string>& classes() const { return classes_; }
    bool hasClass(std::string_view name) const;
    void addClass(const std::string& name);
    void removeClass(std::string_view name);

    const std::map<std::string, std::string>& attributes() const { return attributes_; }
    // Null when the attribute is not set.
    const std::string* attribute(const std::string& name) const;
    void setAttribute(const std::string& name, std::string value);
    void removeAttribute(const std::string& name);

    // The element's own text (shown before its children), always as text, never as markup.
    const std::string& text() const { return text_; }
    void setText(std::string text);

    const std::vector<std::unique_ptr<PageElement>>& children() const { return children_; }
    PageElement* parent() const { return parent_; }
    // Adds the element at the end (or before `before`, one of the children); answers it.
    PageElement& appendChild(std::unique_ptr<PageElement> child);
    PageElement& insertBefore(std::unique_ptr<PageElement> child, const PageElement* before);
    // Takes a child out of the tree (its subtree leaves the document); null when not a child.
    std::unique_ptr<PageElement> removeChild(const PageElement* child);

    // The first element of the subtree (this one included) with that id, or null.
    PageElement* findById(std::string_view id);

  private:
    friend class PageDocument;
    void record(std::string_view function, std::vector<nlohmann::json> arguments);
    void attach(PageDocument* document);
    void detach();

    std::string tag_;
    uint64_t key_ = 0;
    PageDocument* document_ = nullptr;
    PageElement* parent_ = nullptr;
    std::string id_;
    std::vector<std::string> classes_;
    std::map<std::string, std::string> attributes_;
    std::string text_;
    std::vector<std::unique_ptr<PageElement>> children_;
};

// A page's tree, rooted at its body, and the changes that bring the page up to date.
// The page script offers the functions the changes name (in the "quendaPage" object): insert,
// remove, setId, addClass, removeClass, setAttribute, removeAttribute and setText, each taking
// the element's key first, and `apply`, which runs a list of changes in order. An element of
// the tag "#text" is a text node: only its text counts.
//
// A list is written compactly, for lists of thousands of lines: `quendaPage.apply(shapes,
// changes)`. An insert names its subtree's shape (tags, classes, attribute names, which
// elements carry an id or a text, children; the same for every line of a kind, so written once a
// list) and its values in document order (each element's id, attribute values and text). A
// value is written once a list: later it is its number in the order of first writing. An id or
// attribute value written whole may instead be one of the list's earlier values of the same
// field with its middle replaced, [number, kept head, new middle, kept tail], as the ids and
// handlers of a list's lines are. The keys of an inserted subtree follow its first one in
// document order, as they were given.
class PageDocument {
  public:
    PageDocument();
    PageDocument(const PageDocument&) = delete;
    PageDocument& operator=(const PageDocument&) = delete;
    ~PageDocument();

    PageElement& body() { return *body_; }
    PageElement* findById(std::string_view id) { return body_->findById(id); }

    // The changes made since the last take as one keyed change list, a call of
    // `quendaPage.apply` with the list's shapes and its [function, key, arguments...] entries,
    // each a JSON array; empty when nothing changed. Every value went through scriptValue.
    std::string takeChanges();
    bool hasChanges() const { return !pending_.empty(); }

  private:
    friend class PageElement;
    uint64_t nextKey() { return ++lastKey_; }
    // One change: its JSON entry, [function, key, arguments...], as text.
    void add(std::string entry) { pending_.push_back(std::move(entry)); }
    // The insert of the subtree under `parent` before the element of `beforeKey` (0: at the end).
    void addInsert(const PageElement& parent, const PageElement& added, uint64_t beforeKey);
    // The subtree's shape (written to the list's shapes when new) and its value indexes,
    // appended to `values`.
    uint32_t describe(const PageElement& element, std::string& values, size_t depth);
    // Writes a value of the field (an attribute name, "#id" for ids, empty for texts, which
    // are written whole or by number).
    void appendValue(std::string& values, std::string_view value, std::string_view field);

    uint64_t lastKey_ = 0;
    std::unique_ptr<PageElement> body_;
    std::vector<std::string> pending_;
    // What the list being written has given numbers: its values, shapes and fields' last values
    // (made with its first insert, dropped with it).
    struct List;
    std::unique_ptr<List> list_;
    // One buffer a depth for the shapes being written (a deque: deeper ones are added while
    // shallower ones are in use).
    std::deque<std::string> shapeBuffers_;
};

}  // namespace quenda::ui
