#pragma once

#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quenda::app {

class ValidateTextField;

// The second step of the create-group wizard: the owner's full name and one proof of identity
// (phone number, e-mail address or identity number). Next needs a name and a valid identity.
class GroupOwnerViewController : public QWidget {
  public:
    static constexpr int kNameLimit = 30;
    enum IdentityKind : int { Phone = 0, Email = 1, IdCard = 2 };

    explicit GroupOwnerViewController(QWidget* parent = nullptr);

    std::function<void(int code)> completeHandler;

    QString realName() const;
    unsigned indexAuthentication() const;
    QString indentity() const;
    // Whether `text` is a valid identity of the kind.
    static bool isValidIdentity(int kind, const QString& text);
    void updateIndentityPlaceholder(int kind);
    void showIndentityErrorTip(bool show);
    void nextStep();
    void lastStep();

    QLineEdit* txtName() const { return txtName_; }
    QComboBox* cmbIdentity() const { return cmbIdentity_; }
    ValidateTextField* txtIdentity() const { return txtIdentity_; }
    QPushButton* btnNextStep() const { return btnNextStep_; }
    QPushButton* btnLastStep() const { return btnLastStep_; }
    QLabel* identityErrorTipTxt() const { return identityErrorTipTxt_; }

  private:
    QLineEdit* txtName_;
    QComboBox* cmbIdentity_;
    ValidateTextField* txtIdentity_;
    QPushButton* btnNextStep_;
    QPushButton* btnLastStep_;
    QLabel* identityErrorTipTxt_;
};

}  // namespace quenda::app
