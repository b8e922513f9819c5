#pragma once

// Waits on a page in the real web engine for what the page itself does, instead of a time:
// a frame drawn, or a round trip through the page after the work it started here. And the
// mouse on one of the page's elements, as the user moves it.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWidget>
#include <memory>
#include <optional>

#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::test {

// The value of a script run in the page, once the page has answered; nothing when no answer
// came within `ms`. The answer lands in a state the page's callback shares, never in the
// caller's frame: one that comes after the wait gave up writes nowhere harmful.
inline std::optional<QVariant> scriptValue(QWebEnginePage* page, const QString& script,
                                           int ms = 20000) {
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    if (!QTest::qWaitFor([&] { return answer->done; }, ms))
        return std::nullopt;
    return answer->value;
}

// The page has drawn two animation frames after the call: what its document shows now has
// been painted. False when that did not come within `ms`.
inline bool waitForPageFrame(QWebEnginePage* page, int ms = 20000) {
    static int marks = 0;
    const int mark = ++marks;
    page->runJavaScript(QStringLiteral("requestAnimationFrame(function () {"
                                       " requestAnimationFrame(function () {"
                                       " window.__quendaFrame = %1; }); });")
                            .arg(mark));
    auto answered = std::make_shared<int>(0);
    return QTest::qWaitFor(
        [&] {
            auto answer = std::make_shared<bool>(false);
            page->runJavaScript(QStringLiteral("window.__quendaFrame === %1").arg(mark),
                                [answered, answer, mark](const QVariant& value) {
                                    *answer = true;
                                    if (value.toBool())
                                        *answered = mark;
                                });
            (void)QTest::qWaitFor([&] { return *answer; }, ms);
            return *answered == mark;
        },
        ms);
}

// What the page sent here before the call has been handled, and the scripts that handling ran
// in the page have run: a frame of the page (its messages out), the main thread's queued work,
// then one script of the test's own, which the page runs after those scripts.
inline bool pageRoundTrip(QWebEnginePage* page, int ms = 20000) {
    if (!waitForPageFrame(page, ms) || !waitForQueuedWork(ms))
        return false;
    auto answer = std::make_shared<bool>(false);
    page->runJavaScript(QStringLiteral("0"), [answer](const QVariant&) { *answer = true; });
    return QTest::qWaitFor([&] { return *answer; }, ms);
}

// The widget that takes the input of a view holding a web page: the end of its chain of focus
// proxies.
inline QWidget* pageInput(QWidget* view) {
    while (view->focusProxy() != nullptr)
        view = view->focusProxy();
    return view;
}

// The middle of the page's first element the selector matches, in the page's coordinates (those
// of its input widget); nothing when none matches or the page did not answer within `ms`.
inline std::optional<QPoint> pageElementCentre(QWebEnginePage* page, const QString& selector,
                                               int ms = 20000) {
    const QString quoted =
        QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact));
    const auto box = scriptValue(
        page,
        QStringLiteral(
            "(function () { var e = document.querySelector(%1[0]); if (!e) return null;"
            " var r = e.getBoundingClientRect();"
            " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()")
            .arg(quoted),
        ms);
    const QVariantList centre = box ? box->toList() : QVariantList();
    if (centre.size() != 2)
        return std::nullopt;
    return QPoint(centre[0].toInt(), centre[1].toInt());
}

// A left click of the mouse in the middle of the page's element, as the user gives it (the
// mouse moved there first); false when no element matches.
inline bool clickPageElement(QWidget* view, QWebEnginePage* page, const QString& selector,
                             int ms = 20000) {
    const auto at = pageElementCentre(page, selector, ms);
    if (!at)
        return false;
    QWidget* input = pageInput(view);
    QTest::mouseMove(input, *at);
    QTest::mouseClick(input, Qt::LeftButton, {}, *at);
    return true;
}

}  // namespace quenda::test
