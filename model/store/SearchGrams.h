#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenda {

// The terms of the message search index. A text is indexed as its grams: at every character,
// the text's next three characters (fewer at its end), with ASCII letters folded to lower case as
// LIKE folds them and nothing else changed, each written in hex so that the full-text engine's
// plain tokenizer takes it as one term whatever the language. A text holds a run of three or more
// characters exactly when the index holds the run's full grams at consecutive positions; a run of
// one or two characters is the start of some gram. No word splitting is needed for Chinese.
namespace SearchGrams {

// The grams of a text, separated by spaces: what the index stores for it.
std::string gramsOf(std::string_view text);

// The full-text query for the texts that hold `run`: the run's grams as one phrase, or, for a
// run of one or two characters, the terms that start with it. None for an empty run.
std::optional<std::string> matchQuery(std::string_view run);

}  // namespace SearchGrams
}  // namespace quenda
