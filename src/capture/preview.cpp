/*
 * Passes frames from a capture's thread to the preview's owner through a slot that holds one
 * frame. The capture's callback calls handle, which reads the owner's view size, shrinks the frame
 * if it was given a scaler, replaces the slot's content under the lock and then wakes the owner,
 * who empties the slot with take_buffer or take_frame. The callback and the LivePreview share the
 * Cells, so the slot outlives whichever goes first. RepeatFilter compares frame digests so that a
 * caller can drop repeated pictures before handle sees them.
 */
#include "capture/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/camera.h"
#include "platform/v4l2.h"
#include "util/num.h"

namespace capture::preview {

namespace {

// A float as a debug text shows it: at least one decimal ("800.0", "12.5").
std::string debug_float(double v) {
    // NaN and infinities are answered first, because their text has neither a point nor an
    // exponent and would get \".0\" added. 800 becomes \"800.0\"; a text with an exponent is left
    // as it is.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string debug_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

uint32_t even_at_least_2(int64_t v) {
    if (v < 0) v = 0;
    // 7 becomes 6; 3 becomes 2, and 0, 1 or a negative value is raised to 2.
    v -= v % 2;
    return v < 3 ? 2u : util::sat_int<uint32_t>(v);
}

}  // namespace

std::string describe(const Source& s) {
    // std::visit needs an overload for each alternative, so a new kind of Source does not compile
    // until it has a text here.
    struct V {
        std::string operator()(const Display& d) const { return fmt::format("Display {{ id: {} }}", d.id); }
        std::string operator()(const Area& a) const {
            return fmt::format("Area {{ display: {}, rect: [{}, {}, {}, {}] }}", a.display, debug_float(a.rect[0]),
                               debug_float(a.rect[1]), debug_float(a.rect[2]), debug_float(a.rect[3]));
        }
        std::string operator()(const Window& w) const { return fmt::format("Window {{ id: {} }}", w.id); }
        std::string operator()(const Camera& c) const {
            return fmt::format("Camera {{ id: {} }}", c.id ? "Some(" + debug_text(*c.id) + ")" : std::string("None"));
        }
        std::string operator()(const Device& d) const { return fmt::format("Device {{ id: {} }}", debug_text(d.id)); }
    };
    return std::visit(V{}, s);
}

std::pair<uint32_t, uint32_t> screen_frame_size(double w, double h, double scale, uint32_t max_size) {
    double v = 1;
    if (max_size != 0) {
        const double longer = std::isnan(h) ? w : std::max(w, h);
        // The cap at 1 means sources are only shrunk. 1512 × 982 points at scale 2 with max_size
        // 1280 give v = 1280 / 3024, so the height 831.3 rounds to 831 and then drops to 830.
        v = std::min(double(max_size) / (longer * scale), 1.0);
    }
    return {even_at_least_2(util::sat_round<int64_t>(scale * w * v)), even_at_least_2(util::sat_round<int64_t>(scale * h * v))};
}

std::pair<uint32_t, uint32_t> camera_frame_size(uint32_t w, uint32_t h, uint32_t max_size) {
    // At least 1, so an empty format does not divide by zero.
    const double m = std::max<double>(std::max(w, h), 1);
    const double f = max_size == 0 ? 1.0 : std::min(double(max_size) / m, 1.0);
    // Truncation can differ from the rounding used for screens: 640 × 478 within 160 has f = 0.25,
    // and 119.5 becomes 119, then 118, where rounding would give 120.
    return {even_at_least_2(util::sat_cast<int64_t>(std::trunc(w * f))), even_at_least_2(util::sat_cast<int64_t>(std::trunc(h * f)))};
}

std::pair<uint32_t, uint32_t> view_target(uint32_t w, uint32_t h, uint64_t view_size) {
    const uint32_t tw = uint32_t(view_size >> 32), th = uint32_t(view_size & 0xFFFFFFFFu);
    if (tw < 2 || th < 2 || w == 0 || h == 0) return {w, h};
    const double kw = double(tw) / w, kh = double(th) / h;
    // The tighter direction decides: 1920 × 1080 in a 960 × 600 view has ratios 0.5 and 0.556, so
    // it becomes 960 × 540. Even at k = 1 an odd side loses a pixel, 1001 becoming 1000.
    const double k = std::min(std::isnan(kh) ? kw : std::min(kw, kh), 1.0);
    auto side = [&](uint32_t v) {
        int64_t t = util::sat_round<int64_t>(k * v);
        if (t < 3) t = 2;
        return util::sat_int<uint32_t>(t - t % 2);
    };
    return {side(w), side(h)};
}

struct Scaler::Impl {
    SwsContext* sws = nullptr;
    // The sizes the current context was built for; a swscale context serves only that pair.
    uint32_t src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
    platform::PixelBufferPool pool;
    ~Impl() {
        if (sws) sws_freeContext(sws);
    }
};

Scaler::Scaler() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Scaler::~Scaler() = default;

std::optional<platform::PixelBuffer> Scaler::scale(const platform::PixelBuffer& frame, uint32_t w, uint32_t h) {
    auto& m = *impl_;
    if (!frame || frame.format() != platform::kBGRA) return std::nullopt;
    if (!m.pool || m.pool.width() != w || m.pool.height() != h) {
        auto p = util::make_pool(w, h, platform::kBGRA);
        if (!p) return std::nullopt;
        m.pool = *p;
    }
    // The pool depends on the target size alone, but the context depends on the source size too,
    // so it is checked separately. If making it fails, the null pointer brings another try on the
    // next call, even at the same sizes.
    if (!m.sws || m.src_w != frame.width() || m.src_h != frame.height() || m.dst_w != w || m.dst_h != h) {
        if (m.sws) sws_freeContext(m.sws);
        m.sws = sws_getContext(int(frame.width()), int(frame.height()), AV_PIX_FMT_BGRA, int(w), int(h), AV_PIX_FMT_BGRA,
                               SWS_AREA, nullptr, nullptr, nullptr);
        m.src_w = frame.width();
        m.src_h = frame.height();
        m.dst_w = w;
        m.dst_h = h;
        if (!m.sws) return std::nullopt;
    }
    auto out = m.pool.buffer();
    if (!out) return std::nullopt;
    const uint8_t* src[1] = {frame.data()};
    const int src_stride[1] = {int(frame.stride())};
    uint8_t* dst[1] = {out->data()};
    const int dst_stride[1] = {int(out->stride())};
    sws_scale(m.sws, src, src_stride, 0, int(frame.height()), dst, dst_stride);
    return *out;
}

void handle(Cells& cells, platform::PixelBuffer frame, Scaler* scaler, const Wake& wake) {
    if (!frame || frame.width() < 2 || frame.height() < 2) return;
    // Relaxed order is enough: width and height arrive together in one word, and no other data
    // hangs on it.
    const auto [tw, th] = view_target(frame.width(), frame.height(), cells.view_size.load(std::memory_order_relaxed));
    if (scaler && (tw != frame.width() || th != frame.height())) {
        auto scaled = scaler->scale(frame, tw, th);
        // A frame that cannot be scaled is dropped without a wake, and the slot keeps what it had.
        if (!scaled) return;
        frame = std::move(*scaled);
    }
    {
        // The lock covers only the replacement. Scaling happens before it and the wake after it,
        // so a wake callback may take the frame itself without deadlocking.
        std::lock_guard lock(cells.mu);
        cells.latest = std::move(frame);
    }
    if (wake) wake();
}

uint64_t frame_digest(const platform::PixelBuffer& frame) {
    if (!frame) return 0;
    // Four independent lanes of multiply-xor over 64-bit words keep the
    // multiplier busy: a 3000 × 2000 frame takes about a millisecond.
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
    // Four bytes per pixel, so the frame must be BGRA.
    const std::size_t row_bytes = std::size_t(frame.width()) * 4;
    for (uint32_t y = 0; y < frame.height(); ++y) {
        const uint8_t* row = frame.data() + std::size_t(y) * frame.stride();
        std::size_t i = 0;
        for (; i + 32 <= row_bytes; i += 32) {
            for (int k = 0; k < 4; ++k) {
                uint64_t w;
                std::memcpy(&w, row + i + 8 * k, 8);
                lane[k] = (lane[k] ^ w) * kMul;
            }
        }
        // Takes the bytes left after the 32-byte blocks: a row 10 pixels wide has 40 bytes, one
        // block and 8 bytes here. Mixing in y below ties each row's content to its position.
        uint64_t tail = row_bytes;
        for (; i < row_bytes; ++i) tail = (tail << 8 | row[i]) * kMul;
        lane[0] = (lane[0] ^ tail ^ y) * kMul;
    }
    uint64_t h = uint64_t(frame.width()) << 32 | frame.height();
    // Multiplication carries bits only upwards, so the shift brings each lane's high bits down
    // before the next multiply.
    for (uint64_t l : lane) h = (h ^ (l >> 29) ^ l) * kMul;
    return h ^ (h >> 32);
}

bool RepeatFilter::is_new(const platform::PixelBuffer& frame, uint64_t view_size) {
    const uint64_t digest = frame_digest(frame);
    if (view_size != view_) {
        view_ = view_size;
        // A new view size needs the picture scaled again, so even an unchanged frame has to count
        // as new.
        seen_.clear();
    }
    // A repeat does not move its digest to the back, so digests leave in order of first arrival:
    // after eight further new pictures, the first one counts as new again.
    if (std::find(seen_.begin(), seen_.end(), digest) != seen_.end()) return false;
    seen_.push_back(digest);
    if (seen_.size() > kRemembered) seen_.erase(seen_.begin());
    return true;
}

LivePreview::LivePreview(std::shared_ptr<Cells> cells, std::unique_ptr<Running> running)
    : cells_(std::move(cells)), running_(std::move(running)) {}
LivePreview::LivePreview(LivePreview&&) noexcept = default;
// Assignment replaces cells_ before running_, so the old capture may still be delivering when this
// object lets go of the old cells; its callback's own share keeps them alive.
LivePreview& LivePreview::operator=(LivePreview&&) noexcept = default;
// Members go in reverse order, so running_ stops the capture before cells_ is released.
LivePreview::~LivePreview() = default;

std::optional<platform::PixelBuffer> LivePreview::take_buffer() {
    std::lock_guard lock(cells_->mu);
    return std::exchange(cells_->latest, std::nullopt);
}

std::optional<RgbaFrame> LivePreview::take_frame() {
    auto b = take_buffer();
    // The slot is already empty by now, so a frame in another format is used up, not left for
    // take_buffer.
    if (!b || !*b || b->width() == 0 || b->height() == 0 || b->format() != platform::kBGRA) return std::nullopt;
    RgbaFrame f;
    f.width = b->width();
    f.height = b->height();
    f.pixels.resize(std::size_t(f.width) * f.height * 4);
    for (uint32_t y = 0; y < f.height; ++y) {
        const uint8_t* src = b->data() + std::size_t(y) * b->stride();
        uint8_t* dst = f.pixels.data() + std::size_t(y) * f.width * 4;
        for (uint32_t x = 0; x < f.width; ++x, src += 4, dst += 4) {
            // BGRA to RGBA: blue and red change places, and the source's fourth byte is ignored.
            // Source rows advance by stride, output rows by exactly width × 4.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    return f;
}

float LivePreview::take_level() { return level::take(cells_->level); }

float LivePreview::peek_level() const { return level::peek(cells_->level); }

bool LivePreview::has_sound() const { return cells_->sound; }

const std::optional<std::string>& LivePreview::sound_error() const { return cells_->sound_error; }

void LivePreview::set_view_size(uint32_t width, uint32_t height) {
    // One atomic store, so the capture's thread cannot pair a new width with an old height.
    cells_->view_size.store(uint64_t(width) << 32 | height, std::memory_order_relaxed);
}

namespace {

struct CameraRunning final : LivePreview::Running {
    std::unique_ptr<platform::camera::Capture> capture;
};

}  // namespace

util::Result<LivePreview> LivePreview::start_camera(const camera::FoundCamera& cam, uint32_t max_size, Wake wake) {
    const std::string& name = cam.info.name;
    platform::camera::Request req;
    req.node = cam.info.node;
    req.name = name;
    req.mode = platform::camera::mode_720p(cam.info);
    req.fit = [max_size](uint32_t w, uint32_t h) { return camera_frame_size(w, h, max_size); };
    // Made before the capture starts, because the callback needs the slot as soon as frames
    // arrive.
    auto cells = std::make_shared<Cells>();
    // Camera frames are never scaled here: the capture delivers them at the fitted size.
    auto on_frame = [cells, wake = std::move(wake)](platform::PixelBuffer&& b, double) {
        handle(*cells, std::move(b), nullptr, wake);
    };
    auto c = platform::camera::Capture::start(platform::v4l2::io(), req, std::move(on_frame), {});
    if (!c) {
        using platform::camera::Step;
        switch (c.error().step) {
            case Step::Open: return util::failf("{}: {}", name, c.error().detail);
            case Step::Format: return util::failf("cannot use {}", name);
            case Step::Buffers: return util::failf("cannot preview {}", name);
            case Step::StreamOn: return util::failf("{} failed to start", name);
        }
    }
    auto running = std::make_unique<CameraRunning>();
    running->capture = std::move(*c);
    return LivePreview(std::move(cells), std::move(running));
}

util::Result<LivePreview> LivePreview::start(const Source& source, uint32_t max_size, uint32_t fps, bool audio, Wake wake) {
    // Cameras leave here because start_screen takes whatever is neither a window nor an area to be
    // a display. The fps and audio arguments have no effect on them.
    if (const auto* c = std::get_if<Camera>(&source)) {
        auto found = TRY(camera::find_camera(c->id));
        return start_camera(found, max_size, std::move(wake));
    }
    if (const auto* d = std::get_if<Device>(&source)) {
        TRY(camera::find_ios(d->id));
        return util::fail("the phone or tablet is no longer connected");
    }
    return start_screen(source, max_size, fps, audio, std::move(wake));
}

}  // namespace capture::preview
