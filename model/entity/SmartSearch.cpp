/*
 * Matches a search text against the names of people, groups, topics and accounts and returns the
 * hits. A list search converts its text once into a MatchText, then hands each entry's fields to a
 * helper that tries them in turn and stops at the first match. Hits are then inserted into a
 * vector kept in step with a vector of descending weights, collected in one bucket per field, or
 * appended in list order. The last method, match, bypasses the pinyin matcher and compares
 * case-folded UTF-16 text directly.
 */
#include "model/entity/SmartSearch.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <locale>
#include <string_view>

#include "model/entity/IEntityServices.h"
#include "model/entity/PinyinMatcher.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "runtime/base/Utf16Text.h"

namespace quenda {

namespace {

// Field weights of the ranked searches.
constexpr int32_t kRemarkWeight = 21000;
// rankEntity adds the matcher's score on top of these, so one field outranks the next only while
// scores stay below the gap between them: 5000 for the person fields, 1000 for the group fields.
constexpr int32_t kCardWeight = 16000;
constexpr int32_t kStaffWeight = 11000;
constexpr int32_t kNickWeight = 6000;
constexpr int32_t kUserWeight = 1000;
constexpr int32_t kGroupRemarkWeight = 3000;
constexpr int32_t kGroupNameWeight = 2000;
constexpr int32_t kGroupIdWeight = 1000;
constexpr int32_t kNameWeight = 1000;

// A text cut to the matcher's 30 units and terminated.
struct MatchText {
    // One unit more than the matcher reads, so a text that fills all 30 still has room for its
    // terminator.
    std::array<char16_t, kPinyinMaxNameLength + 1> units{};

    explicit MatchText(std::string_view utf8) {
        // The conversion's return value is used as the index of the terminator, so it must not
        // exceed kPinyinMaxNameLength, the last slot.
        units[Utf16Text::fromUtf8Prefix(utf8, units.data(), kPinyinMaxNameLength)] = 0;
    }
};

// The core that the list searches and pinyinMatch share. It takes the search text already
// converted, so a loop over a list pays for that only once. Without a match it returns 0 and
// leaves the result untouched; on a match it fills everything but searchProperty, which is left to
// the caller.
int matchPrepared(const std::string& fieldText, const MatchText& search,
                  const std::shared_ptr<ZuBMBaseCharacter>& object,
                  const std::vector<int32_t>& indexArray, SmartSearch::Result* result) {
    const MatchText field(fieldText);
    // Must start zeroed: a nonzero entry counts as a matched position, and the loops below read
    // the whole array however short the name is.
    uint8_t flags[kPinyinMaxNameLength] = {};
    const int score = match_UniChr_BypinyinChar(field.units.data(), search.units.data(), flags);
    if (score < 1) {
        return 0;
    }
    if (result != nullptr) {
        result->searchedText = fieldText;
        result->searchedIndex = indexArray;
        result->searchObject = object;
        result->searchedLocation.clear();
        // Counting the marks first lets the vector allocate once at its exact size.
        result->searchedLocation.reserve(static_cast<size_t>(
            std::count_if(std::begin(flags), std::end(flags), [](uint8_t f) { return f != 0; })));
        // Turns marks into positions: flags set at 0 and 2 give {0, 2}. They count UTF-16 units of
        // the cut name, while searchedText keeps the full text.
        for (int i = 0; i < kPinyinMaxNameLength; ++i) {
            if (flags[i] != 0) {
                result->searchedLocation.push_back(i);
            }
        }
    }
    return score;
}

// One field of a ranked search: its text, the property text of a hit and its weight.
struct Field {
    std::optional<std::string> text;
    const char* property;
    int32_t weight;
};

// Tries the fields in order and inserts a hit for the first that matches.
void rankEntity(const std::shared_ptr<ZuBMBaseCharacter>& entity,
                std::initializer_list<Field> fields, const MatchText& search,
                SmartSearch::Results& results, SmartSearch::Weights& weights) {
    // These searches have no index array to report, so the hits share one empty vector as their
    // source.
    static const std::vector<int32_t> kNoIndex;
    for (const Field& field : fields) {
        if (!field.text || field.text->empty()) {
            continue;
        }
        SmartSearch::Result result;
        const int score = matchPrepared(*field.text, search, entity, kNoIndex, &result);
        if (score > 0) {
            result.searchProperty = field.property;
            // The score ranks hits within a field: a staff name match scoring 40 is inserted with
            // 11000 + 40 = 11040. Returning here keeps an entity to one hit, even if a later field
            // would score higher.
            SmartSearch::appendMatchRes(result, &results, &weights, entity, field.weight + score);
            return;
        }
    }
}

// The first matching field of a member (its weight), or nothing.
std::optional<int32_t> memberWeight(std::initializer_list<Field> fields, const MatchText& search,
                                    const std::shared_ptr<ZuBMBaseCharacter>& member) {
    // Passing a null result below skips building a hit, since only the fact of a match counts
    // here.
    static const std::vector<int32_t> kNoIndex;
    for (const Field& field : fields) {
        if (field.text && !field.text->empty() &&
            matchPrepared(*field.text, search, member, kNoIndex, nullptr) > 0) {
            // The plain field weight goes back without the score, so members matched by the same
            // field tie and keep their list order.
            return field.weight;
        }
    }
    return std::nullopt;
}

// Case folding of one UTF-16 unit (simple, one-to-one mappings of the Unicode data).
char16_t foldCase(char16_t unit) {
    // ASCII is folded by arithmetic, 'A' (65) to 'a' (97), and needs no locale.
    if (unit < 0x80) {
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
    }
    // Half of a surrogate pair is no character by itself, so it passes through; characters beyond
    // U+FFFF are therefore compared without folding.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return unit;
    }
    // Looked up once, on first use. The locale is static as well because the facet pointer is
    // valid only while a locale holding the facet exists. If the system lacks this locale, the
    // constructor throws, the pointer stays null and only ASCII gets folded.
    static const std::ctype<wchar_t>* const ctype = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    if (ctype == nullptr) {
        return unit;
    }
    const wchar_t lower = ctype->tolower(static_cast<wchar_t>(unit));
    // A lower case form that does not fit one UTF-16 unit is refused, so folding never changes a
    // text's length.
    return lower >= 0 && lower <= 0xFFFF ? static_cast<char16_t>(lower) : unit;
}

std::u16string folded(std::u16string text) {
    for (char16_t& unit : text) {
        unit = foldCase(unit);
    }
    return text;
}

// Base letters of U+00C0-U+017F and U+01CD-U+01DC ('?': kept as it is).
constexpr char kLatin1AndExtendedA[] =
    "AAAAAA?CEEEEIIII?NOOOOO??UUUUY??aaaaaa?ceeeeiiii?nooooo??uuuuy?yAaAaAaCcCcCcCcDd??EeEeEeEeEeG"
    "gGgGgGgHh??IiIiIiIiI???JjKk?LlLlLl????NnNnNn???OoOoOo??RrRrRrSsSsSsSsTtTt??UuUuUuUuUuUuWwYyYZ"
    "zZzZz?";
// Indexed by unit - 0x1CD, one letter for each of the 16 code points: U+01CE gives index 1, 'a'.
constexpr char kPinyinTones[] = "AaIiOoUuUuUuUuUu";

// The text in Latin letters: each Chinese character by its first Mandarin reading, Latin
// letters without their diacritics, combining marks and spaces dropped; anything else as it is.
std::u16string latinTransliteration(const std::u16string& text) {
    std::u16string latin;
    // Only a starting capacity; longer readings make the string grow.
    latin.reserve(text.size() * 3);
    for (const char16_t unit : text) {
        uint16_t ids[kPinyinMaxReadings];
        // The lower bound spares Latin text the table lookup. A character without a reading falls
        // through and is treated like any other unit.
        if (unit >= 0x2E80 && get_pinyinId_ByUniChr(unit, ids) > 0) {
            // The longest pinyin syllables, such as zhuang, have six letters, so eight bytes hold
            // them with the terminator.
            char reading[8];
            get_pinyinChar_BypinyinId(ids[0], reading);
            for (const char* c = reading; *c != 0; ++c) {
                latin.push_back(static_cast<char16_t>(*c));
            }
            continue;
        }
        // Dropping combining marks makes a letter followed by a separate accent come out like its
        // precomposed form. U+3000 is the full-width space of Chinese text.
        if (unit == u' ' || unit == 0x3000 || (unit >= 0x0300 && unit <= 0x036F)) {
            continue;
        }
        char16_t base = unit;
        // For example U+00C9 gives index 9 and the letter 'E'. A '?' in the table fails the test,
        // so that unit is copied unchanged.
        if (unit >= 0xC0 && unit <= 0x17F && kLatin1AndExtendedA[unit - 0xC0] != '?') {
            base = static_cast<char16_t>(kLatin1AndExtendedA[unit - 0xC0]);
        } else if (unit >= 0x1CD && unit <= 0x1DC) {
            base = static_cast<char16_t>(kPinyinTones[unit - 0x1CD]);
        }
        latin.push_back(base);
    }
    return latin;
}

}  // namespace

size_t SmartSearch::insertionIndex(const Weights& weights, int32_t weight) {
    // Signed, because high drops to -1 when the list is empty or the new weight beats every entry.
    // With weights {21005, 11003, 11003, 1002} and a new 11003, low moves 0, 2, 3 and the result
    // is 3, behind its equals.
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(weights.size()) - 1;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        if (weights[static_cast<size_t>(middle)] >= weight) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return static_cast<size_t>(low);
}

// Converts the search text on each call, which suits a single comparison; the list searches call
// matchPrepared with a prepared text instead.
int SmartSearch::pinyinMatch(const std::string& fieldText,
                             const std::shared_ptr<ZuBMBaseCharacter>& object,
                             const std::string& searchText, const std::vector<int32_t>& indexArray,
                             Result* result) {
    return matchPrepared(fieldText, MatchText(searchText), object, indexArray, result);
}

void SmartSearch::appendMatchRes(const Result& result, Results* results, Weights* weights,
                                 const std::shared_ptr<ZuBMBaseCharacter>& object, int32_t weight) {
    if (results == nullptr || weights == nullptr || !object) {
        return;
    }
    // Keeps the position inside results even if the caller's two vectors differ in length.
    const size_t at = std::min(insertionIndex(*weights, weight), results->size());
    // Both vectors must grow at the same index, since the next binary search reads only the
    // weights to place a hit.
    results->insert(results->begin() + static_cast<std::ptrdiff_t>(at), result);
    weights->insert(weights->begin() + static_cast<std::ptrdiff_t>(at), weight);
}

namespace {

// An unranked hit on a single field: the score decides only whether there is a hit, and is then
// dropped.
std::optional<SmartSearch::Result> friendHit(const std::shared_ptr<ZuBMBaseCharacter>& entity,
                                             const MatchText& search,
                                             const std::optional<std::string>& content,
                                             std::string_view type) {
    static const std::vector<int32_t> kNoIndex;
    if (!content || content->empty()) {
        return std::nullopt;
    }
    SmartSearch::Result result;
    if (matchPrepared(*content, search, entity, kNoIndex, &result) < 1) {
        return std::nullopt;
    }
    result.searchProperty = type;
    return result;
}

}  // namespace

std::optional<SmartSearch::Result> SmartSearch::searchFriend(
    const std::shared_ptr<ZuBMBaseCharacter>& entity, const std::string& keyword,
    const std::optional<std::string>& content, const std::optional<std::string>& type) {
    if (!type) {
        return std::nullopt;
    }
    return friendHit(entity, MatchText(keyword), content, *type);
}

std::optional<SmartSearch::Results> SmartSearch::searchFriendList(const Persons& persons,
                                                                  const std::string& searchText) {
    if (searchText.empty() || persons.empty()) {
        return std::nullopt;
    }
    const MatchText search(searchText);
    // One bucket for each entry of the fields array below, in the same order. Filling them in one
    // pass and joining them afterwards groups the hits by field without sorting.
    std::array<Results, 4> byField;
    for (const std::shared_ptr<ZuBMPerson>& person : persons) {
        if (!person) {
            continue;
        }
        const std::array<std::pair<std::optional<std::string>, const char*>, 4> fields = {{
            {person->commentName(), "commentName"},
            {person->staffName(), "staffName"},
            {person->nickName(), "nickName"},
            {person->userName(), "userName"},
        }};
        for (size_t i = 0; i < fields.size(); ++i) {
            if (auto hit = friendHit(person, search, fields[i].first, fields[i].second)) {
                byField[i].push_back(std::move(*hit));
                // A person lands in one bucket only, that of the first matching field.
                break;
            }
        }
    }
    Results results;
    results.reserve(byField[0].size() + byField[1].size() + byField[2].size() + byField[3].size());
    // If the first person matches by nickname and the second by remark, the second comes out
    // first, because bucket 0 is emptied before bucket 2.
    for (Results& group : byField) {
        std::move(group.begin(), group.end(), std::back_inserter(results));
    }
    // When nobody matches, this is an empty list, distinct from the absent value returned for
    // empty input.
    return results;
}

SmartSearch::Results SmartSearch::searchTopicContact(const Persons& persons,
                                                     const std::string& searchText) {
    Results results;
    Weights weights;
    if (searchText.empty()) {
        return results;
    }
    const MatchText search(searchText);
    for (const std::shared_ptr<ZuBMPerson>& person : persons) {
        if (!person) {
            continue;
        }
        // The fields are listed in descending weight, so the first match is also the one with the
        // highest base weight. Reordering them would change both the ranking and the reported
        // property.
        rankEntity(person,
                   {{person->commentName(), "monicker", kRemarkWeight},
                    {person->staffName(), "staffName", kStaffWeight},
                    {person->nickName(), "nickname", kNickWeight},
                    {person->userName(), "korvaid", kUserWeight}},
                   search, results, weights);
    }
    return results;
}

SmartSearch::Results SmartSearch::searchGroup(const std::vector<std::shared_ptr<ZuBMGroup>>& groups,
                                              const std::string& searchText) {
    Results results;
    Weights weights;
    if (searchText.empty()) {
        return results;
    }
    const MatchText search(searchText);
    for (const std::shared_ptr<ZuBMGroup>& group : groups) {
        if (!group) {
            continue;
        }
        // The id is compared as decimal text, so typed digits can find a group. It is tried last,
        // after both names.
        rankEntity(group,
                   {{group->commentName(), "commentName", kGroupRemarkWeight},
                    {group->groupName(), "groupName", kGroupNameWeight},
                    {std::to_string(group->uid()), "uid", kGroupIdWeight}},
                   search, results, weights);
    }
    return results;
}

std::optional<SmartSearch::Persons> SmartSearch::searchMemberList(const Persons& members,
                                                                  const std::string& searchText,
                                                                  int64_t groupId) {
    if (searchText.empty() || members.empty()) {
        return std::nullopt;
    }
    const MatchText search(searchText);
    Persons results;
    Weights weights;
    for (const std::shared_ptr<ZuBMPerson>& member : members) {
        if (!member) {
            continue;
        }
        // Stays absent without a usable group id, facade or cached card; the member can still
        // match by the remaining fields.
        std::optional<std::string> card;
        if (groupId >= 1) {
            // The facade is held weakly and may be gone, so it is locked for just this one query.
            if (const std::shared_ptr<IEntityServices> groupManager =
                    member->bizFacadeImp().lock()) {
                card = groupManager->getCachedUserGroupCardInfoById(groupId, member->uid(), "name");
            }
        }
        // The property texts are empty because memberWeight reads only the text and the weight.
        const std::optional<int32_t> weight =
            memberWeight({{member->commentName(), "", kRemarkWeight},
                          {card, "", kCardWeight},
                          {member->staffName(), "", kStaffWeight},
                          {member->nickName(), "", kNickWeight},
                          {member->userName(), "", kUserWeight}},
                         search, member);
        if (weight) {
            binaryAddSearchResult(member, *weight, &results, &weights);
        }
    }
    return results;
}

std::optional<SmartSearch::Persons> SmartSearch::searchGroupMemberList(
    const Persons& members, const std::string& searchText) {
    if (searchText.empty() || members.empty()) {
        return std::nullopt;
    }
    const MatchText search(searchText);
    Persons results;
    for (const std::shared_ptr<ZuBMPerson>& member : members) {
        // A weight of 0 still means a match: the test is whether the optional holds a value, not
        // what the value is. The weights play no part in the order here.
        if (member && memberWeight({{member->commentName(), "", 0},
                                    {member->nickName(), "", 0},
                                    {member->userName(), "", 0}},
                                   search, member)) {
            results.push_back(member);
        }
    }
    return results;
}

SmartSearch::Results SmartSearch::searchTopic(const std::vector<std::shared_ptr<ZuBMTopic>>& topics,
                                              const std::string& searchText) {
    Results results;
    Weights weights;
    if (searchText.empty()) {
        return results;
    }
    const MatchText search(searchText);
    for (const std::shared_ptr<ZuBMTopic>& topic : topics) {
        if (topic) {
            // With a single field the base weight is the same for all topics, so the matcher's
            // score alone decides the order.
            rankEntity(topic, {{topic->topicName(), "topicName", kNameWeight}}, search, results,
                       weights);
        }
    }
    return results;
}

SmartSearch::Results SmartSearch::searchPublicAccount(
    const std::vector<std::shared_ptr<ZuBMPublicAccount>>& accounts,
    const std::string& searchText) {
    Results results;
    Weights weights;
    if (searchText.empty()) {
        return results;
    }
    const MatchText search(searchText);
    for (const std::shared_ptr<ZuBMPublicAccount>& account : accounts) {
        // Accounts that are no longer existing are passed over before any matching is done.
        if (account && account->isExisting()) {
            rankEntity(account, {{account->name(), "name", kNameWeight}}, search, results, weights);
        }
    }
    return results;
}

// Unlike the other searches this one has no 30-unit limit. For 张三, whose transliteration is
// zhangsan, the text zhangs matches as a prefix, while san does not, because the Latin form is
// only compared from its start.
bool SmartSearch::match(const std::string& searchText, const std::string& text) {
    // An empty search text is found nowhere, as with the platform's string search.
    if (searchText.empty()) {
        return false;
    }
    const std::u16string search = folded(Utf16Text::fromUtf8(searchText));
    const std::u16string wide = Utf16Text::fromUtf8(text);
    // The text as written is tried first, and a hit anywhere in it spares the transliteration.
    if (folded(wide).find(search) != std::u16string::npos) {
        return true;
    }
    // Folding comes after transliteration because the letter tables also yield capitals, which the
    // folded search text could not match.
    return folded(latinTransliteration(wide)).starts_with(search);
}

}  // namespace quenda
