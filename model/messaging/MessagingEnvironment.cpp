#include "model/messaging/MessagingEnvironment.h"

#include "model/protocol/ZUIMSClient.h"
#include "runtime/base/Date.h"

namespace quenda {

// Messages are stamped with the server's time, so their waiting is measured on it too.
double MessagingEnvironment::nowSeconds() const {
    if (now) {
        return now();
    }
    return client ? client->getTime().timeIntervalSince1970 : Date::now().timeIntervalSince1970;
}

RequestTimer& MessagingEnvironment::requestTimer() const {
    return timer ? *timer : *RequestTimer::dispatchTimer();
}

}  // namespace quenda
