#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {
class ZuBMMessageContent;
}
namespace quenda::ui {
class PageElement;
}

namespace quenda::app {

class BubbleMessageWebUIObject;
class IWebUIObject;
class MemberMenu;
class MessageUIObj;
struct ChatPageContext;

// The host of the message objects: the chat page. The calls marked so may come from any thread;
// the host does their work on the GUI thread.
class IWebUIObjectDelegate {
  public:
    virtual ~IWebUIObjectDelegate() = default;
    // Rebuilds the object's element in the page (any thread).
    virtual void onWebUIObjectNeedsUpdate(const std::shared_ptr<IWebUIObject>& object) = 0;
    // Shows the menu at the mouse over the page.
    virtual void displayContextMenu(const std::shared_ptr<MemberMenu>& menu,
                                    const std::shared_ptr<IWebUIObject>& object) = 0;
    // Runs the script (made by PageScript) in the page; any thread.
    virtual void executeJavascript(const std::string& script) = 0;
    // Runs `work` on the GUI thread while the host lives (any thread).
    virtual void onMain(std::function<void()> work) = 0;
    // Points the portrait picture of the element with the id at the source (a change of the
    // page's tree, not a script).
    virtual void updatePortrait(const std::string& objId, const std::string& source) = 0;
    // Sends the contents of the bubble's message again as a new message of the chat, through
    // the road a typed one takes, and takes the bubble off the page: the new send's bubble
    // shows in its place (GUI thread). Only for a message of the user's that was never stored.
    virtual void sendAgain(const std::shared_ptr<IWebUIObject>& object) = 0;
    // The page's address of a stored picture file (GUI thread): the page loads it from the
    // host by that address and never sees the path. Nothing when the host serves no stored
    // pictures: the picture then travels as its bytes.
    virtual std::optional<std::string> storedPictureAddress(const std::string& /*path*/) {
        return std::nullopt;
    }
};

// One object shown in the chat page: builds its element afresh whenever asked, carries the element's
// id and answers the page events of its own event table.
class IWebUIObject : public std::enable_shared_from_this<IWebUIObject> {
  public:
    virtual ~IWebUIObject() = default;
    // The element with the object's id set (null when the object has nothing to show).
    virtual std::unique_ptr<ui::PageElement> toDOMNode() = 0;
    virtual std::optional<std::string> objId() const { return std::nullopt; }
    // The object when it is the bubble of a message line, else null: a quick look for the
    // searches over a long page's objects.
    virtual const BubbleMessageWebUIObject* bubble() const { return nullptr; }
    std::shared_ptr<IWebUIObjectDelegate> delegate() const { return delegate_.lock(); }
    const std::weak_ptr<IWebUIObjectDelegate>& delegateHandle() const { return delegate_; }
    void setDelegate(std::weak_ptr<IWebUIObjectDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    // A page event by name: runs the handler of that name when the object's event table has
    // one; true when it did. Nothing else is reachable from the page.
    virtual bool handleEvent(std::string_view /*name*/) { return false; }
    // A page call with a result (executeUINative); nullopt when the object has no answer.
    virtual std::optional<nlohmann::json> callUINative(const std::string& eventName,
                                                       const nlohmann::json& param);

  private:
    std::weak_ptr<IWebUIObjectDelegate> delegate_;
};

using IWebUIObjectPtr = std::shared_ptr<IWebUIObject>;

// An object that holds the objects of its parts (a bubble's contents).
class IWebUIObjectContainer {
  public:
    virtual ~IWebUIObjectContainer() = default;
    virtual std::vector<IWebUIObjectPtr> childObjects() const = 0;
};

// An object that stands for one record of the page's message cache.
class IHaveMessageObj {
  public:
    virtual ~IHaveMessageObj() = default;
    virtual const std::shared_ptr<MessageUIObj>& message() const = 0;
    virtual void setMessage(std::shared_ptr<MessageUIObj> message) = 0;
};

// The object of one content of a message.
class IZuBMMessageContentWebUIObject {
  public:
    virtual ~IZuBMMessageContentWebUIObject() = default;
    // Changes the bubble element that holds the content's element (already appended).
    virtual void processBubbleNode(ui::PageElement& bubble) = 0;
    virtual void setContext(std::shared_ptr<ChatPageContext> context) = 0;
    virtual void setMessage(std::shared_ptr<MessageUIObj> message) = 0;
    virtual void setContent(std::shared_ptr<ZuBMMessageContent> content) = 0;
};

}  // namespace quenda::app

// Registers a page object class under its own name, for the lookup of content objects by the
// content's class name (`ClassRegistry::make<IWebUIObject>`). Put it in the class's .cpp file
// that the program links for sure.
#define QUENDA_REGISTER_WEB_UI_OBJECT(Type)                                                 \
    static const ::quenda::detail::ClassRegistration quendaWebUIObject_##Type(#Type, [] {   \
        return std::static_pointer_cast<void>(                                              \
            std::shared_ptr<::quenda::app::IWebUIObject>(std::make_shared<Type>()));        \
    })
