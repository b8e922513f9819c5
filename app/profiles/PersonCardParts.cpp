/*
 * Builds the widgets and the frameless window that the person cards have in common, and places
 * that window on screen. The widget makers parent what they build to the widget passed in, while
 * the window has no parent and so belongs to the caller. Size it before centring, as the placement
 * reads its current width and height.
 */
#include "app/profiles/PersonCardParts.h"

#include <QFont>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>

#include "app/kernel/Navigator.h"
#include "app/profiles/ContactCardRows.h"
#include "app/profiles/ProfileImages.h"
#include "app/toolkit/Buttons.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

QLabel* makeCardHeaderName(QWidget* header) {
    auto* name = new QLabel(header);
    name->setObjectName(QStringLiteral("displayNameInHeadview"));
    // Plain text, so that markup characters in a name are shown as typed.
    name->setTextFormat(Qt::PlainText);
    QFont font;
    font.setPixelSize(16);
    font.setBold(true);
    name->setFont(font);
    setTextColor(name, Qt::white);
    return name;
}

QLabel* makeCardCompanyLogo(QWidget* header) {
    auto* logo = new QLabel(header);
    logo->setPixmap(QPixmap::fromImage(profileImage(QStringLiteral("korvalogo"))));
    // The picture stretches to whatever size the label is given.
    logo->setScaledContents(true);
    logo->hide();
    return logo;
}

QFont cardCommentFont() {
    QFont font;
    font.setPixelSize(14);
    return font;
}

ZuBaseButton* makeCardCloseButton(QWidget* root) {
    auto* close = new ZuBaseButton(root);
    close->setObjectName(QStringLiteral("closeBtn"));
    const QPixmap normal = QPixmap::fromImage(profileImage(QStringLiteral("button_red_close_btn")));
    close->setIcon(normal);
    close->setNormalImage(normal);
    close->setHoverImage(
        QPixmap::fromImage(profileImage(QStringLiteral("button_red_close_btn_over"))));
    close->setIconSize(QSize(12, 12));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    return close;
}

QWidget* makePersonCardWindow(const QString& objectName, const QString& titleKey, QSize size) {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setObjectName(objectName);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setWindowTitle(ui::localized(titleKey));
    window->resize(size);
    return window;
}

void centreOnMainWindowScreen(QWidget* window, const INavigator* navigator) {
    // On a screen at (1440, 0) of 1920 x 1080, a 400 x 600 window goes to x = 1440 + 960 - 200 =
    // 2200, y = 540 - 300 = 240.
    const QRect screen = navigator ? navigator->mainWindowScreenFrame() : QRect();
    window->move(screen.x() + screen.width() / 2 - window->width() / 2,
                 screen.y() + screen.height() / 2 - window->height() / 2);
}

}  // namespace quenda::app
