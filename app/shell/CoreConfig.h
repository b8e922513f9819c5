#pragma once

#include <string>

namespace quenda::app::CoreConfig {

// The core configuration file: $QUENDA_CORE_CONFIG, else "zucore.cfg" beside the program.
std::string path();
// The file's text with "%IM_VERSION%" replaced by the version in server format; empty when
// the file cannot be read.
std::string textAt(const std::string& path);

}  // namespace quenda::app::CoreConfig
