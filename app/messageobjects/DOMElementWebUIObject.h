#pragma once

#include <memory>

#include "app/messageobjects/IWebUIObject.h"

namespace quenda::app {

// The root of the page's objects: the element is a "div" unless a subclass builds another;
// `toDOMNode` gives it the object's id.
class DOMElementWebUIObject : public IWebUIObject {
  public:
    std::unique_ptr<ui::PageElement> toDOMNode() override;

  protected:
    virtual std::unique_ptr<ui::PageElement> createElement();
};

}  // namespace quenda::app
