#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMPublicAccount;
class ZuBMTopic;

// Local search over the lists the managers hold in memory: friends, the contacts of the user's
// topics, groups, the members of a group or topic, topics and public accounts. Every name is
// compared through the pinyin matcher, so 张三 is found by 张三, zhangsan, zs or zhangs. Only
// the first 30 UTF-16 units of a name and of the search text take part.
//
// Ranked searches give each hit a weight (a constant of the field that matched, plus the
// matcher's score for most searches) and keep the hits in descending weight; hits of equal
// weight stay in the order of the input list. An entry gives at most one hit, for the first of
// its fields that matches. No state: every operation runs on the caller's thread.
class SmartSearch {
  public:
    // One hit (the search-hit keys "SearchObject", "SearchProperty", "SearchedText",
    // "SearchedIndex" and "SearchedLocation").
    struct Result {
        std::shared_ptr<ZuBMBaseCharacter> searchObject;
        std::string searchProperty;             // names the field that matched
        std::string searchedText;               // the field's text
        std::vector<int32_t> searchedIndex;     // stays empty
        std::vector<int32_t> searchedLocation;  // matched positions (0-29), ascending
    };
    using Results = std::vector<Result>;
    using Weights = std::vector<int32_t>;
    using Persons = std::vector<std::shared_ptr<ZuBMPerson>>;

    // Hits grouped by field (remark, staff name, nickname, user name), each group in list
    // order; nothing for an empty text or list.
    static std::optional<Results> searchFriendList(const Persons& persons,
                                                   const std::string& searchText);
    // Ranked by remark ("monicker"), staff name, nickname ("nickname") and user name
    // ("korvaid"); empty for an empty text.
    static Results searchTopicContact(const Persons& persons, const std::string& searchText);
    // Ranked by remark, group name and decimal id; empty for an empty text.
    static Results searchGroup(const std::vector<std::shared_ptr<ZuBMGroup>>& groups,
                               const std::string& searchText);
    // The matching members by remark, card name in the group (only for a group id of 1 or
    // more), staff name, nickname and user name; members matched by the same field keep list
    // order. The card name is asked of the group manager through the member's facade. Nothing
    // for an empty text or list.
    static std::optional<Persons> searchMemberList(const Persons& members,
                                                   const std::string& searchText, int64_t groupId);
    // The members matching by remark, nickname or user name, in list order; nothing for an
    // empty text or list.
    static std::optional<Persons> searchGroupMemberList(const Persons& members,
                                                        const std::string& searchText);
    // Ranked by topic name; empty for an empty text.
    static Results searchTopic(const std::vector<std::shared_ptr<ZuBMTopic>>& topics,
                               const std::string& searchText);
    // Ranked by name, over the accounts still on the user's list; empty for an empty text.
    static Results searchPublicAccount(
        const std::vector<std::shared_ptr<ZuBMPublicAccount>>& accounts,
        const std::string& searchText);

    // A hit on one field, or nothing when the field or the property is absent, the field is
    // empty or it does not match.
    static std::optional<Result> searchFriend(const std::shared_ptr<ZuBMBaseCharacter>& entity,
                                              const std::string& keyword,
                                              const std::optional<std::string>& content,
                                              const std::optional<std::string>& type);
    // The matcher's score of the search text on the field text (0: no match). On a match the
    // result, when given, gets the text, the index array, the entity and the positions.
    static int pinyinMatch(const std::string& fieldText,
                           const std::shared_ptr<ZuBMBaseCharacter>& object,
                           const std::string& searchText, const std::vector<int32_t>& indexArray,
                           Result* result);
    // Inserts the hit after every hit of a weight at least as high; nothing without both
    // arrays or without an entity.
    static void appendMatchRes(const Result& result, Results* results, Weights* weights,
                               const std::shared_ptr<ZuBMBaseCharacter>& object, int32_t weight);
    // The same insertion for any kind of object; nothing without both arrays or the object.
    template <typename T>
    static void binaryAddSearchResult(const std::shared_ptr<T>& object, int32_t weight,
                                      std::vector<std::shared_ptr<T>>* results, Weights* weights) {
        if (!object || results == nullptr || weights == nullptr) {
            return;
        }
        const size_t at = std::min(insertionIndex(*weights, weight), results->size());
        results->insert(results->begin() + static_cast<std::ptrdiff_t>(at), object);
        weights->insert(weights->begin() + static_cast<std::ptrdiff_t>(at), weight);
    }
    // Whether the text contains the search text, ignoring case, or else its Latin
    // transliteration (Mandarin readings, no diacritics, no spaces) begins with it. An empty
    // search text matches nothing.
    static bool match(const std::string& searchText, const std::string& text);

  private:
    // The position after the last weight that is at least `weight` (weights descend).
    static size_t insertionIndex(const Weights& weights, int32_t weight);
};

}  // namespace quenda
