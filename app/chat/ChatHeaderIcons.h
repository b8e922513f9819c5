#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quenda::app {

// The images of the chat header, drawn: the header buttons by name ("create_topic",
// "stranger_add_friend", "public_panel", "sendmail", "filelist", "members", "quit"; the name
// with "_h" is the pressed look), "corpGroupIcon", a portrait placeholder with the initial
// of a name, and the presence dot after a person's name. Main thread only (the placeholders and
// dots are kept in the pixmap cache).
QPixmap chatHeaderImage(const QString& name, int size = 24);
QIcon chatHeaderButtonIcon(const QString& name);
QPixmap portraitPlaceholder(const QString& displayName, int size);
// The placeholder's letter: the name's first character in upper case (a character outside the
// basic plane whole), "?" for an empty name.
QString nameInitial(const QString& displayName);
QPixmap presenceDot(bool online);

}  // namespace quenda::app
