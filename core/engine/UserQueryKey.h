#pragma once

#include <string>

namespace quenda::engine {

// The two scrambled forms of a user-query key that the engine hands up with code 1000020.
// key0 rearranges the characters (same length; fewer than two characters stay as they are).
std::string EncodeKey_M0(const std::string& key);
// key1 rearranges its input and puts a four-character marker in front: a random digit 1-8 and
// a fixed tag. An empty text stays empty.
std::string EncodeKey_M1(const std::string& key0);
// Undoes EncodeKey_M1; a text of four characters or fewer is returned unchanged.
std::string DecodeKey_M1(const std::string& key1);

}  // namespace quenda::engine
