#pragma once

#include <QColor>
#include <QString>

class QTextEdit;

namespace quenda::app {

namespace TextViewHtml {
// Replaces the content with the text, each anchor <a href="target">label</a> turned into a
// link to the target (colour 0x378AF2, tool tip the label); labels are HTML-decoded and the
// rest is kept as written. Clicked links go through MiscHelper::openLink.
void setHtmlForTextView(QTextEdit* view, const QString& text);
// Not editable, on the read-only background 0xF7F7F7.
void setReadOnly(QTextEdit* view);
QColor linkColor();
}  // namespace TextViewHtml

}  // namespace quenda::app
