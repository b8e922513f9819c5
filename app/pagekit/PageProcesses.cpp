/*
 * Adds one switch to the web engine's environment variable, keeping those already set.
 */
#include "app/pagekit/PageProcesses.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

namespace quenda::app {

void sharePageRenderersBySite() {
    static constexpr char kSwitch[] = "--process-per-site";
    QByteArray switches = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Compares whole words, so a longer switch that merely contains this text does not count.
    if (switches.split(' ').contains(QByteArray(kSwitch)))
        return;
    if (!switches.isEmpty())
        switches += ' ';
    switches += kSwitch;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", switches);
}

}  // namespace quenda::app
