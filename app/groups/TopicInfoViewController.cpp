/*
 * Lays out the pane of one discussion group and turns edits of its name field into rename calls.
 * setTopic fills the widgets at once from the topic and looks up the creator's name separately, as
 * only the owner's uid is at hand. Each text change passes the length cut, and the end of editing
 * either hands the name to updateTopicName or restores the current one. Code that sets the topic's
 * own name blocks the field's signals, so that it does not count as typing.
 */
#include "app/groups/TopicInfoViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/lists/UserStatusUI.h"
#include "app/services/ListsService.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// Keeps a surrogate pair whole. With limit 30, if the unit at index 29 is the first half of an
// emoji, the text is cut to 29 units, as half a pair is not a valid character.
QString cutTo(QString text, int limit) {
    if (text.size() <= limit)
        return text;
    int cut = limit;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    text.truncate(cut);
    return text;
}

}  // namespace

TopicInfoViewController::TopicInfoViewController(Parts parts, QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      imgPortrait_(new QLabel),
      txtTopicName_(new QLineEdit),
      txtCreator_(new QLabel),
      startChat_(new QPushButton(uiText("topicInfoViewController_StartChat"))) {
    setObjectName(QStringLiteral("topicInfoPane"));
    // A plain child widget does not paint its own background by default; without this the white
    // Window color set below would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 60, 40, 40);
    column->setSpacing(14);
    imgPortrait_->setFixedSize(80, 80);
    imgPortrait_->setScaledContents(true);
    column->addWidget(imgPortrait_, 0, Qt::AlignHCenter);
    txtTopicName_->setAlignment(Qt::AlignCenter);
    txtTopicName_->setFrame(false);
    QFont big = txtTopicName_->font();
    big.setPixelSize(18);
    txtTopicName_->setFont(big);
    txtTopicName_->setMinimumWidth(260);
    txtTopicName_->setToolTip(uiText("topicInfoViewController_EditName"));
    column->addWidget(txtTopicName_, 0, Qt::AlignHCenter);
    // The creator's name is text that people choose, so any markup in it is shown literally
    // instead of being rendered.
    txtCreator_->setTextFormat(Qt::PlainText);
    txtCreator_->setMinimumWidth(260);
    txtCreator_->setAlignment(Qt::AlignCenter);
    txtCreator_->setStyleSheet(QStringLiteral("color: rgb(136, 136, 136);"));
    column->addWidget(txtCreator_, 0, Qt::AlignHCenter);
    startChat_->setMinimumWidth(120);
    column->addWidget(startChat_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(txtTopicName_, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(txtTopicName_, &QLineEdit::editingFinished, this,
            [this] { controlTextDidEndEditing(); });
    connect(startChat_, &QPushButton::clicked, this, [this] { onStartChatBtnClick(); });
}

TopicInfoViewController::~TopicInfoViewController() = default;

void TopicInfoViewController::setTopic(std::shared_ptr<ZuBMTopic> topic) {
    // Held weakly: the pane does not keep the topic alive, and later actions do nothing once it is
    // gone. A null topic is stored too, which turns off the chat button and the rename, but the
    // widgets keep what they show.
    topic_ = topic;
    if (!topic)
        return;
    imgPortrait_->setPixmap(QPixmap::fromImage(UserStatusUI::getPortraitImage(topic.get())));
    {
        // With textChanged blocked the length cut does not run, so a stored name longer than the
        // limit is shown whole until the user edits it.
        const QSignalBlocker quiet(txtTopicName_);
        txtTopicName_->setText(QString::fromStdString(topic->displayName().value_or(std::string())));
    }
    auto persons = parts_.lists;
    if (!persons)
        return;
    const int64_t owner = topic->owner();
    // The pane may be destroyed before the lookup answers, so the callback checks this pointer
    // before it touches the label.
    QPointer<TopicInfoViewController> self(this);
    runGroupOperation(
        this, [persons, owner] { return persons->getPersonById(UserId(owner)); },
        [self](const std::shared_ptr<ZuBMPerson>& found) {
            const auto name = found ? found->displayName() : std::nullopt;
            if (self && name && !name->empty())
                self->txtCreator_->setText(
                    uiText("topicInfoViewController_Creator").arg(QString::fromStdString(*name)));
        },
        GroupFailure([](const ErrorPtr&) {}));
}

void TopicInfoViewController::onStartChatBtnClick() {
    if (auto topic = topic_.lock(); topic && parts_.startChat)
        parts_.startChat(topic);
}

// setText emits textChanged and so enters this method a second time; the size check ends that, as
// the text then fits the limit.
void TopicInfoViewController::vertifyContentLength() {
    const QString text = txtTopicName_->text();
    if (text.size() > kNameLimit)
        txtTopicName_->setText(cutTo(text, kNameLimit));
}

void TopicInfoViewController::controlTextDidChange() {
    vertifyContentLength();
}

void TopicInfoViewController::controlTextDidEndEditing() {
    auto topic = topic_.lock();
    if (!topic)
        return;
    // Trimming serves only the test for a blank name; the name is passed on as typed, with any
    // outer spaces.
    const QString name = txtTopicName_->text();
    if (name.trimmed().isEmpty()) {
        // An empty name is not sent; the field shows the name the discussion group has.
        const QSignalBlocker quiet(txtTopicName_);
        txtTopicName_->setText(QString::fromStdString(topic->displayName().value_or(std::string())));
        return;
    }
    if (parts_.updateTopicName)
        parts_.updateTopicName(name, topic);
}

// Labels let mouse presses through to their parent, so a click on the portrait or the creator line
// arrives here too. Clearing the focus makes the field emit editingFinished, which runs
// controlTextDidEndEditing.
void TopicInfoViewController::mousePressEvent(QMouseEvent* event) {
    // A click anywhere on the pane ends the editing, which commits the name.
    if (QWidget* focused = window()->focusWidget(); focused == txtTopicName_)
        txtTopicName_->clearFocus();
    QWidget::mousePressEvent(event);
}

}  // namespace quenda::app
