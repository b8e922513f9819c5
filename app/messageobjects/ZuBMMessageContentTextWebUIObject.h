#pragma once

#include "app/messageobjects/BaseZuBMMessageContentWebUIObject.h"

namespace quenda::app {

// Plain text of a message: a "span" with the text, its line breaks as `br` elements.
class ZuBMMessageContentTextWebUIObject : public BaseZuBMMessageContentWebUIObject {
  protected:
    std::unique_ptr<ui::PageElement> createElement() override;
};

}  // namespace quenda::app
