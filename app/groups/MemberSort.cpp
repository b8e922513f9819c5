/*
 * Turns each member into one text key whose leading digits rank presence, role and kind of name,
 * so that a plain string comparison gives the whole order. The key functions build on the small
 * ranking functions, and sortByKey applies whichever key function the caller passes.
 */
#include "app/groups/MemberSort.h"

#include <algorithm>

#include "model/entity/ZuBMPerson.h"
#include "runtime/text/StringHelper.h"

namespace quenda::app::MemberSort {

// The unsigned cast puts negative codes above 3 as well: -1 becomes 4294967295 and ranks as 1.
int presencePart(int32_t statusType) {
    return static_cast<uint32_t>(statusType) <= 3 ? 0 : 1;
}

QString transliterated(const std::string& name) {
    return QString::fromStdString(StringHelper::stringToPinYin(name));
}

int nameClass(const QString& name) {
    if (name.isEmpty())
        return 1;
    const char16_t first = name.front().unicode();
    const bool alnum = (first >= u'0' && first <= u'9') || (first >= u'a' && first <= u'z') ||
                       (first >= u'A' && first <= u'Z');
    return alnum ? 0 : 1;
}

// Presence 0, role 1 and "Bob" give "010Bob". The digits line up only while each part is a single
// digit, so a role must stay within 0 to 9.
QString groupKey(int32_t statusType, int role, const std::string& name) {
    const QString plain = transliterated(name);
    return QString::number(presencePart(statusType)) + QString::number(role) +
           QString::number(nameClass(plain)) + plain;
}

QString topicKey(int32_t statusType, const std::string& name) {
    const QString plain = transliterated(name);
    return QString::number(presencePart(statusType)) + QString::number(nameClass(plain)) + plain;
}

MemberList sortByKey(const MemberList& members,
                     const std::function<QString(const ZuBMPerson&)>& key) {
    std::vector<std::pair<QString, std::shared_ptr<ZuBMPerson>>> keyed;
    keyed.reserve(members.size());
    // Null members are dropped, so the result can be shorter than the input.
    for (const auto& member : members) {
        if (member)
            keyed.emplace_back(key(*member).toCaseFolded(), member);
    }
    // Members whose folded keys are equal, such as "Bob" and "bob" with the same digits, keep
    // their input order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    MemberList sorted;
    sorted.reserve(keyed.size());
    for (auto& [k, member] : keyed)
        sorted.push_back(std::move(member));
    return sorted;
}

}  // namespace quenda::app::MemberSort
