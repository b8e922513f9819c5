#include "platform/ui/PageElement.h"

#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "platform/ui/ScriptValue.h"

namespace quenda::ui {
namespace {

constexpr const char* kPageObject = "quendaPage.";

// The keys a subtree of the tag "#text" holds below its own (the page builds no children for
// it, but they took keys).
uint64_t keysBelow(const PageElement& element) {
    uint64_t count = 0;
    for (const auto& child : element.children())
        count += 1 + keysBelow(*child);
    return count;
}

}  // namespace

PageElement::PageElement(std::string tag) : tag_(std::move(tag)) {}
PageElement::~PageElement() = default;

void PageElement::record(std::string_view function, std::vector<nlohmann::json> arguments) {
    if (document_ == nullptr)
        return;
    arguments.insert(arguments.begin(), nlohmann::json(key_));
    arguments.insert(arguments.begin(), nlohmann::json(std::string(function)));
    document_->add(scriptValue(nlohmann::json(std::move(arguments))));
}

void PageElement::setId(std::string id) {
    id_ = std::move(id);
    if (document_ != nullptr)
        record("setId", {nlohmann::json(id_)});
}

bool PageElement::hasClass(std::string_view name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

void PageElement::addClass(const std::string& name) {
    if (name.empty() || hasClass(name))
        return;
    // Most elements carry one or two classes: room for two at once spares a reallocation.
    if (classes_.empty())
        classes_.reserve(2);
    classes_.push_back(name);
    if (document_ != nullptr)
        record("addClass", {nlohmann::json(name)});
}

void PageElement::removeClass(std::string_view name) {
    auto it = std::find(classes_.begin(), classes_.end(), name);
    if (it == classes_.end())
        return;
    classes_.erase(it);
    if (document_ != nullptr)
        record("removeClass", {nlohmann::json(std::string(name))});
}

const std::string* PageElement::attribute(const std::string& name) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? nullptr : &it->second;
}

void PageElement::setAttribute(const std::string& name, std::string value) {
    std::string& held = attributes_[name];
    held = std::move(value);
    if (document_ != nullptr)
        record("setAttribute", {nlohmann::json(name), nlohmann::json(held)});
}

void PageElement::removeAttribute(const std::string& name) {
    if (attributes_.erase(name) == 0)
        return;
    if (document_ != nullptr)
        record("removeAttribute", {nlohmann::json(name)});
}

void PageElement::setText(std::string text) {
    text_ = std::move(text);
    if (document_ != nullptr)
        record("setText", {nlohmann::json(text_)});
}

PageElement& PageElement::appendChild(std::unique_ptr<PageElement> child) {
    return insertBefore(std::move(child), nullptr);
}

PageElement& PageElement::insertBefore(std::unique_ptr<PageElement> child,
                                       const PageElement* before) {
    PageElement& added = *child;
    auto at = std::find_if(children_.begin(), children_.end(),
                           [before](const auto& c) { return c.get() == before; });
    // Before an element that is no child: at the end. 0 names the end for the page.
    const uint64_t beforeKey = at != children_.end() ? before->key() : 0;
    added.parent_ = this;
    // Three children take no more room from the allocator than one (its smallest block).
    if (children_.empty()) {
        children_.reserve(3);
        at = children_.end();
    }
    children_.insert(at, std::move(child));
    if (document_ != nullptr) {
        added.attach(document_);
        document_->addInsert(*this, added, beforeKey);
    }
    return added;
}

std::unique_ptr<PageElement> PageElement::removeChild(const PageElement* child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const auto& c) { return c.get() == child; });
    if (it == children_.end())
        return nullptr;
    std::unique_ptr<PageElement> removed = std::move(*it);
    children_.erase(it);
    if (document_ != nullptr) {
        document_->add(scriptValue(nlohmann::json::array({"remove", removed->key()})));
        removed->detach();
    }
    removed->parent_ = nullptr;
    return removed;
}

PageElement* PageElement::findById(std::string_view id) {
    if (id_ == id)
        return this;
    for (const auto& child : children_) {
        if (PageElement* found = child->findById(id))
            return found;
    }
    return nullptr;
}

void PageElement::attach(PageDocument* document) {
    document_ = document;
    key_ = document->nextKey();
    for (const auto& child : children_)
        child->attach(document);
}

void PageElement::detach() {
    document_ = nullptr;
    key_ = 0;
    for (const auto& child : children_)
        child->detach();
}

// A list of thousands of lines numbers tens of thousands of values: their copies and the maps'
// entries come from one arena, which goes with the list, rather than an allocation each.
struct PageDocument::List {
    std::pmr::monotonic_buffer_resource arena;
    // The values by their numbers, the number of each, and each field's last value.
    std::vector<std::string_view> values;
    std::pmr::unordered_map<std::string_view, uint32_t> valueNumber{&arena};
    std::pmr::unordered_map<std::string_view, uint32_t> lastOfField{&arena};
    // The shapes: their JSON texts, and the number of each.
    std::string shapes;
    std::pmr::unordered_map<std::string_view, uint32_t> shapeIndex{&arena};

    // A copy of the text that lives as long as the list (the elements' own texts may change or
    // go before the list is taken).
    std::string_view keep(std::string_view text) {
        if (text.empty())
            return {};
        auto* copy = static_cast<char*>(arena.allocate(text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        return {copy, text.size()};
    }
};

PageDocument::PageDocument() : body_(std::make_unique<PageElement>("body")) {
    body_->attach(this);
}

PageDocument::~PageDocument() = default;

namespace {

bool pageElementAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

void PageDocument::appendValue(std::string& values, std::string_view value,
                               std::string_view field) {
    values += ',';
    const auto number = static_cast<uint32_t>(list_->values.size());
    if (auto known = list_->valueNumber.find(value); known != list_->valueNumber.end()) {
        values += std::to_string(known->second);
        return;
    }
    value = list_->keep(value);
    list_->valueNumber.emplace(value, number);
    list_->values.push_back(value);
    if (field.empty()) {
        appendScriptString(values, value);
        return;
    }
    auto last = list_->lastOfField.find(field);
    const bool first = last == list_->lastOfField.end();
    if (first)
        last = list_->lastOfField.emplace(list_->keep(field), number).first;
    const uint32_t earlierNumber = last->second;
    last->second = number;
    // The same head and tail as the field's last value: only the middle is written. Both in
    // ASCII, so that lengths in bytes are the page's lengths.
    if (!first) {
        const std::string_view earlier = list_->values[earlierNumber];
        const size_t most = std::min(earlier.size(), value.size());
        size_t head = 0;
        while (head < most && earlier[head] == value[head])
            ++head;
        size_t tail = 0;
        while (tail < most - head &&
               earlier[earlier.size() - 1 - tail] == value[value.size() - 1 - tail])
            ++tail;
        if (head + tail >= 16 && pageElementAscii(value) && pageElementAscii(earlier)) {
            values += '[';
            values += std::to_string(earlierNumber);
            values += ',';
            values += std::to_string(head);
            values += ',';
            appendScriptString(values, value.substr(head, value.size() - head - tail));
            values += ',';
            values += std::to_string(tail);
            values += ']';
            return;
        }
    }
    appendScriptString(values, value);
}

// The shape of an element: [tag, [classes], [attribute names], flags (1: an id, 2: a text),
// its children's shape numbers...]; of a text node: ["#text", keys below it]. Every shape is
// written once a list, after those of its children. The values follow the document order: an
// element's id, attribute values and text, then its children's; a text node's text.
uint32_t PageDocument::describe(const PageElement& element, std::string& values, size_t depth) {
    // The shape is written in the buffer of its depth, kept from line to line.
    if (shapeBuffers_.size() <= depth)
        shapeBuffers_.resize(depth + 1);
    std::string& shape = shapeBuffers_[depth];
    shape.clear();
    if (element.tag() == "#text") {
        shape += "[\"#text\",";
        shape += std::to_string(keysBelow(element));
        shape += ']';
        appendValue(values, element.text(), {});
    } else {
        shape += '[';
        appendScriptString(shape, element.tag());
        shape += ",[";
        bool first = true;
        for (const std::string& name : element.classes()) {
            if (!first)
                shape += ',';
            first = false;
            appendScriptString(shape, name);
        }
        shape += "],[";
        first = true;
        for (const auto& attribute : element.attributes()) {
            if (!first)
                shape += ',';
            first = false;
            appendScriptString(shape, attribute.first);
        }
        shape += "],";
        shape += static_cast<char>('0' + (element.id().empty() ? 0 : 1) +
                                   (element.text().empty() ? 0 : 2));
        if (!element.id().empty())
            appendValue(values, element.id(), "#id");
        for (const auto& attribute : element.attributes())
            appendValue(values, attribute.second, attribute.first);
        if (!element.text().empty())
            appendValue(values, element.text(), {});
        for (const auto& child : element.children()) {
            const uint32_t index = describe(*child, values, depth + 1);
            shape += ',';
            shape += std::to_string(index);
        }
        shape += ']';
    }
    if (auto known = list_->shapeIndex.find(shape); known != list_->shapeIndex.end())
        return known->second;
    const auto number = static_cast<uint32_t>(list_->shapeIndex.size());
    list_->shapeIndex.emplace(list_->keep(shape), number);
    if (!list_->shapes.empty())
        list_->shapes += ',';
    list_->shapes += shape;
    return number;
}

void PageDocument::addInsert(const PageElement& parent, const PageElement& added,
                             uint64_t beforeKey) {
    if (!list_)
        list_ = std::make_unique<List>();
    std::string values;
    const uint32_t shape = describe(added, values, 0);
    // ["insert", parent, before, first key, shape, values...]
    std::string entry = "[\"insert\",";
    entry += std::to_string(parent.key());
    entry += ',';
    entry += std::to_string(beforeKey);
    entry += ',';
    entry += std::to_string(added.key());
    entry += ',';
    entry += std::to_string(shape);
    entry += values;
    entry += ']';
    add(std::move(entry));
}

std::string PageDocument::takeChanges() {
    const std::vector<std::string> entries = std::exchange(pending_, {});
    const std::string shapes = list_ ? std::move(list_->shapes) : std::string();
    list_.reset();
    if (entries.empty())
        return {};
    size_t size = shapes.size();
    for (const std::string& entry : entries)
        size += entry.size() + 1;
    std::string list;
    list.reserve(size + 48);
    list += kPageObject;
    list += "apply([";
    list += shapes;
    list += "],[";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            list += ',';
        list += entries[i];
    }
    list += "]);";
    return list;
}

}  // namespace quenda::ui
