#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

// The terms of the message search index. A text is indexed as its grams: at every character,
// the text's next three characters (fewer at its end), with ASCII letters folded to lower case as
// LIKE folds them and nothing else changed, each written in hex so that the full-text engine's
// plain tokenizer takes it as one term whatever the language. A text holds a run of three or more
// characters only if the index holds each of the run's grams for it; a run of one or two
// characters is the start of some gram. No word splitting is needed for Chinese.
namespace SearchGrams {

// The grams of a text, separated by spaces: what the index stores for it.
std::string gramsOf(std::string_view text);

// The full-text query for texts that may hold `run` (a superset of those that do): grams that
// cover the run, all of which such a text holds, or, for a run of one or two characters, the
// terms that start with it. None for an empty run.
std::optional<std::string> matchQuery(std::string_view run);

// The short runs a text holds, each once, in hex as the grams are: every character, and every
// two ASCII characters side by side. The index counts, for each, the texts that hold it, so that
// how common a query may be is known before any list of the index is read.
std::vector<std::string> shortRunsOf(std::string_view text);

// The short runs every text that holds `run` holds (see shortRunsOf): the fewest texts holding
// one of them is at most how many texts hold the run. None for an empty run.
std::vector<std::string> shortRunsWithin(std::string_view run);

}  // namespace SearchGrams
}  // namespace quenda
