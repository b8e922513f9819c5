#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

namespace quenda::app {

// A native method the chat page calls by name: takes the call's parameter object (null when
// the method has no parameters) and answers the object the page's function reads "result"
// from (null: the page gets undefined).
class IJavascriptNativeMethod {
  public:
    virtual ~IJavascriptNativeMethod() = default;
    virtual nlohmann::json execute(const nlohmann::json& param) = 0;
};

// A method of a target object that the method object holds weakly: once the target is gone the
// call answers null without calling anything.
class SelectorJavascriptNativeMethod : public IJavascriptNativeMethod {
  public:
    template <class T>
    SelectorJavascriptNativeMethod(T* target, nlohmann::json (T::*selector)(const nlohmann::json&))
        : target_(target) {
        if (selector != nullptr) {
            call_ = [selector](QObject* object, const nlohmann::json& param) {
                return (static_cast<T*>(object)->*selector)(param);
            };
        }
    }
    nlohmann::json execute(const nlohmann::json& param) override;
    QObject* target() const { return target_.data(); }

  private:
    QPointer<QObject> target_;
    std::function<nlohmann::json(QObject*, const nlohmann::json&)> call_;
};

// A block as a native method.
class BlockJavascriptNativeMethod : public IJavascriptNativeMethod {
  public:
    explicit BlockJavascriptNativeMethod(std::function<nlohmann::json(const nlohmann::json&)> block)
        : block_(std::move(block)) {}
    nlohmann::json execute(const nlohmann::json& param) override;

  private:
    std::function<nlohmann::json(const nlohmann::json&)> block_;
};

// The value of a key of a parameter object the page handed over, or the default when the
// object is no object or lacks the key (or holds null under it).
nlohmann::json safeValueForKey(const nlohmann::json& object, const std::string& key,
                               const nlohmann::json& defaultValue);
// The same with null as the default.
nlohmann::json safeValueForKey(const nlohmann::json& object, const std::string& key);

}  // namespace quenda::app
