// Linked into every test program that makes chat pages: the stored-picture scheme is
// registered before the program's QApplication exists, as the application's main does.

#include "app/chatpage/StoredPictureScheme.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace {

[[maybe_unused]] const bool kChatPageTestSchemesRegistered = [] {
    quenda::test::beforeApplication(&quenda::app::registerStoredPictureScheme);
    return true;
}();

}  // namespace
