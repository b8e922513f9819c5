#pragma once

#include <string>

#include "runtime/files/KREXTConfiguration.h"

namespace quenda {

// A process-wide key/value store kept in the property-list file "AppConfig.plist" of the
// Share/App folder: one dictionary of string keys to texts, numbers and booleans. Every read
// loads the file and every write rewrites it whole, atomically; nothing is cached and no lock is
// kept, so concurrent writers of different keys may lose one another's change. A missing or
// unreadable file reads as empty; a failed write keeps the old file and is only logged.
class KREXTFileConfiguration : public KREXTConfiguration {
  public:
    // The one shared instance, made on first use; it creates the Share/App folder.
    static KREXTFileConfiguration& sharedConfiguration();

    // A store over the given file.
    explicit KREXTFileConfiguration(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Only a text counts as a text.
    std::optional<std::string> getStringValueWithKey(const std::string& key) override;
    void setStringValue(const std::optional<std::string>& value, const std::string& key) override;
    // A number or a boolean (as 0 or 1).
    std::optional<Number> getNumberValueWithKey(const std::string& key) override;
    void setNumberValue(const std::optional<Number>& value, const std::string& key) override;
    // The truth of a number or boolean; the default for anything else.
    bool getBoolValueWithKey(const std::string& key, bool defaultValue) override;
    // Stored as a boolean number (true or false).
    void setBoolValue(bool flag, const std::string& key) override;

  private:
    std::string path_;
};

}  // namespace quenda
