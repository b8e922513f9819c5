/*
 * Keeps two process-wide slots, the source of the user's emoticon sets and the picker's page
 * hooks, each created on first use and replaced whole by its setter.
 */
#include "app/kernel/CustomEmoticons.h"

#include "model/session/IZuBMEmoticons.h"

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
    return source() ? source()() : nullptr;
}

int32_t storeEntries() {
    auto emoticons = current();
    // A store with 5 custom emoticons gives 6, and an empty one gives 1.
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
