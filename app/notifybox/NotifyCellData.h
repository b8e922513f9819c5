#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace quenda::app {

// One entry of the notify box as a converter made it from a stored box message: texts, the
// portrait and the blocks of its actions. `linkText` holds plain text with "zu://" anchors (the
// names inside escaped); every other text is plain. GUI thread only.
class NotifyCellData : public std::enable_shared_from_this<NotifyCellData> {
  public:
    QString uuid;
    QString dateText;
    QImage portrait;  // null: the default avatar
    QString linkText;
    QString bottomText;
    QString button1Text;
    QString button2Text;
    QString rightText;
    QStringList dropdownText;

    // A click on a link of `linkText` (its href); true when handled.
    std::function<bool(const QString& link)> linkBlock;
    std::function<void()> button1Block;
    std::function<void()> button2Block;
    // The chosen entry of `dropdownText` (0 also for the split button's main part).
    std::function<void(int32_t index)> dropdownButtonBlock;
    // Set by the box: 0 redraws this entry, 1 reloads the whole box.
    std::function<void(int64_t kind)> updateCellBlock;

    // "cell_%d_%d_%d_%d_%d": 1 for each of button 1, button 2, the drop-down, the bottom text
    // and the right text that is absent, 0 for each present.
    QString identifier() const;
    // Takes the other's texts, portrait and blocks, keeping its own uuid, choices' titles and
    // update block; nothing for null or itself.
    void updateWithCellData(const NotifyCellData* other);
    // Drops both buttons' blocks, the right and bottom texts and the drop-down's block.
    void reset();
};

using NotifyCellDataPtr = std::shared_ptr<NotifyCellData>;

}  // namespace quenda::app
