#pragma once

// Descendants of an object by their C++ type. Our widget classes carry no Q_OBJECT (nothing of
// ours goes through moc), so QObject::findChild<T*> and findChildren<T*> cannot tell them from
// their nearest Qt base: they match by that base's meta-object and cast whatever they find, a
// plain QWidget included. These look at the real type instead.

#include <QList>
#include <QObject>

namespace quenda::test {

// Every descendant of `parent` that is a T, in findChildren's order.
template <class T>
QList<T*> childrenOfType(const QObject* parent) {
    QList<T*> found;
    for (QObject* child : parent->findChildren<QObject*>()) {
        if (auto* typed = dynamic_cast<T*>(child)) {
            found.append(typed);
        }
    }
    return found;
}

// The first descendant of `parent` that is a T, or null.
template <class T>
T* childOfType(const QObject* parent) {
    const QList<T*> found = childrenOfType<T>(parent);
    return found.isEmpty() ? nullptr : found.front();
}

}  // namespace quenda::test
