#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quenda {

// Classes looked up by name: a name maps to a factory that makes a new instance. Classes
// register themselves with QUENDA_REGISTER_CLASS in their own .cpp file.
class ClassRegistry {
  public:
    using Factory = std::function<std::shared_ptr<void>()>;

    struct Entry {
        std::string name;
        Factory create;
    };

    static ClassRegistry& shared();

    // Adds or replaces the class of that name.
    void add(const std::string& name, Factory factory);
    // The class of that name, or nullptr. Entries are never removed, so the pointer stays valid.
    const Entry* find(const std::string& name) const;

    template <typename T>
    std::shared_ptr<T> make(const std::string& name) const {
        const Entry* e = find(name);
        return e ? std::static_pointer_cast<T>(e->create()) : nullptr;
    }

    ClassRegistry();
    ~ClassRegistry();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {
struct ClassRegistration {
    ClassRegistration(const char* name, ClassRegistry::Factory factory) {
        ClassRegistry::shared().add(name, std::move(factory));
    }
};
}  // namespace detail

}  // namespace quenda

#define QUENDA_REGISTER_CLASS(Type)                                                  \
    static const ::quenda::detail::ClassRegistration quendaClassRegistration_##Type( \
        #Type, [] { return std::static_pointer_cast<void>(std::make_shared<Type>()); })
