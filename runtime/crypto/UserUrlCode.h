#pragma once

#include <cstddef>
#include <cstdint>

// The user URL code: a reversible, unkeyed lower-case hexadecimal form of a user id with a user
// name: the id's two low bytes, the name's bytes, the id's two high bytes.
namespace quenda {

// 2L + 8 after writing the code of the id and the L-byte name and a terminating zero; -1 when
// the name or the output is absent, the capacity is 0 or leaves no room.
int user_url_encode(uint32_t uid, const char* name, char* text, size_t capacity);
// The length of the text when it decodes (the name comes back zero-terminated); -1 when an
// argument is absent, the capacity is 0, the text is shorter than 8 characters or of odd
// length, the name does not fit, or a character is not a lower-case hexadecimal digit.
int user_url_decode(const char* text, uint32_t* uid, char* name, size_t capacity);

}  // namespace quenda
