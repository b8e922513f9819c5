#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace quenda::app {

class INavigator;

// Keeping a picture as a custom emoticon: the limits, the checks and their tips, and the copy
// handed to the user's emoticon store.
namespace EmoticonKeeping {

inline constexpr int32_t kMaxCustomEmotions = 179;
inline constexpr uint64_t kMaxGifBytes = 1048576;
inline constexpr uint64_t kMaxPictureBytes = 4194304;
enum class EmotionCheck { Ok, TooMany, GifTooBig, PictureTooBig, Unreadable };
EmotionCheck checkEmotion(int32_t count, uint64_t size, bool isGif, bool readable);
// The tip of a refusal (empty for Ok).
QString emotionTip(EmotionCheck check);

// What keeping an emoticon needs of the session.
struct EmotionSink {
    std::function<int32_t()> count;
    // Adds the file to the custom emoticons; true when it was kept.
    std::function<bool(const std::string& path)> add;
    std::function<void(const QString& tip)> showFailure;
    std::function<void()> showSaved;
};

// The local file of a picture's source address (a "file:" URL, or a path); none otherwise.
std::optional<QString> localPicturePath(const QString& source);

// Checks the picture file (none: unreadable), converts a picture that is no GIF to a PNG copy
// off the GUI thread, and hands the file to the sink on the GUI thread. `guard` ends the work
// when it goes.
void keepFile(const std::optional<QString>& path, EmotionSink sink, QWidget* guard);
// The same for a local file's source address (localPicturePath).
void keepLocalPicture(const QString& source, EmotionSink sink, QWidget* guard);

// The sink over the navigator's custom emoticons and its tips at `view` (none: nothing is
// added).
EmotionSink navigatorEmotionSink(QWidget* view, std::shared_ptr<INavigator> navigator);

}  // namespace EmoticonKeeping
}  // namespace quenda::app
