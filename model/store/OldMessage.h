#pragma once

#include <any>
#include <cstdint>
#include <string>

#include "model/store/OldMessageFields.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

// One message row of the previous generation's database (one-to-one "message", "groupmessage"
// and the shared fields of "receive_message"), as read for the move into the current store.
class OldMessage : public OldMessageFields {
  public:
    OldMessage() = default;
    // Copies every declared field of another record (not its further values).
    static OldMessage initWithMessage(const OldMessage& other);

    int64_t messageId = 0;

    // The group or topic for chat types 2 and 3, the other person otherwise.
    int64_t getMsgdestationUid() const;

    // Key access by field name. A key that is not a declared field goes to the further values;
    // an empty value removes it there, and does nothing to a declared scalar field.
    std::any valueForKey(const std::string& key) const;
    void setValue(const std::any& value, const std::string& key);
    const Dictionary& furtherValues() const { return furtherValues_; }

  private:
    Dictionary furtherValues_;
};

}  // namespace quenda
