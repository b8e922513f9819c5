/*
 * Receives progress data as a dictionary through one callback that implementers must supply.
 */
#pragma once

#include "platform/foundation/Dictionary.h"

namespace quenda {

class IProgressUpdateListener {
  public:
    virtual ~IProgressUpdateListener() = default;
    virtual void onProgressUpdate(const Dictionary& data) = 0;
};

}  // namespace quenda
