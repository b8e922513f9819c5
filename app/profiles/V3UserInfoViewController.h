#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kernel/SessionListener.h"
#include "app/profiles/ContactCardRows.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QWidget;

namespace quenda {
class ZuBMStaff;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class IProfileService;
class V3PersonInfoView;
class ZuBaseButton;

// The own profile card: the header (portrait, name, company logo, the personal comment edited
// in place), the personal rows (nickname, account, sex with birthday and age) and a staff
// member's company rows; its second tab is the edit form (nickname, sex, age or year, month and
// day). Saving sends one user "set" with only the changed fields and the login token; the user
// object takes the values only after the server's 200, then the card is redrawn. Main thread.
class V3UserInfoViewController : public QObject {
  public:
    static constexpr int kNicknameLimit = 20;
    static constexpr int kCommentLimit = 99;

    V3UserInfoViewController(std::shared_ptr<IProfileService> profile, QWidget* container);
    ~V3UserInfoViewController() override;

    V3PersonInfoView* view() const { return root_; }
    void setUserInfo(std::shared_ptr<ZuBMUser> user) { userInfo_ = std::move(user); }
    const std::shared_ptr<ZuBMUser>& userInfo() const { return userInfo_; }
    std::shared_ptr<ZuBMStaff> staffInfo() const;

    // The staff summary: the label-to-value rows and extra attributes, or nothing.
    struct StaffSummary {
        std::vector<RowDescriptor> rows;  // standard rows first, then the extra attributes
        int lines = 0;
        int height = 0;
    };
    std::optional<StaffSummary> getStaffInfo() const;

    void getUserInfo();
    // Redraws on the main thread; with `keep` the company rows stay as they are.
    void resetLayout(bool keep);
    void updateHeaderView();
    void setLayoutShowTable(bool keep);
    void closeBtnClicked();

    // The edit form.
    void editUserInfoActions();
    void refrashEditableTableViewContens();
    void selectAgeAction();
    void selectYearAction();
    void selectMonthAction();
    void saveUserInfoActions();
    void personalCommentDidEndEditing();
    void setServerUserInfo(std::map<std::string, std::string> parameters);

    // What tests read.
    int currentTab() const;
    QLabel* displayNameInHeadview() const { return displayName_; }
    QLineEdit* personalComment() const { return personalComment_; }
    QLabel* nicknameVal() const { return nicknameVal_; }
    QLabel* passportInfoVal() const { return passportInfoVal_; }
    QLabel* personInfoVal() const { return personInfoVal_; }
    QWidget* companyInfoView() const { return companyInfoView_; }
    QWidget* documentView() const { return document_; }
    QPushButton* editUserInfoBut() const { return editBut_; }
    QPushButton* saveUserInfoBut() const { return saveBut_; }
    QLineEdit* nickNameTextField() const { return nickNameTextField_; }
    QLineEdit* passportTextField() const { return passportTextField_; }
    QComboBox* sexPopUpBut() const { return sexPopUp_; }
    QComboBox* agePopUpBut() const { return agePopUp_; }
    QComboBox* yearPopUpBut() const { return yearPopUp_; }
    QComboBox* monthPopUpBut() const { return monthPopUp_; }
    QComboBox* dayPopUpBut() const { return dayPopUp_; }
    // The number an item of a birthday list stands for (0 for the placeholder).
    static int chosenNumber(const QComboBox* list);

  private:
    void buildViews();
    void buildEditForm(QWidget* form);
    void rebuildDays();
    void layoutRoot();

    std::shared_ptr<IProfileService> profile_;
    SessionListener hubEvents_{this};
    QPointer<QWidget> container_;
    std::shared_ptr<ZuBMUser> userInfo_;
    std::shared_ptr<ZuBMStaff> staffInfo_;

    V3PersonInfoView* root_ = nullptr;
    ZuBaseButton* closeBtn_ = nullptr;
    QWidget* headerView_ = nullptr;
    QLabel* displayName_ = nullptr;
    QLabel* companyLogo_ = nullptr;
    QLineEdit* personalComment_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* document_ = nullptr;
    QWidget* passportInfoView_ = nullptr;
    QLabel* nicknameLabel_ = nullptr;
    QLabel* nicknameVal_ = nullptr;
    QLabel* passportInfoKey_ = nullptr;
    QLabel* passportInfoVal_ = nullptr;
    QLabel* personInfoKey_ = nullptr;
    QLabel* personInfoVal_ = nullptr;
    QWidget* companyInfoView_ = nullptr;
    QPushButton* editBut_ = nullptr;
    QPushButton* saveBut_ = nullptr;
    QLineEdit* nickNameTextField_ = nullptr;
    QLineEdit* passportTextField_ = nullptr;
    QComboBox* sexPopUp_ = nullptr;
    QComboBox* agePopUp_ = nullptr;
    QComboBox* yearPopUp_ = nullptr;
    QComboBox* monthPopUp_ = nullptr;
    QComboBox* dayPopUp_ = nullptr;
};

}  // namespace quenda::app
