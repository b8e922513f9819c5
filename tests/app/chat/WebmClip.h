#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quenda::app::test {

// Encodes a short VP8 WebM clip of the test pattern with the system's GStreamer (the same
// plug-ins the player decodes with); false when GStreamer or its VP8 encoder is missing.
// `noisy` draws snow, which hardly compresses (for a large file).
inline bool writeWebmClip(const std::string& path, int frames, int width = 320, int height = 240,
                          bool noisy = false) {
    void* gst = ::dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (gst == nullptr)
        return false;
    using Init = void (*)(int*, char***);
    using Parse = void* (*)(const char*, void**);
    using SetState = int (*)(void*, int);
    using GetBus = void* (*)(void*);
    using Pop = void* (*)(void*, uint64_t, int);
    using Unref = void (*)(void*);
    auto init = reinterpret_cast<Init>(::dlsym(gst, "gst_init"));
    auto parse = reinterpret_cast<Parse>(::dlsym(gst, "gst_parse_launch"));
    auto setState = reinterpret_cast<SetState>(::dlsym(gst, "gst_element_set_state"));
    auto getBus = reinterpret_cast<GetBus>(::dlsym(gst, "gst_element_get_bus"));
    auto pop = reinterpret_cast<Pop>(::dlsym(gst, "gst_bus_timed_pop_filtered"));
    auto unrefObject = reinterpret_cast<Unref>(::dlsym(gst, "gst_object_unref"));
    auto unrefMessage = reinterpret_cast<Unref>(::dlsym(gst, "gst_mini_object_unref"));
    if (!init || !parse || !setState || !getBus || !pop || !unrefObject || !unrefMessage)
        return false;
    init(nullptr, nullptr);
    const std::string description = "videotestsrc " + std::string(noisy ? "pattern=snow " : "") +
                                    "num-buffers=" + std::to_string(frames) +
                                    " ! video/x-raw,width=" + std::to_string(width) +
                                    ",height=" + std::to_string(height) +
                                    ",framerate=25/1 ! vp8enc deadline=1 target-bitrate=8000000 "
                                    "! webmmux ! filesink location=\"" + path + "\"";
    void* pipeline = parse(description.c_str(), nullptr);
    if (pipeline == nullptr)
        return false;
    constexpr int kNull = 1, kPlaying = 4, kEos = 1, kError = 2;
    setState(pipeline, kPlaying);
    void* bus = getBus(pipeline);
    void* message = pop(bus, 20ULL * 1000 * 1000 * 1000, kEos | kError);
    // The message's type is the first field after the mini object header (64 bytes on 64-bit).
    bool ended = false;
    if (message != nullptr) {
        const int type = *reinterpret_cast<int*>(static_cast<char*>(message) + 64);
        ended = type == kEos;
        unrefMessage(message);
    }
    std::error_code error;
    ended = ended && std::filesystem::file_size(path, error) > 1000 && !error;
    unrefObject(bus);
    setState(pipeline, kNull);
    unrefObject(pipeline);
    return ended;
}

}  // namespace quenda::app::test
