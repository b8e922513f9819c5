#include <nlohmann/json.hpp>

#include "app/messageobjects/BaseMessageWebUIObject.h"
#include "app/messageobjects/BaseZuBMMessageContentWebUIObject.h"
#include "app/messageobjects/DOMElementWebUIObject.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {

std::optional<nlohmann::json> IWebUIObject::callUINative(const std::string&,
                                                         const nlohmann::json&) {
    return std::nullopt;
}

std::unique_ptr<ui::PageElement> DOMElementWebUIObject::toDOMNode() {
    auto element = createElement();
    // Null from createElement is passed on as null, and an object without an id leaves the
    // element's id alone.
    if (element) {
        if (auto id = objId())
            element->setId(std::move(*id));
    }
    return element;
}

std::unique_ptr<ui::PageElement> DOMElementWebUIObject::createElement() {
    return std::make_unique<ui::PageElement>("div");
}

std::unique_ptr<ui::PageElement> BaseMessageWebUIObject::createElement() {
    auto element = std::make_unique<ui::PageElement>("div");
    element->addClass("message");
    // Without content the "message" div is still returned, empty.
    if (auto content = generateContentNode())
        element->appendChild(std::move(content));
    return element;
}

std::unique_ptr<ui::PageElement> BaseMessageWebUIObject::generateContentNode() {
    return nullptr;
}

void BaseZuBMMessageContentWebUIObject::processBubbleNode(ui::PageElement&) {}

}  // namespace quenda::app
