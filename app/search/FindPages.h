#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;

namespace quenda {
class ZuBMGroup;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

// What the person and group tabs of the add window share: a search field of at most 30 UTF-16
// units, a 50-high result area under a separator line, an error line, and the three blocks
// through which a page reports to the add window.
class FindPageBase : public QWidget {
  public:
    static constexpr int kMaxTextUnits = 30;
    static constexpr int kResultHeight = 50;
    static constexpr int kOfflineStatus = 5;

    // The text changed: (isNextBtn before the change, the page's tab index, the text).
    std::function<void(bool, int64_t, const QString&)> searchOperationRefreshBlock;
    // Grow (or shrink) the window by this many points.
    std::function<void(int32_t)> setWindowFrameBlock;
    // isNextBtn, hasPersonalInfo, hasGroupInfo, hasPubInfo.
    std::function<void(bool, bool, bool, bool)> refreshVarValueBlock;

    bool isNextBtn = true;
    bool hasPersonalInfo = false;
    bool hasGroupInfo = false;
    bool hasPubInfo = false;

    QLineEdit* searchBar() const { return searchBar_; }
    QFrame* line() const { return line_; }
    QLabel* infoField() const { return infoField_; }
    QLabel* errorMsg() const { return errorMsg_; }
    int64_t tabIndex() const { return tabIndex_; }

    void controlTextDidChange();
    void showErrorMsg(const QString& message, int32_t change);
    void resizeWindowWithAnimation(int32_t change);
    // The user's status (any thread): 5 shows the offline text, any other an empty error line.
    void onStatusChangeEvent(int64_t status);
    void reportFlags();

  protected:
    FindPageBase(int64_t tabIndex, const QString& placeholderKey, QWidget* parent);
    virtual void showInfo(const QString& text, int32_t change);
    virtual void hideInfo(int32_t change);
    QWidget* resultArea() const { return resultArea_; }

  private:
    int64_t tabIndex_;
    QLineEdit* searchBar_;
    QWidget* resultArea_;
    QFrame* line_;
    QLabel* infoField_;
    QLabel* errorMsg_;
};

// The person tab: finds a person by account name or e-mail and shows name, sex and age and
// portrait, or why the person cannot be added.
class FindPersonViewController : public FindPageBase {
  public:
    explicit FindPersonViewController(std::function<int64_t()> currentUserId,
                                      QWidget* parent = nullptr);
    QLineEdit* personalSearchBar() const { return searchBar(); }
    QLabel* ageLabel() const { return ageLabel_; }
    QLabel* headIcon() const { return headIcon_; }

    void refreshAddPerson(const std::shared_ptr<ZuBMPerson>& person);
    void showPersonInfo(const QString& text, int32_t change) { showInfo(text, change); }
    void hidePersonInfo(int32_t change) { hideInfo(change); }
    // The name line: the nick name and the account as the string table joins them, or the
    // account alone for a blank nick name.
    static QString nameLine(const ZuBMPerson& person);

  protected:
    void showInfo(const QString& text, int32_t change) override;
    void hideInfo(int32_t change) override;

  private:
    std::function<int64_t()> currentUserId_;
    QLabel* ageLabel_;
    QLabel* headIcon_;
};

// The group tab: finds a group by its number and shows its name and number.
class FindGroupViewController : public FindPageBase {
  public:
    explicit FindGroupViewController(QWidget* parent = nullptr);
    QLineEdit* groupSearchBar() const { return searchBar(); }
    void refreshAddGroup(const std::shared_ptr<ZuBMGroup>& group);
    // "name ( number )".
    static QString groupLine(const ZuBMGroup& group);
};

}  // namespace quenda::app
