#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/services/ProfileService.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quenda {
class ZuBMPerson;
class ZuBMTeam;
}  // namespace quenda

namespace quenda::app {

// The sheet in which the user sends a friend request to a person the add window found: the
// person line, the friend group and the request note. Send asks the server for a verification
// (type 2) and then sends the request, both in the background; the sheet ends with a result
// code the add window turns into its finish message. Codes 3 (the server answered 410 or 411)
// and unknown ones keep the sheet open, so the user may send again or cancel. Main thread only.
class AddPersonController : public QDialog {
  public:
    enum ResultCode : int {
        kAdded = 0,
        kFailed = 1,
        kWaitsForConfirmation = 2,
        kTryAgain = 3,
        kRefusesRequests = 4,
        kNoSuchAccount = 5,
        kAlreadyFriend = 6,
        kCancelled = 9,
    };

    AddPersonController(std::shared_ptr<ZuBMPerson> person,
                        std::shared_ptr<IProfileService> profile, QWidget* parent = nullptr);
    ~AddPersonController() override;

    // "nickname( account )", or the account alone for a person without a nickname.
    static QString personLine(const ZuBMPerson& person);

    void refreshTeamList();
    void initTeamList();
    // The combo box's items: as many as the friend groups, at least one.
    int numberOfItemsInComboBox() const;
    QString comboBoxObjectValueForItemAtIndex(int index) const;
    void comboBoxSelectionDidChange(int index);
    void comboBoxWillDismiss();

    // Send: not online ends the sheet with 1; else the verification, then the request.
    void addPerson();
    void addPersonWithVerifyCode(const IProfileService::Verification& verification);
    // Ends the sheet for 0, 1, 2, 4, 5 and 6; any other code leaves it open.
    void processAddStatus(int32_t status);
    // Cancel (also Escape and the window's close button): ends the sheet with 9.
    void cancel();
    void reject() override { cancel(); }

    const std::shared_ptr<ZuBMPerson>& addedUser() const { return addedUser_; }
    const std::vector<std::shared_ptr<ZuBMTeam>>& teamList() const { return teamList_; }
    int64_t rememberedTeamIndex() const { return m_nIndexTeamList_; }
    QLabel* userInfo() const { return userInfo_; }
    QComboBox* groupInfo() const { return groupInfo_; }
    QLineEdit* verifyInfo() const { return verifyInfo_; }
    QPushButton* sendBtn() const { return sendBtn_; }
    QPushButton* cancelBtn() const { return cancelBtn_; }

  private:
    class TeamComboBox;
    void windowDidLoad();

    std::shared_ptr<ZuBMPerson> addedUser_;
    std::shared_ptr<IProfileService> profile_;
    std::vector<std::shared_ptr<ZuBMTeam>> teamList_;
    int64_t m_nIndexTeamList_ = 0;
    QLabel* userInfo_ = nullptr;
    QComboBox* groupInfo_ = nullptr;
    QLineEdit* verifyInfo_ = nullptr;
    QPushButton* sendBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
};

}  // namespace quenda::app
