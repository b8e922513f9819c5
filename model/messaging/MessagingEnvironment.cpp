#include "model/messaging/MessagingEnvironment.h"

#include "model/protocol/ZUIMSClient.h"
#include "model/runtime/Date.h"

namespace quenda {

double MessagingEnvironment::nowSeconds() const {
    return now ? now() : Date::now().timeIntervalSince1970;
}

RequestTimer& MessagingEnvironment::requestTimer() const {
    return timer ? *timer : *RequestTimer::dispatchTimer();
}

}  // namespace quenda
