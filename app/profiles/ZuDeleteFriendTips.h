#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

#include "platform/foundation/Error.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace quenda {
class ZUIMSSecurityResult;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

class INavigator;
class IProfileService;
class ISignInSheets;

// The confirmation sheet for deleting a friend: the portrait, the question naming the friend and
// a box to block the person as well. OK ends the sheet at once (code 1) and runs, in the
// background: a verification of type 3 (the code sheet when the server wants the user to read
// one), the delete, and after a delete answered 200 the block; every failure ends in one alert
// over the main window. Cancel ends it with 0 and sends nothing. The person is held weakly: a
// person gone meanwhile stops the chain. Main thread; the answers arrive on any thread.
class ZuDeleteFriendTips : public QDialog {
  public:
    static constexpr int kNameLimit = 9;

    ZuDeleteFriendTips(std::shared_ptr<ZuBMPerson> person, std::shared_ptr<IProfileService> profile,
                       std::shared_ptr<ISignInSheets> sheets, std::shared_ptr<INavigator> navigator,
                       QWidget* parent = nullptr);
    ~ZuDeleteFriendTips() override;

    // The friend's name in the question: cut to 9 characters and "…".
    static QString shownName(const QString& displayName);

    void okDelete();
    void cancelDelete();
    void reject() override { cancelDelete(); }
    void deletePersonwithVcode(std::shared_ptr<const ZUIMSSecurityResult> security, bool opBlock);

    QLabel* headview() const { return headview_; }
    QLabel* tips() const { return tips_; }
    QCheckBox* checkBlockPerson() const { return checkBlockPerson_; }
    QPushButton* btnOk() const { return btnOk_; }
    QPushButton* btnCancel() const { return btnCancel_; }

  private:
    // The state the answers carry on after the sheet has ended.
    struct Chain;
    static void onVerified(const std::shared_ptr<Chain>& chain,
                           std::shared_ptr<ZUIMSSecurityResult> result, const ErrorPtr& error);
    static void deleteWith(const std::shared_ptr<Chain>& chain,
                           std::shared_ptr<const ZUIMSSecurityResult> security);

    std::weak_ptr<ZuBMPerson> person_;
    std::shared_ptr<IProfileService> profile_;
    std::shared_ptr<ISignInSheets> sheets_;
    std::shared_ptr<INavigator> navigator_;
    QLabel* headview_ = nullptr;
    QLabel* tips_ = nullptr;
    QCheckBox* checkBlockPerson_ = nullptr;
    QPushButton* btnOk_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};

}  // namespace quenda::app
