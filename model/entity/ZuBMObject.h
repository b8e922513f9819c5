#pragma once

#include "runtime/observe/ObservableObject.h"

namespace quenda {

// The root of the model objects. Reading a key the object does not have yields nothing and
// writing one changes nothing (ObservableObject's named properties behave so); the dictionary
// forms rely on it.
class ZuBMObject : public ObservableObject {
  public:
    ZuBMObject() = default;
    ~ZuBMObject() override = default;
};

}  // namespace quenda
