#pragma once

#include "app/messageobjects/DOMElementWebUIObject.h"

namespace quenda::app {

// One message line: a "div" of class "message" holding the line's content.
class BaseMessageWebUIObject : public DOMElementWebUIObject {
  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
    // The content of the line; none here.
    virtual std::unique_ptr<ui::PageElement> generateContentNode();
};

}  // namespace quenda::app
