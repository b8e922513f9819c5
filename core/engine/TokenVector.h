#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::engine {

// Splits a text at a set of delimiter characters. The text is first trimmed of whitespace at
// both ends; a run of adjacent delimiters counts as one separator, but a delimiter at the very
// start or end of the trimmed text still yields an empty first or last token. An empty text
// gives one empty token.
class TokenVector {
  public:
    // `delimiters` is a NUL-terminated text the caller keeps alive as long as this object.
    explicit TokenVector(const char* delimiters);
    TokenVector(const char* delimiters, std::string_view text);

    // Discards the previous tokens and splits `text`. Returns the number of tokens.
    size_t load(std::string_view text);
    size_t size() const { return tokens_.size(); }
    // `index` must be below size().
    const std::string& operator[](size_t index) const { return tokens_[index]; }

  private:
    const char* delimiters_;
    std::vector<std::string> tokens_;
};

}  // namespace quenda::engine
