#include "app/lists/FriendsUtil.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <optional>

#include "model/entity/ZuBMPerson.h"

namespace quenda::app {

namespace {

int presencePriority(const ZuBMPerson& person) {
    const int32_t status = person.statusType();
    return status >= 1 && status <= 3 ? status : 4;
}

int relationPriority(const ZuBMPerson& person) {
    if (person.isBlock()) {
        return 4;
    }
    switch (person.relation()) {
        case 0: return 3;
        case 1: return 2;
        case 2: return 1;
        case 3: return 1;
        default: return 5;
    }
}

}  // namespace

std::vector<std::shared_ptr<ZuBMPerson>> FriendsUtil::sortFriends(
    const std::vector<std::shared_ptr<ZuBMPerson>>& persons) {
    if (persons.size() < 2) {
        return persons;
    }
    // Each person's keys are read once (a display name may ask the staff directory), and the
    // name's collation key is made once, so that a comparison compares bytes. The collator's
    // own answers stand where keys would differ from them: an empty name comes first, and the
    // C locale compares the texts themselves.
    QCollator collator;
    const bool plain = collator.locale().language() == QLocale::C;
    struct Keyed {
        int presence;
        int relation;
        QString name;
        std::optional<QCollatorSortKey> key;
        size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(persons.size());
    for (size_t i = 0; i < persons.size(); ++i) {
        Keyed entry{5, 6, QString(), std::nullopt, i};
        if (const auto& person = persons[i]) {
            const auto name = person->displayName();
            entry.presence = presencePriority(*person);
            entry.relation = relationPriority(*person);
            entry.name = name ? QString::fromStdString(*name) : QString();
        }
        if (!plain && !entry.name.isEmpty()) {
            entry.key = collator.sortKey(entry.name);
        }
        keyed.push_back(std::move(entry));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.presence != b.presence) {
            return a.presence < b.presence;
        }
        if (a.presence == 4 && a.relation != b.relation) {
            return a.relation < b.relation;
        }
        if (a.name.isEmpty() || b.name.isEmpty()) {
            return a.name.isEmpty() && !b.name.isEmpty();
        }
        return plain ? collator.compare(a.name, b.name) < 0 : a.key->compare(*b.key) < 0;
    });
    std::vector<std::shared_ptr<ZuBMPerson>> sorted;
    sorted.reserve(keyed.size());
    for (const Keyed& entry : keyed) {
        sorted.push_back(persons[entry.index]);
    }
    return sorted;
}

}  // namespace quenda::app
