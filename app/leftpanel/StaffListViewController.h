#pragma once

#include <QLabel>
#include <functional>
#include <memory>

#include "app/leftpanel/ContactSectionsViewController.h"
#include "app/toolkit/SwitchViewManager.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMTeam;
}  // namespace quenda

namespace quenda::app {

class TeamUIContext;

// The organisation's staff list: the service-account section, then one section per department
// of the staff directory in the staff manager's order, each with its staff sorted by presence,
// relation and name. It rebuilds only while on screen and once the directory has loaded.
class StaffListViewController : public TeamSectionsViewController {
  public:
    StaffListViewController(LeftPanelServices services, ContactMenuActions menuActions,
                            std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat,
                            QWidget* parent = nullptr);

    std::function<void(const SectionPtr&, const TableItem&)> staffSelectionChangedBlock;

    void refreshTeamList();
    void refreshPublicTeam(bool reload);
    void refreshStaffTeam(int64_t departmentId);
    void refreshStaffTeam(const std::shared_ptr<ZuBMTeam>& team, bool reload);

    void onPubListLoaded();
    void onPubChanged();
    void onStaffListLoaded();
    void onPersonChanged(const PersonChanged& change);

  private:
    std::shared_ptr<TeamUIContext> publicAccountTeamContext() const;
    std::shared_ptr<TeamUIContext> newTeamUIContext(const std::shared_ptr<ZuBMTeam>& team) const;
};

// The thin bar over the contacts panel that switches between the friend list and the staff
// list; its title names the list in front.
class StaffHeaderViewController : public QWidget {
  public:
    explicit StaffHeaderViewController(QWidget* parent = nullptr);

    void setSwitchView(QWidget* view);
    std::function<QString(QWidget* shown)> switchTitleBlock;
    void showMode(bool show);
    void switchMode();
    void switchToView(QWidget* view);
    QWidget* currentView() const;
    QLabel* modeTitle() const { return modeTitle_; }
    QLabel* switchText() const { return switchText_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void retitle();

    QLabel* modeTitle_;
    QLabel* switchImage_;
    QLabel* switchText_;
    std::unique_ptr<SwitchViewManager> contentSwitchViewManager_;
};

}  // namespace quenda::app
