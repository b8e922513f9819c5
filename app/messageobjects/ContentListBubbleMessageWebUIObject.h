#pragma once

#include <memory>
#include <vector>

#include "app/messageobjects/ZuBMMessageBubbleMessageWebUIObject.h"

namespace quenda::app {

// The usual bubble of a core message: one content object per content of the record (all its
// parts), found by the content's class name followed by "WebUIObject".
class ContentListBubbleMessageWebUIObject : public ZuBMMessageBubbleMessageWebUIObject,
                                            public IWebUIObjectContainer {
  public:
    using ZuBMMessageBubbleMessageWebUIObject::ZuBMMessageBubbleMessageWebUIObject;

    // The content objects of the last build, in content order.
    std::vector<IWebUIObjectPtr> childObjects() const override { return childObjects_; }
    std::vector<IWebUIObjectPtr> generateContentList();
    IWebUIObjectPtr getWebUIObjectFromMessageContent(const std::shared_ptr<ZuBMMessageContent>& content);

  protected:
    std::unique_ptr<ui::PageElement> processBubbleNode(std::unique_ptr<ui::PageElement> bubble) override;

  private:
    std::vector<IWebUIObjectPtr> childObjects_;
};

}  // namespace quenda::app
