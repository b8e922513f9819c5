#include "app/chat/compose/EditorContents.h"

#include <QRegularExpression>

namespace quenda::app {

std::vector<ZuBMMessageContentPtr> contentsOfText(const QString& text) {
    // A scheme URL, a "www." host, or an e-mail address (with or without its "mailto:").
    static const QRegularExpression links(
        QStringLiteral(R"((?:mailto:)?[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"
                       R"(|[A-Za-z][A-Za-z0-9+.-]*://[^\s<>"]+)"
                       R"(|www\.[^\s<>"]+)"));
    std::vector<ZuBMMessageContentPtr> contents;
    auto addText = [&](const QString& run) {
        if (run.isEmpty())
            return;
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = run.toStdString();
        contents.push_back(content);
    };
    qsizetype at = 0;
    auto it = links.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        QString link = match.captured();
        // Sentence punctuation after a link is not part of it.
        while (!link.isEmpty() && QStringLiteral(".,;:!?)'").contains(link.back()))
            link.chop(1);
        addText(text.mid(at, match.capturedStart() - at));
        auto href = std::make_shared<ZuBMMessageContentHref>();
        if (link.contains(QLatin1Char('@')) && !link.contains(QStringLiteral("://"))) {
            const QString address =
                link.startsWith(QStringLiteral("mailto:")) ? link.mid(7) : link;
            href->text = address.toStdString();
            href->ref = ("mailto:" + address).toStdString();
        } else {
            href->text = link.toStdString();
            href->ref = (link.startsWith(QStringLiteral("www.")) ? "http://" + link : link)
                            .toStdString();
        }
        contents.push_back(href);
        at = match.capturedStart() + link.size();
    }
    addText(text.mid(at));
    return contents;
}

}  // namespace quenda::app
