#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quenda::app {

// The first step of the create-group wizard: name (30), description (100), how others may
// join, and the acceptance of the group terms. Next needs a name and the ticked box.
class CreateGroupInfoViewController : public QWidget {
  public:
    static constexpr int kNameLimit = 30;
    static constexpr int kDescLimit = 100;

    explicit CreateGroupInfoViewController(QWidget* parent = nullptr);

    std::function<void(int code)> completeHandler;

    QString name() const;
    QString desc() const;
    // The join level of the chosen row (3 anyone, 2 after approval, 1 nobody); 0 when none.
    int64_t friendLevel() const;
    void UpdateNextStep();
    void cancel();
    void nextStep();

    // The service's web site (scheme and host) that serves the group terms; a deployment setting.
    static QString webSite();
    static void setWebSite(const QString& site);
    static QUrl groupTermsUrl();

    QLineEdit* txtName() const { return txtName_; }
    QLineEdit* txtDesc() const { return txtDesc_; }
    QButtonGroup* matFriendLevel() const { return matFriendLevel_; }
    QPushButton* btnNextStep() const { return btnNextStep_; }
    QPushButton* btnCancel() const { return btnCancel_; }
    QCheckBox* btnConfirmProtocol() const { return btnConfirmProtocol_; }
    QLabel* linkZuProtocol() const { return linkZuProtocol_; }

  private:
    QLineEdit* txtName_;
    QLineEdit* txtDesc_;
    QButtonGroup* matFriendLevel_;
    QPushButton* btnNextStep_;
    QPushButton* btnCancel_;
    QCheckBox* btnConfirmProtocol_;
    QLabel* linkZuProtocol_;
};

}  // namespace quenda::app
