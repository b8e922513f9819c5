/*
 * Collects edits in a map keyed by field name, which a queued block later writes to the account.
 * Setters and block share that map under its mutex; `name_` and `headUrl_` are outside the lock.
 */
#include "model/publicaccount/ZuBMEditablePubAccount.h"

#include "model/entity/ZuBMPublicAccount.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

ZuBMEditablePubAccount::ZuBMEditablePubAccount(std::shared_ptr<ZuBMPublicAccount> account)
    : account_(std::move(account)), queue_(DispatchQueue::create("editable_public_queue")) {}

void ZuBMEditablePubAccount::record(std::optional<std::string>& field,
                                    std::optional<std::string> value, const char* key) {
    // A value not yet held always counts as a change.
    if (field && value == field) {
        return;
    }
    field = value;
    std::lock_guard lock(changeSet_->mutex);
    // One entry per key: setting "A" and then "B" leaves only "B" to apply.
    changeSet_->changes[key] = std::move(value);
}

void ZuBMEditablePubAccount::setName(std::optional<std::string> name) {
    record(name_, std::move(name), "name");
}

void ZuBMEditablePubAccount::setHeadUrl(std::optional<std::string> url) {
    record(headUrl_, std::move(url), "headUrl");
}

ZuBMEditablePubAccount::Changes ZuBMEditablePubAccount::changes() const {
    std::lock_guard lock(changeSet_->mutex);
    return changeSet_->changes;
}

void ZuBMEditablePubAccount::save() {
    // Capturing the shared pointers instead of `this` lets the block outlive this object. The map
    // is read when the block runs, so edits recorded after save() but before then are applied too.
    queue_->async([account = account_, changeSet = changeSet_] {
        if (!account) {
            return;
        }
        std::lock_guard lock(changeSet->mutex);
        for (const auto& [key, value] : changeSet->changes) {
            if (key == "name") {
                account->setName(value);
            } else if (key == "headUrl") {
                account->setPic_url(value);
            }
        }
    });
}

}  // namespace quenda
