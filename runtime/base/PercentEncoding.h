#pragma once

#include <string>
#include <string_view>

// Percent-encoding of UTF-8 text: the one encoder of the tree.
namespace quenda::PercentEncoding {

// Says whether a byte stays as it is.
using KeepByte = bool (*)(unsigned char c);

// The unreserved characters of RFC 3986: ASCII letters, digits and "-._~".
bool isUnreserved(unsigned char c);

// Every byte that `keep` does not keep written as "%" and two upper-case digits. The default
// keeps the unreserved characters, which makes a query component or form field safe.
std::string encode(std::string_view text, KeepByte keep = &isUnreserved);

}  // namespace quenda::PercentEncoding
