/*
 * Fills, merges and clears the data of one notify box entry, and derives from it a key naming
 * which optional parts are present.
 */
#include "app/notifybox/NotifyCellData.h"

namespace quenda::app {

QString NotifyCellData::identifier() const {
    // Presence is judged by the blocks, not the button texts: an entry with just button 1 and a
    // right text gives "cell_0_1_1_1_0".
    return QStringLiteral("cell_%1_%2_%3_%4_%5")
        .arg(button1Block ? 0 : 1)
        .arg(button2Block ? 0 : 1)
        .arg(dropdownButtonBlock ? 0 : 1)
        .arg(bottomText.isEmpty() ? 1 : 0)
        .arg(rightText.isEmpty() ? 1 : 0);
}

void NotifyCellData::updateWithCellData(const NotifyCellData* other) {
    if (!other || other == this)
        return;
    dateText = other->dateText;
    portrait = other->portrait;
    linkText = other->linkText;
    linkBlock = other->linkBlock;
    button1Block = other->button1Block;
    button1Text = other->button1Text;
    button2Block = other->button2Block;
    button2Text = other->button2Text;
    rightText = other->rightText;
    bottomText = other->bottomText;
    dropdownButtonBlock = other->dropdownButtonBlock;
}

void NotifyCellData::reset() {
    button1Block = nullptr;
    button2Block = nullptr;
    rightText.clear();
    bottomText.clear();
    dropdownButtonBlock = nullptr;
}

}  // namespace quenda::app
