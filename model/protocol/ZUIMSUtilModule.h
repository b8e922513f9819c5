#pragma once

#include <map>
#include <string>
#include <string_view>

#include "model/protocol/ZUIMSMoudle.h"

namespace quenda {

// The utility module: created with the client, registered for no namespace. Only its digest is
// used; the web side services have no caller.
class ZUIMSUtilModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    // 32 lower-case hexadecimal digits of the MD5 of the UTF-8 bytes up to the first zero byte.
    static std::string MD5(std::string_view text);
};

// Every key in ascending order, "=", the value and "&", concatenated without escaping.
std::string joinUtilStringFromDictionary(const std::map<std::string, std::string>& dictionary);

}  // namespace quenda
