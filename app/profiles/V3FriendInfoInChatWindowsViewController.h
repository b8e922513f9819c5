#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "app/kernel/SessionListener.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/profiles/ContactCardRows.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace quenda {
class ZuBMPerson;
class ZuBMStaff;
}  // namespace quenda

namespace quenda::app {

class INavigator;
class IProfileService;
class V3PersonInfoView;

// The contact card in the main window's right panel: header (avatar, name, logo, signature),
// the profile rows (nickname, remark of a friend edited in place, account, sex and birthday) and
// a colleague's directory rows in a scrolling, top-down document rebuilt on every change, and
// the open-chat button. Created once by the window and reused for every selection. Main thread.
class V3FriendInfoInChatWindowsViewController : public QObject, public ICharacterCardPane {
  public:
    static constexpr int kLabelX = 58;
    static constexpr int kLabelWidth = 38;
    static constexpr int kValueX = 97;
    static constexpr int kRemarkLimit = 20;

    V3FriendInfoInChatWindowsViewController(std::shared_ptr<IProfileService> profile,
                                            QWidget* parent, std::shared_ptr<INavigator> navigator);
    ~V3FriendInfoInChatWindowsViewController() override;

    // ICharacterCardPane.
    QWidget* view() override;
    void setTeamCharatcer(const ContactListSection& section) override { team_ = section; }
    void setSelectedCharacter(std::shared_ptr<ZuBMBaseCharacter> character) override;
    std::shared_ptr<ZuBMBaseCharacter> selectedCharacter() const override;
    void refreshInfo() override { getUserOrFriendInfo(); }

    void getUserOrFriendInfo();
    void resetLayout();
    void setLayout(CardMode mode, const std::shared_ptr<ZuBMPerson>& person);
    void editRemarkActions();
    void controlTextDidEndEditing();
    void openChatBtnOnClick();

    // What tests read.
    std::shared_ptr<ZuBMStaff> staffInfo() const;
    std::optional<CardMode> laidOutMode() const { return laidOutMode_; }
    QWidget* documentView() const { return document_; }
    QLabel* displayNameInHeadview() const { return displayName_; }
    QLabel* personalComment() const { return personalComment_; }
    QLabel* remarkVal() const { return remarkVal_; }
    QPushButton* remarkEditBut() const { return remarkEditBut_; }
    QLineEdit* remarkTextField() const { return remarkTextField_; }
    QPushButton* openChatBtn() const { return openChatBtn_; }
    // The card of a view made by installProfileWindows (null for another view).
    static V3FriendInfoInChatWindowsViewController* of(QWidget* view);

  private:
    void updateHeaderView(const std::shared_ptr<ZuBMPerson>& person);
    int updatePassportInfoView(QWidget* view, const std::shared_ptr<ZuBMPerson>& person,
                               bool showRemark);
    void updateCompanyInfoView(const std::vector<RowDescriptor>& items, QWidget* view,
                               int firstIndex, int offset);
    void addRow(QWidget* view, const QString& name, const ShownRow& row, int y);
    void addRemarkRow(QWidget* view, const QString& name, const QString& remark, int y);

    std::shared_ptr<IProfileService> profile_;
    std::shared_ptr<INavigator> navigator_;
    SessionListener hubEvents_{this};
    ContactListSection team_;
    std::shared_ptr<ZuBMPerson> selected_;
    std::shared_ptr<ZuBMStaff> staffInfo_;
    std::optional<CardMode> laidOutMode_;
    QColor textInfoKeyColor_ = QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f);

    QPointer<V3PersonInfoView> root_;
    QWidget* headerView_ = nullptr;
    QLabel* userHeaderImage_ = nullptr;
    QLabel* displayName_ = nullptr;
    QLabel* personalComment_ = nullptr;
    QLabel* companyLogo_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* document_ = nullptr;
    QPushButton* openChatBtn_ = nullptr;
    QLabel* remarkVal_ = nullptr;
    QPushButton* remarkEditBut_ = nullptr;
    QLineEdit* remarkTextField_ = nullptr;
};

}  // namespace quenda::app
