#pragma once

#include <QString>
#include <QStringView>
#include <vector>

#include "model/message/ZuBMMessageContent.h"

namespace quenda::app {

// A link found in a text: where it starts and where it ends (one past its last unit), before
// sentence punctuation is taken off its end.
struct TextLinkSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const TextLinkSpan&) const = default;
};

// The links of a text from left to right, each searched for from the end of the one before:
// an e-mail address, "mailto:" optionally before it ([A-Za-z0-9._%+-]+ "@" [A-Za-z0-9.-]+ "."
// and two or more letters); a URL with a scheme ([A-Za-z][A-Za-z0-9+.-]* "://" then one or more
// characters that are neither ASCII white space nor < > "); a "www." host (the same characters
// after it). Where several start at the same place the address wins, then the URL.
std::vector<TextLinkSpan> findTextLinks(QStringView text);

// The message contents of a typed text in order: text runs and links (URLs with a scheme,
// "www." hosts as http, e-mail addresses as mailto; the text of a mailto link is the address).
// Empty text runs are left out.
std::vector<ZuBMMessageContentPtr> contentsOfText(QStringView text);

}  // namespace quenda::app
