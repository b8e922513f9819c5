#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/kernel/SessionListener.h"
#include "app/profiles/ContactCardRows.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace quenda {
class ZuBMPerson;
class ZuBMStaff;
}  // namespace quenda

namespace quenda::app {

class INavigator;
class IProfileService;
class V3PersonInfoView;
class ZuBaseButton;

// The contact card of the card window: header (name, logo, signature), the profile rows with the
// remark of a friend (edited in place), the directory rows of a colleague, and the start-chat and
// add buttons. Laid out by relation in three modes (colleague, friend, other). Frames are given
// in the platform's bottom-up coordinates and placed through Screens::flipped. Main thread.
class V3FriendInfoViewController : public QObject {
  public:
    static constexpr int kRemarkLimit = 20;

    V3FriendInfoViewController(std::shared_ptr<IProfileService> profile, QWidget* container,
                               std::shared_ptr<INavigator> navigator);
    ~V3FriendInfoViewController() override;

    V3PersonInfoView* view() const { return root_; }
    void setPersonInfo(std::shared_ptr<ZuBMPerson> person) { personInfo_ = std::move(person); }
    const std::shared_ptr<ZuBMPerson>& personInfo() const { return personInfo_; }
    std::shared_ptr<ZuBMStaff> staffInfo() const;

    void getUserOrFriendInfo();
    void getUserOrFriendInfoAsync();
    // Rebuilds the whole card: at once on the main thread, queued to it from any other.
    void resetLayout();
    void setLayout(CardMode mode);
    // The card inside the window (bottom-up); empty for an unknown mode.
    QRect adjustFullViewRectByRelationType(uint32_t mode);
    void startChatActions();
    void AddFriendActions();
    void editRemarkActions();
    // The end of a remark edit (Return, Tab, focus elsewhere).
    void controlTextDidEndEditing();
    void closeBtnClicked();
    void clickSuperView();

    // What tests read: the mode laid out last, the rows' frames (bottom-up, in their block).
    std::optional<CardMode> laidOutMode() const { return laidOutMode_; }
    int scrollerWidth() const;
    QWidget* headerView() const { return headerView_; }
    QLabel* displayNameInHeadview() const { return displayName_; }
    QLabel* personalComment() const { return personalComment_; }
    QLabel* companyLogo() const { return companyLogo_; }
    QScrollArea* scrollContainerView() const { return scroll_; }
    QWidget* documentView() const { return document_; }
    QWidget* passportInfoView() const { return passportInfoView_; }
    QWidget* companyInfoView() const { return companyInfoView_; }
    QLabel* remarkVal() const { return remarkVal_; }
    QPushButton* remarkEditBut() const { return remarkEditBut_; }
    QLineEdit* remarkTextField() const { return remarkTextField_; }
    QLabel* nicknameVal() const { return nicknameVal_; }
    QLabel* passportInfoVal() const { return passportInfoVal_; }
    QLabel* personInfoVal() const { return personInfoVal_; }
    QPushButton* startChatBut() const { return startChatBut_; }
    QPushButton* addFriendBut() const { return addFriendBut_; }
    ZuBaseButton* closeBtn() const { return closeBtn_; }
    // A widget's frame in its parent, bottom-up.
    static QRect frameOf(const QWidget* widget);

  private:
    void buildViews();
    QRect updateHeaderView(const QRect& card);
    QRect autoLayoutScrollContainerView(const QRect& card, CardMode mode);
    void updatePassportInfoView(const QRect& block, bool showRemark);
    void updateCompanyInfoView(const std::vector<RowDescriptor>& items, const QRect& block);
    void updateTailButtons(const QRect& card);
    void onPersonChanged(int64_t uid);
    static void place(QWidget* widget, const QRect& upFrame);

    std::shared_ptr<IProfileService> profile_;
    std::shared_ptr<INavigator> navigator_;
    SessionListener hubEvents_{this};
    QPointer<QWidget> container_;
    std::shared_ptr<ZuBMPerson> personInfo_;
    std::shared_ptr<ZuBMStaff> staffInfo_;
    std::optional<CardMode> laidOutMode_;

    V3PersonInfoView* root_ = nullptr;
    ZuBaseButton* closeBtn_ = nullptr;
    QWidget* headerView_ = nullptr;
    QLabel* displayName_ = nullptr;
    QLabel* personalComment_ = nullptr;
    QLabel* companyLogo_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* document_ = nullptr;
    QWidget* passportInfoView_ = nullptr;
    QLabel* nicknameLabel_ = nullptr;
    QLabel* nicknameVal_ = nullptr;
    QLabel* remarkKey_ = nullptr;
    QLabel* remarkVal_ = nullptr;
    QPushButton* remarkEditBut_ = nullptr;
    QLineEdit* remarkTextField_ = nullptr;
    QLabel* passportInfoKey_ = nullptr;
    QLabel* passportInfoVal_ = nullptr;
    QLabel* personInfoKey_ = nullptr;
    QLabel* personInfoVal_ = nullptr;
    QWidget* companyInfoView_ = nullptr;
    QPushButton* startChatBut_ = nullptr;
    QPushButton* addFriendBut_ = nullptr;
};

}  // namespace quenda::app
