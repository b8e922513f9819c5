#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
class QWidget;

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMConversation;
class ZuBMPerson;
}  // namespace quenda

namespace quenda::app {

// How a character's state is drawn: presence names and icons, the message-setting icons of
// groups, discussion groups and service accounts, the unread-badge rules and portraits with
// their defaults. Stateless; main thread only. Icons are answered by name (ListImages draws
// them); an empty name means no icon.
class UserStatusUI {
  public:
    // The file-transfer assistant: always present, named in the service-account colour.
    static constexpr int64_t kFileAssistantUid = 2248282820LL;

    static std::vector<int32_t> getStatusListForMenu();
    static QString getDisplayNameForStatus(int64_t status);
    static QString getImageNameForStatus(int64_t status);
    static QString getBigImageNameForStatus(int64_t status);
    static QString getImageNameForPlatformType(int64_t platform);
    // Empty for a service account and for anything that is not a person.
    static QString getImageNameForPerson(const ZuBMBaseCharacter* character);
    static QString getImageNameForCharacter(const ZuBMBaseCharacter* character);
    static QString getBlockImageNameForCharacter(const ZuBMBaseCharacter* character);
    static QString getStatusImageNameForScheme(int64_t scheme);
    static QString getStatusImageNameForPubScheme(int64_t scheme);
    static QImage getImageForCharacter(const ZuBMBaseCharacter* character);
    static QImage getBlockImageForCharacter(const ZuBMBaseCharacter* character);

    static bool isStatusActive(const ZuBMPerson* person);
    static int64_t getUnreadCount(const ZuBMConversation* conversation);
    static bool isUnreadCountEnabled(const ZuBMBaseCharacter* character);
    static bool isUnreadCountGreyStyle(const ZuBMBaseCharacter* character);
    static bool isStatusBackgroundSquare(const ZuBMBaseCharacter* character);

    static QImage getPortraitImage(ZuBMBaseCharacter* character);
    static QImage getNormalPortraitImage(ZuBMBaseCharacter* character);
    // 80 by 80, in the colour of the uid's last digit, with the name's first character.
    static QImage getTextPortraitImage(const ZuBMBaseCharacter* character);
    // The name's first character as drawn on a letter portrait (a whole character, never half
    // of a surrogate pair); empty for a blank name.
    static QString portraitLetter(const QString& displayName);

    // Shows the presence icon in the view, or hides it without one.
    static void refreshStatusImageView(QLabel* statusImageView, QWidget* statusBackgroundView,
                                       QWidget* statusBackgroundSquareView,
                                       const ZuBMBaseCharacter* character);
};

}  // namespace quenda::app
