#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMObject.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

// Compares contact-model objects property by property and folds fresh data into copies of them.
// An object handed in is never modified. An object's property dictionary holds the properties
// its own class declares (not those of its bases).
struct ObjectCompare {
    using Object = std::shared_ptr<ZuBMObject>;
    using Objects = std::vector<Object>;
    using Result = std::shared_ptr<ObjectResult>;

    // The keys of `next` whose value differs from `old`: a key `old` lacks; a text that is not
    // equal (or against a value that is no text); a number of another value, or against a value
    // that is no number (1, 1.0 and true are equal). Values of other kinds never count as
    // changed. No `old` makes every key changed.
    static Dictionary objectPropertiesMinusProperties(const std::optional<Dictionary>& next,
                                                      const std::optional<Dictionary>& old);
    static Dictionary objectMinus(const Object& next, const Object& old);
    static Dictionary objectPropertiesMinus(const std::optional<Dictionary>& next,
                                            const Object& old);
    // The objects of the first list whose key value is not in the second, grouped by key value;
    // no first list: none; no second list: the first list.
    static std::optional<Objects> objectsMinus(const std::optional<Objects>& first,
                                               const std::optional<Objects>& second,
                                               const std::string& key);
    static Result compareObjectWithResult(const Object& current, const ObjectResult& result);
    static Result compareObjectWithObject(const Object& old, const Object& next);
    // A copy of the object with each property the object has set from the dictionary; no object
    // gives none.
    static Object combineObject(const Object& object, const Dictionary& properties);
    static Result combineObjectWithResult(const Object& current, const ObjectResult& result);
    static Result combineObjectE(const Object& current, const Dictionary& properties);
    // One record per result, in order, each merged into its flyweight among `objects`.
    static std::vector<Result> combineObjects(const Objects& objects,
                                              const std::vector<Result>& results,
                                              const std::string& key);
    // The object with that numeric key value, or a fresh object of the sample's class holding
    // only the key; none when the sample's key is not a number.
    static Object findFlyweight(const Object& sample, const Objects& list, const std::string& key);
    static Result combineResult(const ObjectResult& first, const ObjectResult& second);

    // A copy of a contact-model object of the same class; none for another class.
    static Object copyObject(const ZuBMObject& object);
    static Object newObjectLike(const ZuBMObject& object);
};

}  // namespace quenda
