#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/contacts/ZuBMDTOUpdate.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class DispatchQueue;
class ZuIMSContactResult;

// One changed person: whether it is new, the changed fields and the details they came from.
struct ZuBMPersonChangeInfo {
    int64_t imid = 0;
    bool isNew = false;
    Dictionary changedDict;
    std::shared_ptr<ZuIMSContactResult> detailFriend;
};

// A search hit: the person, the text that matched and where it matched.
struct ZuBMDTOSmartPerson {
    DTOPersonPtr person;
    std::string condName;
    std::vector<int64_t> locations;
};

// A small object of the record layer owning one private serial queue.
class ZuBMContactModel {
  public:
    ZuBMContactModel();
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace quenda
