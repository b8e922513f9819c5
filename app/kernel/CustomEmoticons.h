#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quenda {
class IZuBMEmoticons;
}

namespace quenda::app::CustomEmoticons {

// The emoticon sets of the signed-in user, as the source handed in gives them; null without one.
std::shared_ptr<IZuBMEmoticons> current();
// The entries of the user's custom store with its add entry, as the adding limit counts them:
// the store counts its custom emoticons only, so one more (0 without a store).
int32_t storeEntries();
// Where the sets come from: the application hands the signed-in user's at start-up (with the
// emoticon picker, installComposeExtras), a test an emoticon manager over a folder of its own;
// an empty function leaves none.
void setSource(std::function<std::shared_ptr<IZuBMEmoticons>()> source);

// The emoticon picker's page as the UI manager tells it about added and removed emoticons;
// set by the picker when it is made (main thread), empty before.
struct PageHooks {
    std::function<void(const nlohmann::json& entry)> added;
    std::function<void(const std::string& md5)> removed;
};
void setPage(PageHooks hooks);
const PageHooks& page();

}  // namespace quenda::app::CustomEmoticons
