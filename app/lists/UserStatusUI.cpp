/*
 * Turns a character's kind, presence and message setting into icon names, unread-badge rules and
 * portrait images. An icon is found in two steps, character to name and name to image: persons go
 * by session, status and platform, while groups, topics and public accounts go by their scheme. A
 * portrait comes from the character's image file when that can be read, else from a default for
 * its type, which for a group is a drawn letter. File images and letter portraits are kept in two
 * static hashes with no lock, so the portrait calls must stay on one thread.
 */
#include "app/lists/UserStatusUI.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QTextBoundaryFinder>

#include "app/lists/ContactListRowView.h"
#include "app/lists/ListImages.h"
#include "app/lists/ListSession.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "platform/ui/ColorHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

// Letter-portrait colours by the last decimal digit of the uid.
constexpr int64_t kLetterColours[10] = {0xF4C327, 0x71D381, 0x389AF2, 0xBD6DE2, 0xF79F57,
                                        0xF96E75, 0x6EC7CC, 0x737EE0, 0xB4D344, 0x9EB6D8};

int lastDigit(int64_t uid) {
    // The remainder takes the sign of the uid, so the second step brings it back into 0 to 9, the
    // range of the colour table: -3 gives -3, then 7.
    return static_cast<int>((uid % 10 + 10) % 10);
}

QString nameOf(const ZuBMBaseCharacter* character) {
    // A null character and one without a name both read as an empty string.
    const auto name = character != nullptr ? character->displayName() : std::nullopt;
    return name ? QString::fromStdString(*name) : QString();
}

// Portraits read from files, by path; bounded so a long session does not keep them all.
QHash<QString, QImage>& fileImages() {
    static QHash<QString, QImage> images;
    return images;
}

// Letter portraits by uid and name: the same character gets the same image object back.
QHash<QString, QImage>& letterImages() {
    static QHash<QString, QImage> images;
    return images;
}

// The bound holds for each cache separately. A full cache is emptied whole before the next insert,
// so no order of use is tracked.
constexpr int kCacheBound = 512;

}  // namespace

std::vector<int32_t> UserStatusUI::getStatusListForMenu() {
    return {1, 2, 3, 4, 5};
}

QString UserStatusUI::getDisplayNameForStatus(int64_t status) {
    switch (status) {
        case 1: return ui::localized(QStringLiteral("userStatusUI_Online"));
        case 2: return ui::localized(QStringLiteral("userStatusUI_Busy"));
        case 3: return ui::localized(QStringLiteral("userStatusUI_Away"));
        case 4: return ui::localized(QStringLiteral("userStatusUI_Invisible"));
        case 5: return ui::localized(QStringLiteral("userStatusUI_Offline"));
        default: return ui::localized(QStringLiteral("searchListRowRefreshLogic_Unknown"));
    }
}

QString UserStatusUI::getImageNameForStatus(int64_t status) {
    switch (status) {
        case 1: return QStringLiteral("status_online_ready");
        case 2: return QStringLiteral("status_online_busy");
        case 3: return QStringLiteral("status_online_leave");
        case 4: return QStringLiteral("status_hide");
        case 5: return QStringLiteral("status_offline");
        default: return QStringLiteral("status_unknown");
    }
}

QString UserStatusUI::getBigImageNameForStatus(int64_t status) {
    // Only the five known statuses have a "_10" image, so 2 gives "status_online_busy_10" and
    // anything else falls back to the plain unknown icon.
    if (status >= 1 && status <= 5) {
        return getImageNameForStatus(status) + QStringLiteral("_10");
    }
    return QStringLiteral("status_unknown");
}

QString UserStatusUI::getImageNameForPlatformType(int64_t platform) {
    if (platform == 1) {
        return QStringLiteral("status_online_ready_web");
    }
    if (platform == 8 || platform == 16) {
        return QStringLiteral("status_online_ready_phone");
    }
    return QStringLiteral("status_online_ready");
}

QString UserStatusUI::getImageNameForPerson(const ZuBMBaseCharacter* character) {
    const auto* person = asPerson(character);
    if (person == nullptr) {
        return {};  // a service account (or anything else) has no presence
    }
    // Without an online session the stored status is not consulted, and every person shows as
    // offline.
    if (!ListSession::current().isUserOnline()) {
        return QStringLiteral("status_offline");
    }
    // Only status 1 varies with the platform; the other statuses look the same on each.
    if (person->statusType() == 1) {
        return getImageNameForPlatformType(person->platform());
    }
    return getImageNameForStatus(person->statusType());
}

QString UserStatusUI::getStatusImageNameForScheme(int64_t scheme) {
    if (scheme == 3) {
        return QStringLiteral("status_blocked");
    }
    // Schemes 2 and 4 share one icon. Any value not tested here, 1 among them, gives an empty name
    // and so no icon.
    if (scheme == 2 || scheme == 4) {
        return QStringLiteral("status_notdisturb");
    }
    return {};
}

QString UserStatusUI::getStatusImageNameForPubScheme(int64_t scheme) {
    // Unlike groups and topics, a public account shows no icon for schemes 2 and 4.
    return scheme == 3 ? QStringLiteral("status_blocked") : QString();
}

QString UserStatusUI::getImageNameForCharacter(const ZuBMBaseCharacter* character) {
    // The block lookup answers empty for persons, so presence has to be asked for separately here.
    if (asPerson(character) != nullptr) {
        return getImageNameForPerson(character);
    }
    return getBlockImageNameForCharacter(character);
}

QString UserStatusUI::getBlockImageNameForCharacter(const ZuBMBaseCharacter* character) {
    if (character == nullptr || asPerson(character) != nullptr) {
        return {};
    }
    if (const auto* group = asGroup(character)) {
        return getStatusImageNameForScheme(group->scheme());
    }
    if (const auto* topic = asTopic(character)) {
        return getStatusImageNameForScheme(topic->scheme());
    }
    if (const auto* pub = asPublicAccount(character)) {
        return getStatusImageNameForPubScheme(pub->scheme());
    }
    return {};
}

QImage UserStatusUI::getImageForCharacter(const ZuBMBaseCharacter* character) {
    const QString name = getImageNameForCharacter(character);
    return name.isEmpty() ? QImage() : ListImages::named(name);
}

QImage UserStatusUI::getBlockImageForCharacter(const ZuBMBaseCharacter* character) {
    const QString name = getBlockImageNameForCharacter(character);
    return name.isEmpty() ? QImage() : ListImages::named(name);
}

bool UserStatusUI::isStatusActive(const ZuBMPerson* person) {
    if (person == nullptr) {
        return false;
    }
    // Tested before the status is read, so this uid counts as active whatever its status says.
    if (person->uid() == kFileAssistantUid) {
        return true;
    }
    const int32_t status = person->statusType();
    // Everything but 0, 5 and 6 is active, which includes 4, the status named invisible.
    return status != 0 && status != 5 && status != 6;
}

int64_t UserStatusUI::getUnreadCount(const ZuBMConversation* conversation) {
    return conversation != nullptr ? conversation->unReadCount() : 0;
}

bool UserStatusUI::isUnreadCountEnabled(const ZuBMBaseCharacter* character) {
    if (character == nullptr) {
        return false;
    }
    if (const auto* group = asGroup(character)) {
        // Scheme 3 turns the badge off for groups only; a topic with scheme 3 keeps its count.
        return group->scheme() != 3;
    }
    return true;
}

bool UserStatusUI::isUnreadCountGreyStyle(const ZuBMBaseCharacter* character) {
    if (const auto* group = asGroup(character)) {
        // Grey is decided apart from whether the badge shows: a group with scheme 3 answers true
        // here although isUnreadCountEnabled answers false for it.
        return group->scheme() != 1;
    }
    if (const auto* topic = asTopic(character)) {
        return topic->scheme() != 1;
    }
    return false;
}

bool UserStatusUI::isStatusBackgroundSquare(const ZuBMBaseCharacter* character) {
    const auto* person = asPerson(character);
    return person != nullptr && person->statusType() == 1 &&
           (person->platform() == 8 || person->platform() == 16);
}

QImage UserStatusUI::getPortraitImage(ZuBMBaseCharacter* character) {
    return getNormalPortraitImage(character);
}

QImage UserStatusUI::getNormalPortraitImage(ZuBMBaseCharacter* character) {
    if (character == nullptr) {
        return {};
    }
    const auto path = character->getPortraitImagePath();
    if (path && !path->empty()) {
        const QString file = QString::fromStdString(*path);
        // The path alone is the key, so a hit never touches the disk, and a changed picture shows
        // only under a new path or once the cache has been emptied.
        auto cached = fileImages().find(file);
        if (cached != fileImages().end()) {
            return *cached;
        }
        // A missing or unreadable file is not remembered: the default below is used and the file
        // is tried again at the next call, so a picture that arrives later is picked up.
        if (QFileInfo::exists(file)) {
            QImage image(file);
            if (!image.isNull()) {
                if (fileImages().size() >= kCacheBound) {
                    // Images already handed out stay valid, since a QImage shares its pixels by
                    // reference count.
                    fileImages().clear();
                }
                fileImages().insert(file, image);
                return image;
            }
        }
    }
    switch (character->type()) {
        case ZuBMCharacterType::Group:
            return getTextPortraitImage(character);
        case ZuBMCharacterType::Topic:
            // A uid of 1234 gives "TopicDefaultPortrait_4".
            return ListImages::named(
                QStringLiteral("TopicDefaultPortrait_%1").arg(lastDigit(character->uid())));
        default:
            return ListImages::named(QStringLiteral("default_user_avatar"));
    }
}

QString UserStatusUI::portraitLetter(const QString& displayName) {
    const QString trimmed = displayName.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    // The finder answers -1 when it has no further boundary; one code unit is then kept.
    return trimmed.left(end > 0 ? end : 1);
}

QImage UserStatusUI::getTextPortraitImage(const ZuBMBaseCharacter* character) {
    // A null character is drawn as uid 0 without a letter, which leaves a plain square in the
    // first colour.
    const int64_t uid = character != nullptr ? character->uid() : 0;
    const QString letter = portraitLetter(nameOf(character));
    // Only the letter enters the key, not the whole name: uid 42 named "Bob" gives "42/B", and a
    // new name starting with the same letter reuses the image.
    const QString key = QString::number(uid) + QLatin1Char('/') + letter;
    auto cached = letterImages().find(key);
    if (cached != letterImages().end()) {
        return *cached;
    }
    QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(ui::ColorHelper::colorFromLong(kLetterColours[lastDigit(uid)]));
    if (!letter.isEmpty()) {
        // The painter lives only in this block, so painting has ended before the image is copied
        // into the cache.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = painter.font();
        font.setPixelSize(40);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The letter is measured with the same font and alignment it is drawn with, then its box
        // is centred in the square: a box 24 wide and 48 high starts at (28, 16).
        const QRectF box =
            QFontMetricsF(font).boundingRect(QRectF(0, 0, 80, 80), Qt::AlignLeft, letter);
        painter.drawText(QRectF((80 - box.width()) / 2, (80 - box.height()) / 2, box.width(),
                                box.height()),
                         Qt::AlignLeft, letter);
    }
    if (letterImages().size() >= kCacheBound) {
        letterImages().clear();
    }
    letterImages().insert(key, image);
    return image;
}

void UserStatusUI::refreshStatusImageView(QLabel* statusImageView, QWidget*, QWidget*,
                                          const ZuBMBaseCharacter* character) {
    if (statusImageView == nullptr) {
        return;
    }
    // For a character that is not a person this name is its message-setting icon.
    setNamedImage(statusImageView, getImageNameForCharacter(character));
}

}  // namespace quenda::app
