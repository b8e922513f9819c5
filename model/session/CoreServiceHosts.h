#pragma once

#include <string>

namespace quenda {

// The web service hosts of the core configuration's "app" section. Each is a base address
// ("https://host[:port]", kept without a closing slash); an empty one means "not configured",
// and what needs it fails cleanly with an error.
struct CoreServiceHosts {
    std::string passportService;      // "passport_service": web passport sign-in (HTTPS only)
    std::string cloudService;         // "cloud_service": cloud files, copies and streaming
    std::string searchService;        // "search_service": the message cloud search
    std::string corpService;          // "corp_service": corporate information, home page
    std::string corpResourceService;  // "corp_resource_service": home-page resources
    std::string staffService;         // "staff_service": the staff directory and its search
    // "tls_ca_file": a PEM file of authorities the HTTPS exchanges trust beside the system's (a
    // test peer's own certificate), as written, relative to the configuration file's folder.
    std::string tlsCaFile;

    // The authorities file for a configuration read from configPath; empty when none is set.
    std::string tlsCaFileFor(const std::string& configPath) const;

    // Reads the keys from the configuration text; missing keys, values that are not text and
    // text that is not a JSON object give empty values.
    static CoreServiceHosts fromCoreConfig(const std::string& configText);
};

}  // namespace quenda
