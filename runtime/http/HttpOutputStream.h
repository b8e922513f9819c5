#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

#include "platform/foundation/Error.h"

namespace quenda {

// Where a response body goes as it arrives. The request operation opens it when the response
// head arrives and writes every chunk of the body into it, on the connection's worker.
class HttpOutputStream {
  public:
    virtual ~HttpOutputStream() = default;
    virtual void open() = 0;
    // The body length the server announced, told before the first write; a hint only.
    virtual void expectLength(int64_t length) { (void)length; }
    // False once the stream has failed (then streamError() tells why).
    virtual bool hasSpaceAvailable() const = 0;
    // Bytes taken (possibly fewer than given), or -1 on failure.
    virtual ssize_t write(const uint8_t* data, size_t length) = 0;
    virtual ErrorPtr streamError() const = 0;
    virtual void close() = 0;
};

}  // namespace quenda
