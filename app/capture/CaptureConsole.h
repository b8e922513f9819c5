#pragma once

#include <string>
#include <syslog.h>

namespace quenda::app {

// A line of the capture's own trace, for the system log (what the desktop's console shows):
// neither the application's log nor its standard error.
inline void console(const std::string& line) {
    ::syslog(LOG_USER | LOG_DEBUG, "capture: %s", line.c_str());
}

}  // namespace quenda::app
