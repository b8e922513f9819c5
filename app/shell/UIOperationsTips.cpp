// The ways of telling the user something: error sheets, the title-and-text alert,
// the toast over the main window and the two tips of the custom-emoticon picker.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <nlohmann/json.hpp>

#include "app/kernel/AppWindows.h"
#include "app/kernel/CustomEmoticons.h"
#include "app/shell/ShellKeyText.h"
#include "app/shell/UIOperations.h"
#include "app/toolkit/ArrowPopover.h"
#include "model/session/IZuBMEmoticons.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The application font at a size given in layout points, which are pixels here (the sizes of
// the toasts and tips are laid out in the same points).
QFont systemFont(int size) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    return font;
}

// Which toast is the newest: a toast's timer closes the toast only while no newer one came.
std::atomic<uint64_t> toastGeneration{0};

// An empty view of the given size that only gives a popover its content size.
QWidget* contentOfSize(int width, int height) {
    auto* view = new QWidget();
    view->resize(width, height);
    return view;
}

void orderFront(ArrowPopover& popover) {
    QWidget* window = popover.popoverWindow();
    window->setWindowOpacity(1.0);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

void UIOperations::showErrorTipSheetModalForChatWindow(const QString& text) {
    showErrorTipSheetModalForWindow(text, mainChatWindow());
}

void UIOperations::showErrorTipSheetModalForWindow(const QString& text, QWidget* window,
                                                   std::function<void(int)> handler) {
    ui::Alert::beginSheet({tr("global_Tip"), tr("global_OK"), {}, {}, text}, window,
                          [handler = std::move(handler)](int answer) {
                              if (handler)
                                  handler(answer);
                          });
}

void UIOperations::showCommonForAlertSomeTips(const QString& title, const QString& text) {
    onMain([title, text](UIOperations& m) {
        QMessageBox* box =
            ui::Alert::create({title, tr("global_OK"), {}, {}, text}, m.mainChatWindow());
        box->setWindowModality(Qt::ApplicationModal);
        ui::execModal(*box);
        box->deleteLater();
    });
}

void UIOperations::ShowMainWindowToast(const QString& text) {
    onMain([text](UIOperations& m) {
        if (m.mainWindowTipToast && m.mainWindowTipToast->isVisible())
            m.mainWindowTipToast->forceClosePopover();

        const QFont font = systemFont(14);
        const int width = QFontMetrics(font).horizontalAdvance(text) + 36;
        auto toast = ArrowPopover::initWithContentView(contentOfSize(width, 50));
        m.mainWindowTipToast = toast;
        toast->setLevel(3);
        toast->setMovable(false);
        toast->setResizable(false);
        toast->setDrawsArrow(false);
        toast->setPosition(ArrowPopoverWindowFrame::AboveCentre);
        toast->setFont(font);
        toast->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.7f));
        toast->setCornerRadius(6);
        toast->setValueOfString(text);
        // The toast lives by its own timer; handing the focus back to the main window below
        // must not close it.
        toast->closesWhenPopoverResignsKey = false;

        QWidget* window = toast->popoverWindow();
        const QRect main = m.windows_->mainWindowFrame();
        window->move(main.x() + (main.width() - window->width()) / 2,
                     main.y() + (main.height() - window->height()) / 2);
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setWindowOpacity(1.0);
        window->show();
        window->raise();

        const uint64_t generation = ++toastGeneration;
        std::weak_ptr<UIOperations> weak = m.weak_from_this();
        QTimer::singleShot(kToastMs, qApp, [weak, generation] {
            auto self = weak.lock();
            if (!self || generation != toastGeneration.load())
                return;
            if (self->mainWindowTipToast)
                self->mainWindowTipToast->closePopover();
        });
        if (QWidget* chat = m.mainChatWindow())
            chat->activateWindow();
    });
}

void UIOperations::addFailTipPopover(const QString& text) {
    auto tip = ArrowPopover::initWithContentView(contentOfSize(272, 30));
    tipFailPopover = tip;
    tip->setPosition(ArrowPopoverWindowFrame::AboveCentre);
    tip->setDrawsArrow(false);
    tip->setDrawRoundCornerBesideArrow(true);
    tip->setDistance(10);
    tip->setArrowWidth(10);
    tip->setArrowHeight(4);
    tip->setFont(systemFont(14));
    tip->setCornerRadius(8);
    tip->setValueOfString(text);
}

void UIOperations::showFailTipAddEmotion(QWidget* view) {
    if (!tipFailPopover)
        return;
    // The view's frame (in its parent) taken as window coordinates, on the screen; its bottom
    // left is the reference, with the offsets counted rightwards and upwards.
    QRect frame;
    if (view != nullptr && view->window() != nullptr) {
        frame = view->geometry();
        frame.moveTopLeft(view->window()->mapToGlobal(frame.topLeft()));
    }
    QWidget* window = tipFailPopover->popoverWindow();
    window->move(frame.x() + 280, frame.y() + frame.height() - 358);
    orderFront(*tipFailPopover);
    tipFailPopover->startCloseTimer();
}

void UIOperations::addTipPopover() {
    auto tip = ArrowPopover::initWithContentView(contentOfSize(34, 14));
    tipPopover = tip;
    tip->setPosition(ArrowPopoverWindowFrame::AboveCentre);
    tip->setDrawsArrow(true);
    tip->setDrawRoundCornerBesideArrow(true);
    tip->setArrowWidth(10);
    tip->setArrowHeight(4);
    tip->setFont(systemFont(10));
    tip->setDistance(10);
    tip->setBackgroundColor(QColor(0x98, 0xB8, 0xDF, qRound(0.8 * 255)));
    tip->setCornerRadius(4);
    tip->setValueOfString(ui::localized(QStringLiteral("uiManager_EmotionSaved")));
}

void UIOperations::showTipAddEmotion(QWidget* view, float reHeight, float reWidth) {
    if (!tipPopover)
        return;
    // The view's bounds on the screen; the tip's bottom left goes reWidth left of and reHeight
    // below the view's bottom left.
    QRect bounds;
    if (view != nullptr && view->window() != nullptr)
        bounds = QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    QWidget* window = tipPopover->popoverWindow();
    const double left = bounds.x() - static_cast<double>(reWidth);
    const double bottom = bounds.y() + bounds.height() + static_cast<double>(reHeight);
    window->move(qRound(left), qRound(bottom) - window->height());
    orderFront(*tipPopover);
    tipPopover->startCloseTimer();
}

std::optional<nlohmann::json> UIOperations::handleAddEmotionFile(const std::string& path) {
    auto emoticons = CustomEmoticons::current();
    if (!emoticons)
        return std::nullopt;
    // The store takes out an earlier entry of the same picture before it appends it again.
    auto entry = emoticons->addToCustonEmotions(path, [](const std::string& md5) {
        const auto& page = CustomEmoticons::page();
        if (!md5.empty() && page.removed)
            page.removed(md5);
    });
    if (!entry || !entry->is_object())
        return std::nullopt;
    const auto& page = CustomEmoticons::page();
    if (page.added)
        page.added(*entry);
    return entry;
}

}  // namespace quenda::app
