/*
 * Computes which properties differ between two states of a contact object and applies such
 * differences to copies. The comparing functions reduce objects to dictionaries and all end in
 * objectPropertiesMinusProperties; the combining ones run that same comparison first and then
 * write the differences into a clone made by copyObject. Lists are matched through one key
 * property, whose value is normalised so that different integer types can meet. There is no shared
 * state, and the source objects stay as they were, so other holders of those pointers see no
 * change.
 */
#include "model/entity/ObjectCompare.h"

#include <set>

#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMDTOTopicMember.h"
#include "model/entity/ZuBMTopicInfo.h"

namespace quenda {

namespace {

// any_cast matches the exact stored type, so each numeric type needs its own test; a type not
// tried here, such as float, counts as no number. Converting to double lets an int32_t 5 equal an
// int64_t 5.
std::optional<double> numberOf(const std::any& v) {
    if (const auto* x = std::any_cast<int64_t>(&v))
        return static_cast<double>(*x);
    if (const auto* x = std::any_cast<uint64_t>(&v))
        return static_cast<double>(*x);
    if (const auto* x = std::any_cast<int32_t>(&v))
        return *x;
    if (const auto* x = std::any_cast<uint32_t>(&v))
        return *x;
    if (const auto* x = std::any_cast<double>(&v))
        return *x;
    if (const auto* x = std::any_cast<bool>(&v))
        return *x ? 1.0 : 0.0;
    return std::nullopt;
}

// A key value as a set member: numbers by value, texts as texts; nothing for other kinds.
struct KeyValue {
    bool isText = false;
    double number = 0;
    std::string text;
    // Numbers sort before texts, and the two kinds never compare equal: the number 5 and the text
    // "5" are separate keys.
    friend bool operator<(const KeyValue& a, const KeyValue& b) {
        if (a.isText != b.isText)
            return a.isText < b.isText;
        return a.isText ? a.text < b.text : a.number < b.number;
    }
    friend bool operator==(const KeyValue& a, const KeyValue& b) { return !(a < b) && !(b < a); }
};

std::optional<KeyValue> keyValueOf(const std::any& v) {
    if (const auto* s = std::any_cast<std::string>(&v))
        return KeyValue{true, 0, *s};
    if (auto n = numberOf(v))
        return KeyValue{false, *n, {}};
    return std::nullopt;
}

// The test is for the exact dynamic type, not for "is a T": an object of a class derived from T
// gives null here instead of a copy sliced down to T.
template <class T>
ObjectCompare::Object tryCopy(const ZuBMObject& object) {
    if (typeid(object) == typeid(T))
        return std::make_shared<T>(static_cast<const T&>(object));
    return nullptr;
}

template <class T>
ObjectCompare::Object tryNew(const ZuBMObject& object) {
    if (typeid(object) == typeid(T))
        return std::make_shared<T>();
    return nullptr;
}

}  // namespace

// Tries the known classes in turn; at most one can match. A class added here also belongs in
// newObjectLike: without the first, combineObject gives null for it, and without the second,
// findFlyweight cannot create a fresh one.
ObjectCompare::Object ObjectCompare::copyObject(const ZuBMObject& o) {
    for (auto copy : {tryCopy<ZuBMDTOMember>, tryCopy<ZuBMDTOPerson>, tryCopy<ZuBMDTOTeam>,
                      tryCopy<ZuBMDTOTopicMember>, tryCopy<ZuBMDTOTopic>,
                      tryCopy<ZuBMDTOGroupMember>, tryCopy<ZuBMTopicInfo>}) {
        if (auto out = copy(o))
            return out;
    }
    return nullptr;
}

ObjectCompare::Object ObjectCompare::newObjectLike(const ZuBMObject& o) {
    for (auto make : {tryNew<ZuBMDTOMember>, tryNew<ZuBMDTOPerson>, tryNew<ZuBMDTOTeam>,
                      tryNew<ZuBMDTOTopicMember>, tryNew<ZuBMDTOTopic>, tryNew<ZuBMDTOGroupMember>,
                      tryNew<ZuBMTopicInfo>}) {
        if (auto out = make(o))
            return out;
    }
    return nullptr;
}

Dictionary ObjectCompare::objectPropertiesMinusProperties(const std::optional<Dictionary>& next,
                                                          const std::optional<Dictionary>& old) {
    Dictionary changed;
    if (!next)
        return changed;
    for (const auto& [key, value] : *next) {
        const std::any* before = nullptr;
        if (old) {
            auto it = old->find(key);
            if (it != old->end() && it->second.has_value())
                before = &it->second;
        }
        // A missing old dictionary, a missing key and an empty old value all end up here, and the
        // new value is then reported whatever its kind, even an empty one.
        if (!before) {
            changed[key] = value;
            continue;
        }
        // The kind of the new value decides the comparison. Old 5 against new "5" is a change, old
        // true against new 1 is not. A new value that is neither text nor number, an empty one
        // included, is not reported once an old value exists.
        if (const auto* text = std::any_cast<std::string>(&value)) {
            const auto* oldText = std::any_cast<std::string>(before);
            if (!oldText || *oldText != *text)
                changed[key] = value;
        } else if (auto number = numberOf(value)) {
            auto oldNumber = numberOf(*before);
            if (!oldNumber || *oldNumber != *number)
                changed[key] = value;
        }
    }
    return changed;
}

Dictionary ObjectCompare::objectMinus(const Object& next, const Object& old) {
    return objectPropertiesMinusProperties(
        next ? std::optional<Dictionary>(next->dictionaryRepresentation()) : std::nullopt,
        old ? std::optional<Dictionary>(old->dictionaryRepresentation()) : std::nullopt);
}

Dictionary ObjectCompare::objectPropertiesMinus(const std::optional<Dictionary>& next,
                                                const Object& old) {
    return objectPropertiesMinusProperties(
        next, old ? std::optional<Dictionary>(old->dictionaryRepresentation()) : std::nullopt);
}

// With both lists present, null objects and objects whose key is neither number nor text drop out,
// and the result follows key order. First keys 3, 1, 3, 2 against second key 2 give 1, 3, 3.
// Without a second list the first comes back untouched, nulls included.
std::optional<ObjectCompare::Objects> ObjectCompare::objectsMinus(
    const std::optional<Objects>& first, const std::optional<Objects>& second,
    const std::string& key) {
    if (!first)
        return std::nullopt;
    if (!second)
        return first;
    std::set<KeyValue> left, right;
    for (const auto& o : *second) {
        if (o) {
            if (auto k = keyValueOf(o->valueForKey(key)))
                right.insert(*k);
        }
    }
    for (const auto& o : *first) {
        if (o) {
            if (auto k = keyValueOf(o->valueForKey(key)))
                left.insert(*k);
        }
    }
    Objects out;
    // The set visits each key once, so objects sharing a key are added once each, in their order
    // in the first list.
    for (const auto& k : left) {
        if (right.count(k))
            continue;
        for (const auto& o : *first) {
            if (!o)
                continue;
            auto v = keyValueOf(o->valueForKey(key));
            if (v && *v == k)
                out.push_back(o);
        }
    }
    return out;
}

// Narrows the recorded changes to those that current does not already have; the object is passed
// along as is. Without recorded changes the outcome is an empty dictionary, not an absent one.
ObjectCompare::Result ObjectCompare::compareObjectWithResult(const Object& current,
                                                             const ObjectResult& result) {
    auto out = std::make_shared<ObjectResult>();
    out->object = result.object;
    out->cProperties = objectPropertiesMinus(result.cProperties, current);
    return out;
}

ObjectCompare::Result ObjectCompare::compareObjectWithObject(const Object& old,
                                                             const Object& next) {
    auto out = std::make_shared<ObjectResult>();
    out->object = next;
    out->cProperties = objectMinus(next, old);
    return out;
}

ObjectCompare::Object ObjectCompare::combineObject(const Object& object,
                                                   const Dictionary& properties) {
    if (!object)
        return nullptr;
    auto copy = copyObject(*object);
    if (!copy)
        return nullptr;
    for (const auto& [key, value] : properties) {
        // Keys that the class's property table does not know are skipped, so a dictionary may
        // carry more than the object can hold.
        if (copy->propertyTable().find(key) != nullptr)
            copy->setValueForKey(key, value);
    }
    return copy;
}

ObjectCompare::Result ObjectCompare::combineObjectE(const Object& current,
                                                    const Dictionary& properties) {
    auto out = std::make_shared<ObjectResult>();
    // Must come before the next step, which dereferences cProperties and applies only the real
    // differences. With x = 1 and y = 2 on the object, incoming x = 1 and y = 3 leave just y = 3
    // to record and set.
    out->cProperties = objectPropertiesMinus(properties, current);
    out->object = combineObject(current, *out->cProperties);
    return out;
}

ObjectCompare::Result ObjectCompare::combineObjectWithResult(const Object& current,
                                                             const ObjectResult& result) {
    return combineObjectE(current, result.cProperties.value_or(Dictionary{}));
}

ObjectCompare::Object ObjectCompare::findFlyweight(const Object& sample, const Objects& list,
                                                   const std::string& key) {
    if (!sample)
        return nullptr;
    const std::any value = sample->valueForKey(key);
    const auto number = numberOf(value);
    // numberOf accepts a bool, so it is excluded separately; the pointer form of any_cast tests
    // for the type, hence false is refused as well as true.
    if (!number || std::any_cast<bool>(&value))
        return nullptr;
    // The first match wins and is returned itself, not as a copy; callers that change it must
    // clone it first, as combineObjectE does.
    for (const auto& o : list) {
        if (!o)
            continue;
        auto n = numberOf(o->valueForKey(key));
        if (n && *n == *number)
            return o;
    }
    auto fresh = newObjectLike(*sample);
    if (fresh)
        fresh->setValueForKey(key, value);
    return fresh;
}

// Each result is merged against the list as given, not against earlier output: two results for key
// 7 both start from the same object. Null results are skipped, so positions can shift against the
// input.
std::vector<ObjectCompare::Result> ObjectCompare::combineObjects(const Objects& objects,
                                                                 const std::vector<Result>& results,
                                                                 const std::string& key) {
    std::vector<Result> out;
    for (const auto& r : results) {
        if (!r)
            continue;
        auto flyweight = findFlyweight(r->object, objects, key);
        // A record whose key is no number has nothing to merge into: it is passed on as is.
        out.push_back(flyweight ? combineObjectWithResult(flyweight, *r)
                                : std::make_shared<ObjectResult>(*r));
    }
    return out;
}

// Joins two successive changes, the second winning: {a: 1, b: 2} and {b: 3} give {a: 1, b: 3}.
// Only the second's changes are written to the copy, so first.object is expected to carry its own
// already; second.object is not used.
ObjectCompare::Result ObjectCompare::combineResult(const ObjectResult& first,
                                                   const ObjectResult& second) {
    auto out = std::make_shared<ObjectResult>();
    const Dictionary secondChanges = second.cProperties.value_or(Dictionary{});
    out->object = combineObject(first.object, secondChanges);
    Dictionary merged = first.cProperties.value_or(Dictionary{});
    for (const auto& [k, v] : secondChanges)
        merged[k] = v;
    out->cProperties = std::move(merged);
    return out;
}

}  // namespace quenda
