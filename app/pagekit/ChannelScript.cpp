/*
 * Joins the web channel's own script, a generated function opening, the caller's body and the
 * trailing text into one source, and registers it on the page under the given name.
 */
#include "app/pagekit/ChannelScript.h"

#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <nlohmann/json.hpp>

#include "runtime/log/LogHelper.h"

namespace quenda::app {

void installChannelScript(QWebEnginePage& page, const QString& scriptName,
                          const QString& objectName, const QString& body,
                          const QString& trailing) {
    QWebEngineScriptCollection& scripts = page.scripts();
    // The loop runs over the list that find returned, not the collection itself, so removing
    // entries does not disturb it. Without the removal a second install would leave both scripts
    // to run in each new document.
    for (const QWebEngineScript& old : scripts.find(scriptName))
        scripts.remove(old);
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (channelScript.open(QIODevice::ReadOnly))
        source = QString::fromUtf8(channelScript.readAll());
    else
        QUENDA_LOG(3, "The web channel script is missing");
    // Dumped as JSON, the name brings its own quotes and escapes: chat turns into "chat" and the
    // lookup below reads channel.objects["chat"].
    const QString object =
        QString::fromStdString(nlohmann::json(objectName.toStdString()).dump());
    // Only this opening goes through arg; body and trailing are appended later, so a %1 in them
    // stays as written. The transport may not exist yet when the script runs, hence the second try
    // at DOMContentLoaded, and `started` keeps the channel from being made twice.
    source += QStringLiteral(R"JS(
(function () {
  var ready = new Promise(function (resolve) {
    var started = false;
    function start() {
      if (started || !(window.qt && window.qt.webChannelTransport)) return;
      started = true;
      new QWebChannel(window.qt.webChannelTransport, function (channel) {
        resolve(channel.objects[%1]);
      });
    }
    start();
    if (!started) document.addEventListener('DOMContentLoaded', start);
  });
)JS").arg(object);
    source += body;
    source += QStringLiteral("})();\n");
    source += trailing;
    QWebEngineScript script;
    script.setName(scriptName);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    scripts.insert(script);
}

}  // namespace quenda::app
