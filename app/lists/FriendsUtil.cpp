#include "app/lists/FriendsUtil.h"

#include <QCollator>
#include <QString>
#include <algorithm>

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
    std::vector<std::shared_ptr<ZuBMPerson>> sorted = persons;
    if (sorted.size() < 2) {
        return sorted;
    }
    struct Keyed {
        std::shared_ptr<ZuBMPerson> person;
        int presence;
        int relation;
        QString name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(sorted.size());
    for (auto& person : sorted) {
        if (!person) {
            keyed.push_back({person, 5, 6, QString()});
            continue;
        }
        const auto name = person->displayName();
        keyed.push_back({person, presencePriority(*person), relationPriority(*person),
                         name ? QString::fromStdString(*name) : QString()});
    }
    QCollator collator;
    std::stable_sort(keyed.begin(), keyed.end(), [&collator](const Keyed& a, const Keyed& b) {
        if (a.presence != b.presence) {
            return a.presence < b.presence;
        }
        if (a.presence == 4 && a.relation != b.relation) {
            return a.relation < b.relation;
        }
        return collator.compare(a.name, b.name) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i) {
        sorted[i] = std::move(keyed[i].person);
    }
    return sorted;
}

}  // namespace quenda::app
