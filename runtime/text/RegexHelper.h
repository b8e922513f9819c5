#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenda {

class RegexHelper {
  public:
    RegexHelper() = delete;

    // The parts of log lines "[pid:queue][time][level] message": for each match, its process
    // id, queue label, time, level name and the rest of the text, in one flat list. The rest
    // runs to the end of the text, line breaks included.
    static std::vector<std::string> handleRegexString(std::string_view text);
};

}  // namespace quenda
