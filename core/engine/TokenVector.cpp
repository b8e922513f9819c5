/*
 * Trims a text and cuts it into owned string tokens, replacing those of the previous load. With no
 * delimiters the whole trimmed text becomes one token.
 */
#include "core/engine/TokenVector.h"

namespace quenda::engine {
namespace {

bool isTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

TokenVector::TokenVector(const char* delimiters)
    : delimiters_(delimiters != nullptr ? delimiters : "") {}

TokenVector::TokenVector(const char* delimiters, std::string_view text) : TokenVector(delimiters) {
    load(text);
}

size_t TokenVector::load(std::string_view text) {
    // `text` must not view one of this object's own tokens, since they are destroyed here before
    // it is read.
    tokens_.clear();
    while (!text.empty() && isTrimSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isTrimSpace(text.back())) {
        text.remove_suffix(1);
    }
    const std::string_view delimiters(delimiters_);
    size_t start = 0;
    // With "," as delimiter, ",a,,b," gives four tokens: empty, "a", "b", empty. A text of
    // delimiters alone gives two empty ones.
    while (true) {
        size_t cut = text.find_first_of(delimiters, start);
        if (cut == std::string_view::npos) {
            tokens_.emplace_back(text.substr(start));
            break;
        }
        tokens_.emplace_back(text.substr(start, cut - start));
        // A run of delimiters is one separator.
        start = text.find_first_not_of(delimiters, cut);
        if (start == std::string_view::npos) {
            tokens_.emplace_back();  // the text ends with a delimiter
            break;
        }
    }
    return tokens_.size();
}

}  // namespace quenda::engine
