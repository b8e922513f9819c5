#pragma once

#include <QPointer>
#include <QString>
#include <QUndoStack>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/leftpanel/EmptySearchPage.h"
#include "app/toolkit/AnimationAdapter.h"
#include "app/toolkit/CustomSearchField.h"
#include "app/toolkit/SwitchViewManager.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class UnbindDeviceViewController;
class UnconnectedViewController;

// What the search container needs of the session and the windows.
struct SearchContainerParts {
    std::function<std::shared_ptr<ZuBMUser>()> currentUser;
    // The disconnected banner (its relogin link); the bind-device banner opens this window.
    std::unique_ptr<UnconnectedViewController> unconnected;
    std::function<void()> showBindDeviceWindow;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat;
    // The search page; an empty page when none is given.
    std::unique_ptr<ISearchPage> searchPage;
};

// The upper part of the main window's left panel: the search field, the bind-device and
// disconnected banners, and the area that shows one of the lists or the search page. A keyword
// shows the search page and searches; an empty field brings back the list shown before. The
// field keeps at most 30 UTF-16 units, and every change is one step of its own undo stack.
class SearchContainerViewController : public QWidget {
  public:
    static constexpr int kMaxKeywordUnits = 30;
    static constexpr int kUnbindDeviceHeight = 27;
    static constexpr unsigned kUnconnectedViewMaxHeight = 34;

    explicit SearchContainerViewController(SearchContainerParts parts, QWidget* parent = nullptr);
    ~SearchContainerViewController() override;

    void addSubview(QWidget* view);
    void switchToView(QWidget* view);
    QWidget* selectedView() const;
    void searchFieldBecomeFirstResponder();
    void setRefreshViewBlock(std::function<void(QWidget*)> block) { refreshViewBlock_ = block; }

    void controlTextDidChange();
    void setSearchFieldText(const QString& text);
    void handleMouseDown();
    void onChatConfirmedToStart(const std::shared_ptr<ZuBMBaseCharacter>& character);
    void showUnbindDeviceView(bool show);
    void showUnconnectedView(bool show, bool animation);
    // Event handlers (any thread; the work runs on the GUI thread while this lives).
    void onStaffInfoRefreshed();
    void onAuth2Finish();
    void onUserCurrentConnectStatusChange(int64_t newStatus);

    CustomSearchField* searchField() const { return searchField_; }
    QWidget* unBindDevice() const { return unBindDevice_; }
    QWidget* unconnectedView() const { return unconnectedView_; }
    QWidget* containerView() const { return containerView_; }
    QWidget* lastView() const { return lastView_; }
    ISearchPage* searchPage() const { return searchPage_.get(); }
    UnconnectedViewController* unconnectedViewController() const { return unconnected_.get(); }
    QUndoStack& undoStack() { return undoStack_; }
    AnimationAdapter& unconnectedAnimation() { return *animation_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void textChanged(bool registerUndo);
    // Puts the text into the field without this controller's change handling; the field itself
    // still follows its text (its clear button goes with the last character).
    void setFieldTextQuietly(const QString& text);
    void evaluateUnbindDevice();

    std::function<std::shared_ptr<ZuBMUser>()> currentUser_;
    std::function<void()> showBindDeviceWindow_;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat_;
    CustomSearchField* searchField_;
    QWidget* unBindDevice_;
    QWidget* unconnectedView_;
    QWidget* containerView_;
    QPointer<QWidget> lastView_;
    QString lastInput_;
    bool settingText_ = false;
    std::unique_ptr<ISearchPage> searchPage_;
    std::unique_ptr<UnbindDeviceViewController> unbind_;
    std::unique_ptr<UnconnectedViewController> unconnected_;
    std::unique_ptr<AnimationAdapter> animation_;
    bool animationShows_ = false;
    SwitchViewManager switchViewManager_;
    QUndoStack undoStack_;
    std::function<void(QWidget*)> refreshViewBlock_;
};

}  // namespace quenda::app
