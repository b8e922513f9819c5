#include "platform/ui/PageElement.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/ui/ScriptValue.h"

namespace quenda::ui {
namespace {

constexpr const char* kPageObject = "quendaPage.";

// The subtree as the page's insert takes it, written straight as JSON text; what is empty is
// left out (the page reads a missing id, class list, attribute map, text or child list as
// empty). Byte for byte what the JSON library writes of the same description, without a JSON
// tree in between (a reload of a long chat describes thousands of elements, pictures among them
// as data URLs of many kilobytes). Keys in the library's order.
void appendDescription(std::string& out, const PageElement& element) {
    out += "{";
    if (!element.attributes().empty()) {
        out += "\"attributes\":{";
        bool first = true;
        for (const auto& [name, value] : element.attributes()) {
            if (!first)
                out += ',';
            first = false;
            appendScriptString(out, name);
            out += ':';
            appendScriptString(out, value);
        }
        out += "},";
    }
    if (!element.children().empty()) {
        out += "\"children\":[";
        bool first = true;
        for (const auto& child : element.children()) {
            if (!first)
                out += ',';
            first = false;
            appendDescription(out, *child);
        }
        out += "],";
    }
    if (!element.classes().empty()) {
        out += "\"classes\":[";
        bool first = true;
        for (const std::string& name : element.classes()) {
            if (!first)
                out += ',';
            first = false;
            appendScriptString(out, name);
        }
        out += "],";
    }
    if (!element.id().empty()) {
        out += "\"id\":";
        appendScriptString(out, element.id());
        out += ',';
    }
    out += "\"key\":";
    out += std::to_string(element.key());
    out += ",\"tag\":";
    appendScriptString(out, element.tag());
    if (!element.text().empty()) {
        out += ",\"text\":";
        appendScriptString(out, element.text());
    }
    out += '}';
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
    record("setId", {nlohmann::json(id_)});
}

bool PageElement::hasClass(std::string_view name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

void PageElement::addClass(const std::string& name) {
    if (name.empty() || hasClass(name))
        return;
    classes_.push_back(name);
    record("addClass", {nlohmann::json(name)});
}

void PageElement::removeClass(std::string_view name) {
    auto it = std::find(classes_.begin(), classes_.end(), name);
    if (it == classes_.end())
        return;
    classes_.erase(it);
    record("removeClass", {nlohmann::json(std::string(name))});
}

const std::string* PageElement::attribute(const std::string& name) const {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? nullptr : &it->second;
}

void PageElement::setAttribute(const std::string& name, std::string value) {
    attributes_[name] = std::move(value);
    record("setAttribute", {nlohmann::json(name), nlohmann::json(attributes_[name])});
}

void PageElement::removeAttribute(const std::string& name) {
    if (attributes_.erase(name) == 0)
        return;
    record("removeAttribute", {nlohmann::json(name)});
}

void PageElement::setText(std::string text) {
    text_ = std::move(text);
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
    children_.insert(at, std::move(child));
    if (document_ != nullptr) {
        added.attach(document_);
        // The page inserts the whole subtree; its values travel inside one JSON value.
        std::string entry = "[\"insert\",";
        entry += std::to_string(key_);
        entry += ',';
        appendDescription(entry, added);
        entry += ',';
        entry += std::to_string(beforeKey);
        entry += ']';
        document_->add(std::move(entry));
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

PageDocument::PageDocument() : body_(std::make_unique<PageElement>("body")) {
    body_->attach(this);
}

PageDocument::~PageDocument() = default;

std::string PageDocument::takeChanges() {
    const std::vector<std::string> entries = std::exchange(pending_, {});
    if (entries.empty())
        return {};
    size_t size = 0;
    for (const std::string& entry : entries)
        size += entry.size() + 1;
    std::string list;
    list.reserve(size + 32);
    list += kPageObject;
    list += "apply([";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            list += ',';
        list += entries[i];
    }
    list += "]);";
    return list;
}

std::vector<std::string> PageDocument::takeScript() {
    std::vector<std::string> calls;
    for (const std::string& entry : std::exchange(pending_, {})) {
        nlohmann::json change = nlohmann::json::parse(entry);
        const std::string function = change.at(0).get<std::string>();
        change.erase(change.begin());
        calls.push_back(scriptCall(std::string(kPageObject) + function,
                                   change.get<std::vector<nlohmann::json>>()));
    }
    return calls;
}

}  // namespace quenda::ui
