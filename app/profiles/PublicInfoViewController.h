#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "app/chat/ChatWindowSlots.h"

class QLabel;
class QPushButton;
class QWidget;

namespace quenda {
class ZuBMPublicAccount;
}

namespace quenda::app {

class INavigator;
class IProfileService;

// The service-account card: name, description, verification data with its mark, portrait and
// the button that opens the chat. The panel form (the main window's right panel) shows plain
// texts; the window form (setPopPubInfo) colours them and hides the verification caption with
// the mark. Server texts are plain text. Main thread.
class PublicInfoViewController : public QObject, public ICharacterCardPane {
  public:
    PublicInfoViewController(std::shared_ptr<IProfileService> profile, QWidget* parent,
                             std::shared_ptr<INavigator> navigator);
    ~PublicInfoViewController() override;

    // ICharacterCardPane.
    QWidget* view() override { return view_; }
    void setTeamCharatcer(const ContactListSection& section) override { team_ = section; }
    void setSelectedCharacter(std::shared_ptr<ZuBMBaseCharacter> character) override;
    std::shared_ptr<ZuBMBaseCharacter> selectedCharacter() const override;
    void refreshInfo() override { setPubInfo(); }

    void setPubInfo();
    virtual void setPopPubInfo();
    void goChat();

    QLabel* pubDisplayName() const { return pubDisplayName_; }
    QLabel* functionDesContent() const { return functionDesContent_; }
    QLabel* vertifyInfoLabel() const { return vertifyInfoLabel_; }
    QLabel* vertifyInfoContent() const { return vertifyInfoContent_; }
    QLabel* vlogoImageView() const { return vlogoImageView_; }
    QLabel* headImageView() const { return headImageView_; }
    QPushButton* goChatBtn() const { return goChatBtn_; }

  protected:
    std::shared_ptr<ZuBMPublicAccount> account_;
    std::shared_ptr<IProfileService> profile_;
    std::shared_ptr<INavigator> navigator_;
    QPointer<QWidget> view_;

  private:
    void fillCommon();

    ContactListSection team_;
    QLabel* headImageView_ = nullptr;
    QLabel* pubDisplayName_ = nullptr;
    QLabel* vlogoImageView_ = nullptr;
    QLabel* functionDesLabel_ = nullptr;
    QLabel* functionDesContent_ = nullptr;
    QLabel* vertifyInfoLabel_ = nullptr;
    QLabel* vertifyInfoContent_ = nullptr;
    QPushButton* goChatBtn_ = nullptr;
};

// The window form with the follow button (130 x 30, centred 10 above the bottom), shown only for
// an account the user does not follow; following shows a toast over the main window.
class PublicInfoPopViewController : public PublicInfoViewController {
  public:
    PublicInfoPopViewController(std::shared_ptr<IProfileService> profile, QWidget* parent,
                                std::shared_ptr<INavigator> navigator);
    void setPopPubInfo() override;
    void followPublicAccountActions();
    QPushButton* followPublicAccountBtn() const { return followBtn_; }

  private:
    QPushButton* followBtn_ = nullptr;
};

}  // namespace quenda::app
