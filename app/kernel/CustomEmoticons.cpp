#include "app/kernel/CustomEmoticons.h"

#include "app/kernel/SessionServices.h"
#include "model/session/IZuBMEmoticons.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app::CustomEmoticons {
namespace {

std::function<std::shared_ptr<IZuBMEmoticons>()>& source() {
    static std::function<std::shared_ptr<IZuBMEmoticons>()> held;
    return held;
}

PageHooks& hooks() {
    static PageHooks held;
    return held;
}

}  // namespace

std::shared_ptr<IZuBMEmoticons> current() {
    if (source())
        return source()();
    auto server = CoreAccess::current().server;
    auto util =
        server ? std::dynamic_pointer_cast<ZuBMUtilConsoleService>(server->util()) : nullptr;
    return util ? util->emontionManager() : nullptr;
}

int32_t storeEntries() {
    auto emoticons = current();
    return emoticons ? emoticons->emtionsCount() + 1 : 0;
}

void setSource(std::function<std::shared_ptr<IZuBMEmoticons>()> replacement) {
    source() = std::move(replacement);
}

void setPage(PageHooks replacement) {
    hooks() = std::move(replacement);
}

const PageHooks& page() {
    return hooks();
}

}  // namespace quenda::app::CustomEmoticons
