#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quenda::app {

// The images of the chat header, drawn: the header buttons by name ("create_topic",
// "stranger_add_friend", "public_panel", "sendmail", "filelist", "members", "quit"; the name
// with "_h" is the pressed look), "corpGroupIcon", and a portrait placeholder with the initial
// of a name.
QPixmap chatHeaderImage(const QString& name, int size = 24);
QIcon chatHeaderButtonIcon(const QString& name);
QPixmap portraitPlaceholder(const QString& displayName, int size);

}  // namespace quenda::app
