#pragma once

#include <any>
#include <memory>
#include <string>

namespace quenda {

// A server event: the namespace of a notice, its method and the module's result object.
class ZUIMSEvent {
  public:
    virtual ~ZUIMSEvent() = default;
    virtual const std::string& module() const = 0;
    virtual const std::string& function() const = 0;
    virtual const std::any& data() const = 0;
    virtual void finish() {}
};

class ZUIMSEventImpl : public ZUIMSEvent {
  public:
    ZUIMSEventImpl(std::string module, std::string function, std::any data = {})
        : module_(std::move(module)), function_(std::move(function)), data_(std::move(data)) {}
    const std::string& module() const override { return module_; }
    const std::string& function() const override { return function_; }
    const std::any& data() const override { return data_; }
    void setData(std::any data) { data_ = std::move(data); }

  private:
    std::string module_;
    std::string function_;
    std::any data_;
};

using ZUIMSEventPtr = std::shared_ptr<ZUIMSEvent>;

// Receives the server events the modules raise; the client calls only onServerEvent.
class ZUIMSObserver {
  public:
    virtual ~ZUIMSObserver() = default;
    virtual void onServerEvent(const ZUIMSEventPtr& event) = 0;
    virtual void onConnectionLost() {}
    virtual void onConnect() {}
};

}  // namespace quenda
