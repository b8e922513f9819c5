#pragma once

// The order of the member panels: online members first, then (groups only) the owner and the
// administrators, then names that begin with an ASCII letter or digit, then by the name in
// toneless pinyin; keys compared whole, ignoring case.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quenda {
class ZuBMPerson;
}

namespace quenda::app {

using MemberList = std::vector<std::shared_ptr<ZuBMPerson>>;

namespace MemberSort {

// 0 for the presence codes 0 to 3, 1 for any other (hidden, offline, unknown).
int presencePart(int32_t statusType);
// The name as the keys compare it: Chinese as toneless pinyin, other text as it is.
QString transliterated(const std::string& name);
// 0 when the first UTF-16 unit is an ASCII letter or digit, 1 otherwise (and when empty).
int nameClass(const QString& transliteratedName);
// The group panel's key: presence, role (0 owner, 1 administrator, 2 others), name class and
// the transliterated name; the discussion-group panel's key leaves the role out.
QString groupKey(int32_t statusType, int role, const std::string& name);
QString topicKey(int32_t statusType, const std::string& name);
// A new list ordered by the keys, each computed once.
MemberList sortByKey(const MemberList& members,
                     const std::function<QString(const ZuBMPerson&)>& key);

}  // namespace MemberSort
}  // namespace quenda::app
