#pragma once

#include <QString>

class QWebEnginePage;

namespace quenda::app {

// Puts a page's bridge script in place of an earlier one of the same name. The script runs at
// document creation, in the main world of the main frame: first the web channel's own script,
// then `body` inside a function where `ready` is a promise of the channel's object `objectName`
// (the channel is made as soon as its transport exists), then `trailing` outside that function.
void installChannelScript(QWebEnginePage& page, const QString& scriptName,
                          const QString& objectName, const QString& body,
                          const QString& trailing = QString());

}  // namespace quenda::app
