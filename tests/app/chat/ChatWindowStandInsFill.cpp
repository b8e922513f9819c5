// Linked into every test program that can make the main chat window through the application's
// install: before the program's QApplication exists, the window's shared slots are given the
// stand-ins, and the families the program's tests install replace them.

#include "app/chat/ChatWindowSlots.h"
#include "tests/app/chat/ChatWindowStandIns.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace {

[[maybe_unused]] const bool kChatWindowStandInsFilled = [] {
    quenda::test::beforeApplication(
        [] { quenda::app::fillWithStandIns(quenda::app::ChatWindowSlots::shared()); });
    return true;
}();

}  // namespace
