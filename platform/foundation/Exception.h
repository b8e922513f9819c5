#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Dictionary.h"

namespace quenda {

// The system's exception: a name, a reason and user information, plus the call stack captured
// where it was made. Guarded blocks catch this type (and only this type) and hand it to the
// exception sink; everything else passes through.
class Exception : public std::exception {
  public:
    Exception(std::string name, std::string reason, Dictionary userInfo = {});

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Dictionary& userInfo() const { return userInfo_; }
    // The name of the exception's own type, as printed in diagnostics.
    virtual std::string typeName() const { return "Exception"; }
    // One text line per frame, innermost first.
    const std::vector<std::string>& callStackSymbols() const { return callStack_; }

    const char* what() const noexcept override { return what_.c_str(); }

  private:
    std::string name_;
    std::string reason_;
    Dictionary userInfo_;
    std::vector<std::string> callStack_;
    std::string what_;
};

using ExceptionPtr = std::shared_ptr<const Exception>;

// The current call stack as text lines (innermost first), skipping `skip` frames of the caller.
std::vector<std::string> captureCallStack(int skip = 0);

}  // namespace quenda
