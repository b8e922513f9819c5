#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QPushButton;

namespace quenda {
class ZuBMTeam;
}  // namespace quenda

namespace quenda::app {

class IListsService;

// The sheet in which the user picks one of his friend teams (for a new friend, say). The
// friend teams are read from the person manager's cache in the background; until they come,
// or when there are none, the combo box offers the single item "my contacts". OK stores the
// chosen team's id as decimal text in `team` ("0" without a team) and ends with 1; Cancel ends
// with 0 and leaves `team` as it was. Main thread only.
class ZUSysSelectTeamWindowController : public QDialog {
  public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 0;

    explicit ZUSysSelectTeamWindowController(std::shared_ptr<IListsService> persons,
                                             QWidget* parent = nullptr);
    ~ZUSysSelectTeamWindowController() override;

    // Reads the friend teams again (in the background) and then resets the selection.
    void refreshTeamList();
    // Reloads the combo box and selects its first item.
    void initTeamList();

    void okClick();
    void cancelClick();

    // Null until OK was pressed.
    const QString& team() const { return team_; }
    // The teams offered, once read (nothing while they were never read or could not be).
    const std::optional<std::vector<std::shared_ptr<ZuBMTeam>>>& teamList() const {
        return teamList_;
    }
    QComboBox* groupInfo() const { return groupInfo_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    int64_t selectedIndex() const { return m_nIndexTeamList_; }

    // The combo box's answers.
    int numberOfItems() const;
    QString objectValueForItemAtIndex(int index) const;

  private:
    std::shared_ptr<IListsService> persons_;
    std::optional<std::vector<std::shared_ptr<ZuBMTeam>>> teamList_;
    QComboBox* groupInfo_;
    QPushButton* ok_;
    QPushButton* cancel_;
    int64_t m_nIndexTeamList_ = 0;
    QString team_;
};

}  // namespace quenda::app
