#include "app/capture/SnipUtil.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <QColor>
#include <QPixmap>
#include <QScreen>
#include <atomic>
#include <memory>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/capture/DesktopWindows.h"

// After Qt's headers: Xlib's macros (None, Bool, Status) would clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace quenda::app {
namespace {

// Shared memory that the X server writes a grab of one screen area into. It is kept for the
// next capture of that area, and used again only once no picture made from it is alive.
struct ShmGrabBuffer {
    unsigned long root = 0;
    QRect area;
    int depth = 0;
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    std::atomic<bool> busy{false};
};

std::vector<std::unique_ptr<ShmGrabBuffer>>& shmGrabBuffers() {
    static auto* buffers = new std::vector<std::unique_ptr<ShmGrabBuffer>>;  // lives as long as
                                                                             // the process
    return *buffers;
}

bool gShmGrabFailed = false;
int shmGrabNoteError(Display*, XErrorEvent*) {
    gShmGrabFailed = true;
    return 0;
}

// Runs the X requests of `step` and waits for their answers; false when the server refused one.
template <typename Step>
bool shmGrabChecked(Display* dpy, Step&& step) {
    XSync(dpy, False);
    gShmGrabFailed = false;
    auto* previous = XSetErrorHandler(shmGrabNoteError);
    const bool done = step();
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return done && !gShmGrabFailed;
}

void shmGrabRelease(Display* dpy, ShmGrabBuffer& buffer) {
    if (buffer.image == nullptr)
        return;
    shmGrabChecked(dpy, [&] { return XShmDetach(dpy, &buffer.segment) != 0; });
    buffer.image->data = nullptr;
    XDestroyImage(buffer.image);
    buffer.image = nullptr;
    if (buffer.segment.shmaddr != nullptr)
        shmdt(buffer.segment.shmaddr);
    buffer.segment = {};
}

// A buffer for the area of the root window, made when none is free: pixels of 32 bits in the
// byte order of RGB32 on this machine, or nothing.
ShmGrabBuffer* shmGrabBufferFor(Display* dpy, unsigned long root, const QRect& area) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy, static_cast<Window>(root), &attributes) == 0 ||
        (attributes.depth != 24 && attributes.depth != 32))
        return nullptr;
    auto& buffers = shmGrabBuffers();
    ShmGrabBuffer* spare = nullptr;
    for (const auto& buffer : buffers) {
        if (buffer->busy.load())
            continue;
        if (buffer->root == root && buffer->area == area && buffer->depth == attributes.depth)
            return buffer.get();
        spare = buffer.get();
    }
    // One buffer a screen is the usual; a few more while older pictures are still held.
    constexpr size_t kMostBuffers = 8;
    if (spare == nullptr) {
        if (buffers.size() >= kMostBuffers)
            return nullptr;
        buffers.push_back(std::make_unique<ShmGrabBuffer>());
        spare = buffers.back().get();
    }
    shmGrabRelease(dpy, *spare);
    spare->root = root;
    spare->area = area;
    spare->depth = attributes.depth;
    XImage* image =
        XShmCreateImage(dpy, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                        &spare->segment, unsigned(area.width()), unsigned(area.height()));
    if (image == nullptr)
        return nullptr;
    const int order = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst;
    if (image->bits_per_pixel != 32 || image->byte_order != order || image->red_mask != 0xff0000 ||
        image->green_mask != 0xff00 || image->blue_mask != 0xff) {
        XDestroyImage(image);
        spare->segment = {};
        return nullptr;
    }
    // Readable and writable by this user only; removed once both sides have let go of it.
    spare->segment.shmid = shmget(
        IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
    if (spare->segment.shmid < 0) {
        XDestroyImage(image);
        spare->segment = {};
        return nullptr;
    }
    void* memory = shmat(spare->segment.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(spare->segment.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        spare->segment = {};
        return nullptr;
    }
    spare->segment.shmaddr = image->data = static_cast<char*>(memory);
    spare->segment.readOnly = False;
    const bool attached =
        shmGrabChecked(dpy, [&] { return XShmAttach(dpy, &spare->segment) != 0; });
    shmctl(spare->segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        // A server on another machine cannot reach this memory.
        image->data = nullptr;
        XDestroyImage(image);
        shmdt(memory);
        spare->segment = {};
        return nullptr;
    }
    spare->image = image;
    return spare;
}

// The screen's picture written by the X server into shared memory; null when that cannot be
// done here.
QImage shmGrab(QScreen* screen, unsigned long root) {
    Display* dpy = DesktopWindows::display();
    if (dpy == nullptr || root == 0)
        return {};
    static const bool available = XShmQueryExtension(dpy) != 0;
    if (!available)
        return {};
    // The screen's area of its root window in device pixels, as the toolkit's grab takes it.
    const QRect logical = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    const QRect area(logical.topLeft(),
                     QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
    if (area.isEmpty())
        return {};
    ShmGrabBuffer* buffer = shmGrabBufferFor(dpy, root, area);
    if (buffer == nullptr)
        return {};
    const bool grabbed = shmGrabChecked(dpy, [&] {
        return XShmGetImage(dpy, static_cast<Window>(root), buffer->image, area.x(), area.y(),
                            AllPlanes) != 0;
    });
    if (!grabbed)
        return {};
    buffer->busy = true;
    auto* bits = reinterpret_cast<uchar*>(buffer->image->data);
    QImage image(
        bits, area.width(), area.height(), buffer->image->bytes_per_line, QImage::Format_RGB32,
        [](void* info) { static_cast<ShmGrabBuffer*>(info)->busy = false; }, buffer);
    // The server leaves the unused byte of each pixel as it was; RGB32 has it at 0xff.
    for (int y = 0; y < area.height(); ++y) {
        auto* line =
            reinterpret_cast<uint32_t*>(bits + qsizetype(y) * buffer->image->bytes_per_line);
        int x = 0;
#if defined(__SSE2__)
        const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
        for (; x + 4 <= area.width(); x += 4) {
            auto* four = reinterpret_cast<__m128i*>(line + x);
            _mm_storeu_si128(four, _mm_or_si128(_mm_loadu_si128(four), opaque));
        }
#endif
        for (; x < area.width(); ++x)
            line[x] |= 0xff000000u;
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace

QImage SnipUtil::screenShot(QScreen* screen, unsigned long root) {
    if (screen == nullptr)
        return {};
    QImage shared = shmGrab(screen, root);
    if (!shared.isNull())
        return shared;
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull())
        return {};
    // The pixmap's own pixels, not copied: a screen of depth 24 is grabbed as RGB32 already,
    // which the capture windows draw without blending.
    QImage image = shot.toImage();
    if (image.format() != QImage::Format_RGB32)
        image = std::move(image).convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(shot.devicePixelRatio());
    return image;
}

void SnipUtil::dimPicture(const QImage& picture, QImage& dark) {
    if (picture.format() != QImage::Format_RGB32) {
        dimPicture(picture.convertToFormat(QImage::Format_RGB32), dark);
        return;
    }
    if (dark.size() != picture.size() || dark.format() != QImage::Format_RGB32)
        dark = QImage(picture.size(), QImage::Format_RGB32);
    dark.setDevicePixelRatio(picture.devicePixelRatio());
    // Black of this alpha over an opaque pixel keeps (255 - alpha) / 255 of each channel,
    // rounded as the toolkit's raster fill rounds; the pixel stays opaque.
    const uint keep = 255u - uint(QColor::fromRgbF(0, 0, 0, 0.33).alpha());
    const int width = picture.width();
    uchar* darkBits = dark.bits();
    const qsizetype darkLine = dark.bytesPerLine();
    for (int y = 0; y < picture.height(); ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
        auto* to = reinterpret_cast<uint32_t*>(darkBits + qsizetype(y) * darkLine);
        int x = 0;
#if defined(__SSE2__)
        // Four pixels at a time, each channel widened to 16 bits (c * keep stays below 2^16).
        const __m128i zero = _mm_setzero_si128();
        const __m128i factor = _mm_set1_epi16(short(keep));
        const __m128i half = _mm_set1_epi16(0x80);
        const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
        auto scale = [&](__m128i channels) {
            const __m128i t = _mm_mullo_epi16(channels, factor);
            return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
        };
        for (; x + 4 <= width; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
            const __m128i low = scale(_mm_unpacklo_epi8(p, zero));
            const __m128i high = scale(_mm_unpackhi_epi8(p, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x),
                             _mm_or_si128(_mm_packus_epi16(low, high), opaque));
        }
#endif
        for (; x < width; ++x) {
            const uint32_t p = from[x];
            uint32_t rb = (p & 0xff00ffu) * keep;
            rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
            uint32_t g = ((p >> 8) & 0xffu) * keep;
            g = ((g + (g >> 8) + 0x80u) >> 8) & 0xffu;
            to[x] = 0xff000000u | rb | (g << 8);
        }
    }
}

bool SnipUtil::isPointInRect(QPointF p, const QRectF& r) {
    // A rectangle with a negative size holds no point.
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() &&
           p.y() < r.y() + r.height();
}

double SnipUtil::pointDistance(QPointF a, QPointF b) {
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

QRectF SnipUtil::uniformRect(const QRectF& rect) {
    double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return QRectF(x, y, w, h);
}

QRectF SnipUtil::rectToZero(const QRectF& rect) {
    return QRectF(0, 0, rect.width(), rect.height());
}

QPointF SnipUtil::handlePoint(int index, const QRectF& r) {
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    switch (index) {
        case 0: return {x, y};
        case 1: return {x + w / 2, y};
        case 2: return {x + w, y};
        case 3: return {x, y + h / 2};
        case 4: return {x + w, y + h / 2};
        case 5: return {x, y + h};
        case 6: return {x + w / 2, y + h};
        case 7: return {x + w, y + h};
        default: return {0, 0};
    }
}

bool SnipUtil::sameInWholePixels(const QRectF& a, const QRectF& b) {
    return int(a.x()) == int(b.x()) && int(a.y()) == int(b.y()) &&
           int(a.width()) == int(b.width()) && int(a.height()) == int(b.height());
}

}  // namespace quenda::app
