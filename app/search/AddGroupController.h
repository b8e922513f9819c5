#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/search/AddFinishController.h"
#include "platform/foundation/Result.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quenda {
class ZuBMGroup;
}

namespace quenda::app {

// The join request window: names the group, takes a request note and sends the request; the
// outcome is shown in a result window of its own, and the window closes (or, after a success,
// just closes).
class AddGroupController : public QWidget {
  public:
    struct Services {
        // The group manager's join (background): 0 joined, 1 failed, 2 waiting for approval,
        // 3 too many tries, 4 cannot be joined, 5 gone, 6 already in, 7 full, 8 the user is in
        // the most groups allowed; or the error that stopped the request.
        std::function<Result<int32_t>(int64_t groupId, const std::string& note)> joinGroup;
        // A failure of the request (the standard operation handler).
        std::function<void(const ErrorPtr&)> failed;
        AddFinishController::Session finish;
    };

    AddGroupController(std::shared_ptr<ZuBMGroup> group, Services services,
                       QWidget* parent = nullptr);

    // The result text of a join outcome; empty for 0 and for outcomes outside 0 to 8.
    static QString resultText(int32_t result);
    void addGroup();
    void handleResult(int32_t result);

    const std::shared_ptr<ZuBMGroup>& addedGroup() const { return addedGroup_; }
    QLabel* groupInfo() const { return groupInfo_; }
    QPlainTextEdit* verifyInfo() const { return verifyInfo_; }
    QPushButton* joinButton() const { return joinButton_; }
    AddFinishController* finishView() const { return finishView_.data(); }

  private:
    std::shared_ptr<ZuBMGroup> addedGroup_;
    Services services_;
    QLabel* groupInfo_;
    QPlainTextEdit* verifyInfo_;
    QPushButton* joinButton_;
    QPushButton* cancelButton_;
    QPointer<AddFinishController> finishView_;
};

}  // namespace quenda::app
