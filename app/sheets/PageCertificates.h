#pragma once

class QWebEnginePage;

namespace quenda::app {

// Lets a page load HTTPS pages of the configured services whose certificate the core trusts:
// when the engine does not know the certificate's authority, the chain is checked against the
// system's authorities and the configuration's CA file, for the page's host. Any other
// certificate error, and a chain that does not verify, is refused; the checks are never
// relaxed.
void trustCoreAuthorities(QWebEnginePage* page);

}  // namespace quenda::app
