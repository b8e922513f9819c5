#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quenda {

class DispatchQueue;
class ZuBMPublicAccount;

// A change set for one public account's name and portrait address: a setter that changes the
// value records it (an absent value as absent); save() applies the recorded changes to the
// account on the queue "editable_public_queue" (it sends nothing). The portrait address change
// reaches the account's `pic_url`.
class ZuBMEditablePubAccount {
  public:
    using Changes = std::map<std::string, std::optional<std::string>>;

    explicit ZuBMEditablePubAccount(std::shared_ptr<ZuBMPublicAccount> account);

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name);
    const std::optional<std::string>& headUrl() const { return headUrl_; }
    void setHeadUrl(std::optional<std::string> url);

    // A copy of the recorded changes.
    Changes changes() const;
    void save();
    // Does nothing and calls nothing back.
    void saveWithResult(std::function<void(bool)>) {}
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    void record(std::optional<std::string>& field, std::optional<std::string> value,
                const char* key);

    std::shared_ptr<ZuBMPublicAccount> account_;
    std::shared_ptr<DispatchQueue> queue_;
    struct ChangeSet {
        std::mutex mutex;
        Changes changes;
    };
    std::shared_ptr<ChangeSet> changeSet_ = std::make_shared<ChangeSet>();
    std::optional<std::string> name_;
    std::optional<std::string> headUrl_;
};

}  // namespace quenda
