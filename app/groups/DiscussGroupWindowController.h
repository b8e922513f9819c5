#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/groups/V2SelectContactViewController.h"
#include "app/groups/v2SelectedContactViewController.h"

class QDialog;
class QLabel;
class QPushButton;

namespace quenda {
class ZUIMSSecurityResult;
class ZuBMBaseCharacter;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

class ITopicsService;

// What the discussion-group window calls outside itself: the discussion groups' service and
// the UI manager's chat, verification-code sheet and error sheets.
struct DiscussGroupWindowParts {
    ContactPickerSources sources;
    std::shared_ptr<ITopicsService> topics;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat;
    // Opens the picture-code sheet on `host`; `done` gets a confirmed code. Answers the sheet.
    std::function<QDialog*(const QString& title, const QString& key, QWidget* host, bool invalid,
                           std::function<void(const QString&)> done)>
        showVerifyCodeWindow;
    std::function<void(const QString& text, QWidget* window)> showErrorTipSheetModalForWindow;
    std::function<void(const QString& text)> showErrorTipSheetModalForChatWindow;
};

// The window that creates a discussion group from chosen people (create mode, no topic) or adds
// people to one (extend mode): the two panes of the contact picker, at most 100 entries (the
// count turns red at the maximum), OK from 2 entries on. A creation asks the server for a
// security verification (type 15) first and, when it wants a code, the verification sheet; the
// name is made of the chosen people's display names. Server refusals show their message.
// Main thread only.
class DiscussGroupWindowController : public QWidget,
                                     public V2SelectContactDelegate,
                                     public v2SelectedContactViewControllerDelegate {
  public:
    static constexpr int64_t kMaxSelectedContacts = 100;
    static constexpr int kNameLimit = 30;
    static constexpr uint32_t kVerifyType = 15;

    DiscussGroupWindowController(DiscussGroupWindowParts parts, std::shared_ptr<ZuBMTopic> topic,
                                 MemberEntries selected);
    ~DiscussGroupWindowController() override;

    // Told when the window closes (the UI manager forgets it).
    std::function<void(DiscussGroupWindowController*)> onClose;

    void showWindow();
    void btnOnOkClick();
    void btnOnCancelClick();
    void closeWindow();

    // The name a creation sends for display names in pane order.
    static QString topicNameFor(const std::vector<QString>& names);

    // V2SelectContactDelegate, v2SelectedContactViewControllerDelegate.
    void SelectContact(const std::shared_ptr<ZuBMPerson>& person, int64_t status) override;
    std::optional<bool> isMaxLimit() override;
    void DeleteContact(const std::shared_ptr<ZuBMPerson>& person) override;

    int64_t maxSelectedContactsCount = kMaxSelectedContacts;
    V2SelectContactViewController* picker() const { return m_v2SelectConactsView_; }
    v2SelectedContactViewController* chosen() const { return m_v2SelectedContactsView_; }
    QPushButton* btnOk() const { return btnOk_; }
    QPushButton* btnCancel() const { return btnCancel_; }
    QLabel* selectedTip() const { return selectedTip_; }
    const std::shared_ptr<ZuBMTopic>& topicCur() const { return topicCur_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void UpdateControlStatus();
    void updateSelectedCount(int64_t count);
    void createTopic(bool invalidCode);
    void createTopicByVerifyCode(const std::shared_ptr<ZUIMSSecurityResult>& result);
    void processCreateTopicException(int64_t code, int64_t topicId);
    void processTopicException(int64_t code, int64_t topicId);
    void addTopicMembers();

    DiscussGroupWindowParts parts_;
    std::shared_ptr<ZuBMTopic> topicCur_;
    MemberEntries arSelectedContact_;
    V2SelectContactViewController* m_v2SelectConactsView_;
    v2SelectedContactViewController* m_v2SelectedContactsView_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
    QLabel* selectedTip_;
    bool closing_ = false;
};

}  // namespace quenda::app
