/*
 * Splits log text into its bracketed fields and message with one ICU pattern shared by all calls.
 * If the pattern fails to compile, the null result is kept and every call returns an empty list.
 */
#include "runtime/text/RegexHelper.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace quenda {

std::vector<std::string> RegexHelper::handleRegexString(std::string_view text) {
    std::vector<std::string> parts;
    UErrorCode status = U_ZERO_ERROR;
    // The pattern is compiled once; a matcher per call keeps concurrent calls apart.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode compileStatus = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(\[([^:]+):([^\]]+)\]\[([^\]]+)\]\[([^\]]+)\](.+))"),
            UREGEX_DOTALL, compileStatus));
        return U_SUCCESS(compileStatus) ? std::move(compiled) : nullptr;
    }();
    if (!pattern) {
        return parts;
    }
    // The matcher refers to this string without copying it, so it must be a named local that
    // outlives the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return parts;
    }
    while (matcher->find(status) && U_SUCCESS(status)) {
        // Every match adds exactly five strings, so callers can step through the flat list in
        // fives.
        for (int32_t group = 1; group <= 5; ++group) {
            std::string part;
            matcher->group(group, status).toUTF8String(part);
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

}  // namespace quenda
