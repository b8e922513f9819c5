#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>

namespace quenda::app {

// The one table of failure texts by (tag, code) that several windows share: the tag names the
// operation area, the code is the failure reported for it. The texts are looked up once, when
// the table is first used; afterwards it is only read, from any thread.
class ErrorInfo {
  public:
    static constexpr uint64_t kCloudFileTag = 10000000;
    static constexpr uint64_t kFindPersonTag = 10100000;
    static constexpr uint64_t kGroupAddManagerTag = 20010000;
    static constexpr uint64_t kDeleteFriendTag = 20020000;
    static constexpr uint64_t kBlockPersonTag = 20025000;
    static constexpr uint64_t kSetFriendMonickerTag = 20026000;
    static constexpr uint64_t kConvertGroupTag = 20027000;

    static ErrorInfo& sharedInstance();

    static std::optional<QString> errorInfoForTag(uint64_t tag, int64_t code);
    static std::optional<QString> errorInfoForTag(uint64_t tag, int64_t code, int64_t defaultCode);

    // The keys in the order the table is filled (for reading the table, not for lookups).
    static QList<QString> keys();

  private:
    ErrorInfo();
    void setErrorMap();

    QHash<uint64_t, QString> errorDict_;
};

}  // namespace quenda::app
