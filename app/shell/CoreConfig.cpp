/*
 * Chooses the path of the core configuration file and leaves reading its text to ZuServerManager.
 */
#include "app/shell/CoreConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>

#include "model/session/ZuServerManager.h"

namespace quenda::app::CoreConfig {

std::string path() {
    const char* overridden = std::getenv("QUENDA_CORE_CONFIG");
    // A variable that is set but empty counts as unset, so the file beside the program is used.
    if (overridden != nullptr && overridden[0] != '\0')
        return overridden;
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("zucore.cfg"))
        .toStdString();
}

std::string textAt(const std::string& path) {
    return ZuServerManager::coreConfigsAt(path);
}

}  // namespace quenda::app::CoreConfig
