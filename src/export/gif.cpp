/*
 * Encodes pictures into an animated GIF, storing just the area that changed since the picture
 * before. push compares on the calling thread, numbers the result and queues it; worker threads
 * reduce the pieces to palettes in any order, and the caller's thread puts them back in order and
 * writes them through File. One frame is held back as pending, since its delay is known only when
 * the next change arrives. finish drains the queues and writes that last frame, while abandon,
 * also reached by destroying an unfinished Encoder, stops the workers and deletes the file. The
 * ordering and timing state has no lock, so one thread at a time must drive an Encoder.
 */
#include "export/gif.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "export/neuquant.h"
#include "hw/hw.h"
#include "util/num.h"

namespace export_::gif {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- diff

std::optional<Delta> Differ::diff(std::span<const uint8_t> rgba) {
    const std::size_t w = width_, h = height_;
    // A buffer too short for the picture is treated like an unchanged picture.
    if (rgba.size() < w * h * 4 || w == 0 || h == 0) return std::nullopt;
    // The first picture is sent whole and becomes the reference for the next ones.
    if (reference_.empty()) {
        reference_.assign(rgba.begin(), rgba.begin() + std::ptrdiff_t(w * h * 4));
        Delta d;
        d.rgba = reference_;
        d.width = uint16_t(w);
        d.height = uint16_t(h);
        return d;
    }
    // Rounded up, so the strips at the right and bottom edges form smaller tiles of their own.
    const std::size_t tw = (w + kTile - 1) / kTile, th = (h + kTile - 1) / kTile;
    std::vector<uint8_t> changed(tw * th, 0);
    // The minimums start past the grid and the maximums at 0, so the first changed tile sets all
    // four.
    std::size_t min_c = tw, max_c = 0, min_r = th, max_r = 0;
    bool any = false;
    auto differs = [](const uint8_t* a, const uint8_t* b) {
        // A channel may move by 2 without counting: 100 to 102 is unchanged, 103 is a change.
        // Alpha is not compared.
        return std::abs(int(a[0]) - int(b[0])) > 2 || std::abs(int(a[1]) - int(b[1])) > 2 ||
               std::abs(int(a[2]) - int(b[2])) > 2;
    };
    for (std::size_t tr = 0; tr < th; ++tr) {
        for (std::size_t tc = 0; tc < tw; ++tc) {
            const std::size_t x0 = tc * kTile, x1 = std::min(x0 + kTile, w);
            const std::size_t y0 = tr * kTile, y1 = std::min(y0 + kTile, h);
            bool hit = false;
            for (std::size_t y = y0; y < y1 && !hit; ++y) {
                const std::size_t row = y * w * 4;
                // Whole rows that are byte-identical need no per-pixel test.
                if (std::memcmp(&rgba[row + x0 * 4], &reference_[row + x0 * 4], (x1 - x0) * 4) == 0) continue;
                for (std::size_t x = x0; x < x1; ++x)
                    if (differs(&rgba[row + x * 4], &reference_[row + x * 4])) {
                        hit = true;
                        break;
                    }
            }
            if (!hit) continue;
            changed[tr * tw + tc] = 1;
            any = true;
            min_c = std::min(min_c, tc), max_c = std::max(max_c, tc);
            min_r = std::min(min_r, tr), max_r = std::max(max_r, tr);
        }
    }
    // The reference stays as it was, so a slow fade is still measured against what was last sent.
    // Going 100, 101, 102, 103, it shows up at 103 instead of slipping under the tolerance for
    // good.
    if (!any) return std::nullopt;
    const std::size_t left = kTile * min_c, top = kTile * min_r;
    const std::size_t right = std::min(kTile * (max_c + 1), w), bottom = std::min(kTile * (max_r + 1), h);
    Delta d;
    d.left = uint16_t(left);
    d.top = uint16_t(top);
    d.width = uint16_t(right - left);
    d.height = uint16_t(bottom - top);
    // Alpha starts at 0, so unchanged tiles inside the box stay transparent and let the earlier
    // picture show through.
    d.rgba.assign(std::size_t(d.width) * d.height * 4, 0);
    for (std::size_t tr = min_r; tr <= max_r; ++tr)
        for (std::size_t tc = min_c; tc <= max_c; ++tc) {
            if (!changed[tr * tw + tc]) continue;
            const std::size_t x0 = tc * kTile, x1 = std::min(x0 + kTile, w);
            const std::size_t y0 = tr * kTile, y1 = std::min(y0 + kTile, h);
            for (std::size_t y = y0; y < y1; ++y) {
                const uint8_t* src = &rgba[(y * w + x0) * 4];
                uint8_t* ref = &reference_[(y * w + x0) * 4];
                uint8_t* dst = &d.rgba[((y - top) * d.width + (x0 - left)) * 4];
                for (std::size_t x = x0; x < x1; ++x, src += 4, ref += 4, dst += 4) {
                    // The reference takes in changed tiles only, and in full, including pixels
                    // within the tolerance, so it keeps matching what has been sent.
                    dst[0] = ref[0] = src[0];
                    dst[1] = ref[1] = src[1];
                    dst[2] = ref[2] = src[2];
                    dst[3] = 255;
                }
            }
        }
    return d;
}

// ---------------------------------------------------------------- quantize

Frame quantize(const Delta& delta, int sample_factor) {
    Frame f;
    f.left = delta.left;
    f.top = delta.top;
    f.width = delta.width;
    f.height = delta.height;
    const std::size_t n = std::size_t(delta.width) * delta.height;
    // Everything starts transparent, so the loops below can simply skip pixels with alpha 0.
    f.indices.assign(n, kTransparent);
    if (delta.rgba.size() < n * 4) return f;

    // Exact table while the opaque pixels use at most 255 colours.
    std::unordered_map<uint32_t, uint8_t> exact;
    exact.reserve(512);
    bool fits = true;
    for (std::size_t i = 0; i < n && fits; ++i) {
        const uint8_t* p = &delta.rgba[i * 4];
        if (p[3] == 0) continue;
        const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (exact.contains(key)) continue;
        // A palette has 256 entries and one is kept for transparency. A 256th colour ends the
        // exact attempt.
        if (exact.size() == 255) {
            fits = false;
            break;
        }
        // The size before the insert is the next free index, so colours are numbered in order of
        // first appearance.
        const auto idx = uint8_t(exact.size());
        exact.emplace(key, idx);
        f.table[std::size_t(idx) * 3 + 0] = p[0];
        f.table[std::size_t(idx) * 3 + 1] = p[1];
        f.table[std::size_t(idx) * 3 + 2] = p[2];
    }
    if (fits) {
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t* p = &delta.rgba[i * 4];
            if (p[3] == 0) continue;
            f.indices[i] = exact.at(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
        return f;
    }

    // Clears the colours left behind by the attempt that did not fit.
    f.table.fill(0);
    std::vector<uint8_t> opaque;
    // Transparent pixels are stored as zeros and would pull palette entries towards black, so the
    // palette is built from opaque ones alone.
    opaque.reserve(n * 4);
    for (std::size_t i = 0; i < n; ++i)
        if (delta.rgba[i * 4 + 3] != 0) opaque.insert(opaque.end(), &delta.rgba[i * 4], &delta.rgba[i * 4 + 4]);
    neuquant::NeuQuant nq(opaque, 255, sample_factor);
    const auto& pal = nq.palette();
    for (std::size_t i = 0; i < pal.size() && i < 255; ++i)
        for (std::size_t c = 0; c < 3; ++c) f.table[i * 3 + c] = pal[i][c];
    // Screens repeat colours a lot: remember the answer per colour.
    std::unordered_map<uint32_t, uint8_t> seen;
    seen.reserve(4096);
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t* p = &delta.rgba[i * 4];
        if (p[3] == 0) continue;
        const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        auto it = seen.find(key);
        if (it == seen.end()) it = seen.emplace(key, uint8_t(nq.index_of(p[0], p[1], p[2]))).first;
        f.indices[i] = it->second;
    }
    return f;
}

// NeuQuant learns from roughly one pixel in this many, so 4 gives a finer palette at the cost of
// more time than 10.
int sample_factor(project::model::Quality quality) { return quality == project::model::Quality::Studio ? 4 : 10; }

unsigned worker_count() {
    if (hw::light()) return 2;
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) return 3;
    // Leaves one processor for the thread that compares and writes, but never goes below two
    // workers: 8 processors give 7, and 1 or 2 give 2.
    return unsigned(std::max<long>(n - 1, 2));
}

// ---------------------------------------------------------------- file

namespace {

// The GIF file: giflib writes through our 8 KiB buffer into a descriptor
// opened without following a link at the path.
class File {
public:
    static util::Result<std::unique_ptr<File>> create(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return util::fail(util::os_error(errno).context(fmt::format("creating {}", path.string())));
        // The File owns the descriptor before giflib is opened, so the early return below still
        // closes it. giflib keeps this pointer for output, which is why the object lives on the
        // heap and does not move.
        auto f = std::unique_ptr<File>(new File(fd));
        int err = 0;
        f->gif_ = EGifOpen(f.get(), &File::output, &err);
        if (!f->gif_) return util::fail(util::Error(gif_text(err)).context(fmt::format("creating {}", path.string())));
        // Delays, transparency and looping are GIF89a extensions, and the version has to be set
        // before the header is written.
        EGifSetGifVersion(f->gif_, true);
        return f;
    }
    ~File() { close(); }

    static std::string gif_text(int code) {
        const char* s = GifErrorString(code);
        return s ? fmt::format("GIF: {}", s) : fmt::format("GIF error {}", code);
    }
    util::Status check(int rc) {
        // A write error counts even when giflib reports success, and is named first because it
        // carries the system's reason.
        if (rc == GIF_OK && io_error_ == 0) return {};
        if (io_error_ != 0) return util::fail(util::os_error(io_error_).context("writing the GIF"));
        return util::fail(gif_text(gif_ ? gif_->Error : 0));
    }

    util::Status header(uint32_t w, uint32_t h, bool loop) {
        // No global palette is written, so each frame brings its own.
        TRY(check(EGifPutScreenDesc(gif_, int(w), int(h), 8, 0, nullptr)));
        if (loop) {
            static const unsigned char app[] = "NETSCAPE2.0";
            static const unsigned char repeat[3] = {1, 0, 0};  // sub-block 1, loop count 0 = forever
            TRY(check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE)));
            TRY(check(EGifPutExtensionBlock(gif_, 11, app)));
            TRY(check(EGifPutExtensionBlock(gif_, 3, repeat)));
            TRY(check(EGifPutExtensionTrailer(gif_)));
        }
        return {};
    }

    util::Status put(const Frame& f) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = f.disposal;
        gcb.UserInputFlag = false;
        gcb.DelayTime = f.delay;
        gcb.TransparentColor = f.transparent;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        // This block applies to the image that follows it, so it must come right before the image
        // descriptor.
        TRY(check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, int(len), ext)));
        GifColorType colors[256];
        for (int i = 0; i < 256; ++i)
            colors[i] = GifColorType{f.table[std::size_t(i) * 3], f.table[std::size_t(i) * 3 + 1],
                                     f.table[std::size_t(i) * 3 + 2]};
        ColorMapObject* map = GifMakeMapObject(256, colors);
        if (!map) return util::fail("GIF: out of memory");
        const int rc = EGifPutImageDesc(gif_, f.left, f.top, f.width, f.height, false, map);
        // giflib has made its own copy of the map by now. Freeing it before looking at rc avoids a
        // leak when the call failed.
        GifFreeMapObject(map);
        TRY(check(rc));
        if (f.indices.empty()) return {};
        // The indices are stored row after row without gaps, so the whole picture can go out as
        // one long line.
        return check(EGifPutLine(gif_, const_cast<GifPixelType*>(f.indices.data()), int(f.indices.size())));
    }

    // Writes the trailer and flushes.
    util::Status close() {
        // The order matters: closing giflib still sends bytes to the buffer, which is then flushed
        // before the descriptor closes. The first error is the one returned, but the later steps
        // run regardless. A second call finds nothing open and does nothing, so the destructor can
        // call it freely.
        util::Status st;
        if (gif_) {
            int err = 0;
            if (EGifCloseFile(gif_, &err) != GIF_OK) st = util::fail(gif_text(err));
            gif_ = nullptr;
        }
        if (fd_ >= 0) {
            if (!flush() && st) st = util::fail(util::os_error(io_error_).context("writing the GIF"));
            if (::close(fd_) != 0 && st) st = util::fail(util::os_error(errno).context("closing the GIF"));
            fd_ = -1;
        }
        return st;
    }

private:
    explicit File(int fd) : fd_(fd) { buf_.reserve(kBuffer); }
    static constexpr std::size_t kBuffer = 8192;

    // giflib takes a count other than len as a failed write. The buffer is flushed the moment it
    // fills, so each round has room for at least one byte.
    static int output(GifFileType* gif, const GifByteType* data, int len) {
        auto* self = static_cast<File*>(gif->UserData);
        if (len <= 0) return 0;
        const uint8_t* p = data;
        std::size_t left = std::size_t(len);
        while (left > 0) {
            const std::size_t n = std::min(left, kBuffer - self->buf_.size());
            self->buf_.insert(self->buf_.end(), p, p + n);
            p += n;
            left -= n;
            if (self->buf_.size() == kBuffer && !self->flush()) return 0;
        }
        return len;
    }
    bool flush() {
        std::size_t off = 0;
        while (off < buf_.size()) {
            // A write may take only part of the data, so the loop goes on from off, and an
            // interrupted call is repeated.
            const ssize_t w = ::write(fd_, buf_.data() + off, buf_.size() - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                io_error_ = errno;
                buf_.clear();
                return false;
            }
            off += std::size_t(w);
        }
        buf_.clear();
        // An earlier error sticks, so a later flush that succeeds cannot hide lost bytes.
        return io_error_ == 0;
    }

    int fd_ = -1;
    GifFileType* gif_ = nullptr;
    std::vector<uint8_t> buf_;
    int io_error_ = 0;
};

// A bounded queue with one closing side; several threads may pop under its lock.
template <typename T>
class Channel {
public:
    explicit Channel(std::size_t room) : room_(room) {}
    // False when the channel was closed.
    bool send(T v) {
        std::unique_lock lock(mu_);
        // Waits while the queue is full, which slows a fast producer down to the speed of the
        // consumers. Closing wakes it as well.
        cv_.wait(lock, [&] { return q_.size() < room_ || closed_; });
        if (closed_) return false;
        q_.push_back(std::move(v));
        // Senders and receivers wait on the same condition, so waking just one thread could pick
        // the wrong side.
        cv_.notify_all();
        return true;
    }
    // None once closed and empty.
    std::optional<T> recv() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !q_.empty() || closed_; });
        return pop_locked();
    }
    std::optional<T> try_recv() {
        // None here may just mean that nothing is ready yet, unlike with recv.
        std::lock_guard lock(mu_);
        return pop_locked();
    }
    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    // Closes the sending side of one of `senders`; the last one closes the channel.
    void drop_sender() {
        std::lock_guard lock(mu_);
        if (--senders_ <= 0) closed_ = true;
        cv_.notify_all();
    }
    // Takes no lock, so it must run before the threads that call drop_sender start.
    void set_senders(int n) { senders_ = n; }
    void clear() {
        std::lock_guard lock(mu_);
        q_.clear();
        cv_.notify_all();
    }

private:
    // GCC 12 warns wrongly that moving a disengaged optional inside T reads
    // its uninitialised payload; the move only copies the empty state.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    std::optional<T> pop_locked() {
        // The caller must hold the lock. Closing does not discard what is queued; items still come
        // out until the queue is empty.
        if (q_.empty()) return std::nullopt;
        std::optional<T> v(std::move(q_.front()));
        q_.pop_front();
        cv_.notify_all();
        return v;
    }
#pragma GCC diagnostic pop
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> q_;
    std::size_t room_;
    bool closed_ = false;
    int senders_ = 0;
};

using Job = std::pair<uint64_t, std::optional<Delta>>;
using Result = std::pair<uint64_t, std::optional<Frame>>;
constexpr std::size_t kUnbounded = std::size_t(-1);
constexpr uint32_t kMaxDelay = 65535;  // centiseconds the delay field holds

}  // namespace

// ---------------------------------------------------------------- encoder

struct Encoder::Impl {
    fs::path path;
    Options opt;
    std::unique_ptr<File> file;
    Differ differ;
    Channel<Job> jobs;
    // Unbounded on purpose: push can block on a full job queue, and if workers could block on
    // results at the same time, neither side would move again.
    Channel<Result> results{kUnbounded};
    std::vector<std::thread> workers;
    // Results that came in too early, by frame number. An entry without a frame means the picture
    // did not change; a number that never arrives means a worker failed.
    std::map<uint64_t, std::optional<Frame>> reorder;
    std::optional<Frame> pending;
    double pending_cs = 0;
    // The exact time is kept apart from the rounded time written, so rounding errors are evened
    // out by later delays.
    double elapsed_cs = 0;  // exact time written so far
    uint64_t written_cs = 0;
    uint64_t next_write = 0;
    uint64_t pushed = 0;
    double frame_cs = 0;
    bool done = false;

    Impl(fs::path p, const Options& o)
        : path(std::move(p)), opt(o), differ(o.width, o.height), jobs(2 * std::max(1u, o.workers)),
          frame_cs(100.0 / double(std::max<uint32_t>(o.fps, 1))) {}

    void start_workers() {
        const unsigned n = std::max(1u, opt.workers);
        // Set before any thread starts, so that a quick worker cannot close the channel while
        // others are still to come.
        results.set_senders(int(n));
        for (unsigned i = 0; i < n; ++i)
            workers.emplace_back([this] {
                // A worker that fails leaves its frame out; finish() notices the gap.
                try {
                    while (auto job = jobs.recv()) {
                        Result r{job->first, std::nullopt};
                        // An unchanged picture still passes through with its number, so the
                        // sequence has no gap.
                        if (job->second) r.second = quantize(*job->second, opt.sample_factor);
                        if (!results.send(std::move(r))) break;
                    }
                } catch (...) {
                }
                results.drop_sender();
            });
    }

    void stop_workers() {
        jobs.close();
        // Queued jobs are thrown away, so joining waits only for the frame each worker is busy
        // with.
        jobs.clear();
        for (auto& t : workers)
            if (t.joinable()) t.join();
        workers.clear();
    }

    // Writes the pending frame with the delay that brings the written total to the elapsed time.
    util::Status write_pending(double duration_cs) {
        elapsed_cs += duration_cs;
        // At 30 fps the elapsed times 3.33, 6.67 and 10 round to 3, 7 and 10, giving delays of 3,
        // 4 and 3, with no drift.
        const auto target = util::sat_round<uint64_t>(elapsed_cs);
        uint64_t delay = target > written_cs ? target - written_cs : 0;
        // Many viewers play delays under 2 far too slowly. Time added here is taken back from
        // later delays where they have room.
        if (delay < 2) delay = 2;
        written_cs += delay;
        Frame f = std::move(*pending);
        pending.reset();
        // A delay beyond the field's range continues as an invisible 1 × 1
        // frame, so long still pictures keep their length.
        f.delay = uint16_t(std::min<uint64_t>(delay, kMaxDelay));
        TRY(file->put(f));
        // A delay of 70000 is written as 65535 followed by a still frame of 4465.
        for (uint64_t rest = delay - f.delay; rest > 0;) {
            Frame still;
            still.width = still.height = 1;
            still.indices.assign(1, kTransparent);
            still.delay = uint16_t(std::min<uint64_t>(rest, kMaxDelay));
            rest -= still.delay;
            TRY(file->put(still));
        }
        return {};
    }

    util::Status write_ready() {
        // Stops at the first number that has not arrived, so frames are written strictly in order.
        for (auto it = reorder.find(next_write); it != reorder.end(); it = reorder.find(next_write)) {
            std::optional<Frame> f = std::move(it->second);
            reorder.erase(it);
            ++next_write;
            if (f && !pending) {
                pending = std::move(f);
                pending_cs = frame_cs;
            } else if (!f) {
                // An unchanged picture keeps the held frame on screen for one more period. At 10
                // fps, a change followed by two unchanged pictures is written with a delay of 30
                // when the next change comes.
                if (pending) pending_cs += frame_cs;
            } else {
                TRY(write_pending(pending_cs));
                pending = std::move(f);
                pending_cs = frame_cs;
            }
        }
        return {};
    }

    util::Status poll() {
        while (auto r = results.try_recv()) reorder.emplace(r->first, std::move(r->second));
        return write_ready();
    }
};

Encoder::Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Encoder::~Encoder() {
    // done is still false after a finish that stopped early, so this also joins its workers and
    // removes the partial file.
    if (impl_ && !impl_->done) abandon();
}

util::Result<std::unique_ptr<Encoder>> Encoder::create(const fs::path& path, const Options& options) {
    // GIF stores sizes in 16 bits, and Differ narrows its coordinates to the same width.
    if (options.width > 65535 || options.height > 65535) return util::fail("GIF too large");
    auto impl = std::make_unique<Impl>(path, options);
    impl->file = TRY(File::create(path));
    if (auto st = impl->file->header(options.width, options.height, options.loop); !st) {
        // The file is closed before it is removed. No worker runs yet, so there is nothing to
        // stop.
        impl->file.reset();
        std::error_code ec;
        fs::remove(path, ec);
        return util::fail(std::move(st).error().context(fmt::format("creating {}", path.string())));
    }
    impl->start_workers();
    return std::unique_ptr<Encoder>(new Encoder(std::move(impl)));
}

util::Status Encoder::push(std::span<const uint8_t> rgba) {
    auto& m = *impl_;
    // Comparing cannot be spread over the workers, since each picture is measured against the
    // reference the one before it left behind.
    std::optional<Delta> d = m.differ.diff(rgba);
    m.jobs.send(Job{m.pushed++, std::move(d)});
    // Writes whatever is ready without waiting, so an error reported here may belong to an earlier
    // picture.
    return m.poll();
}

util::Status Encoder::finish() {
    auto& m = *impl_;
    // The workers finish what is queued and then leave; the last one to go closes the results,
    // which ends the loop below.
    m.jobs.close();
    while (auto r = m.results.recv()) {
        m.reorder.emplace(r->first, std::move(r->second));
        TRY(m.write_ready());
    }
    for (auto& t : m.workers)
        if (t.joinable()) t.join();
    m.workers.clear();
    // A lost number halts write_ready for good, so the two counters agree only when each picture
    // came through.
    if (m.next_write != m.pushed) return util::failf("a GIF worker lost frame {}", m.next_write);
    if (m.pending) TRY(m.write_pending(m.pending_cs));
    // From here on the destructor leaves the file in place.
    m.done = true;
    return m.file->close();
}

void Encoder::abandon() {
    auto& m = *impl_;
    m.done = true;
    // The workers use this object's queues and options, so they are joined before anything is
    // taken down.
    m.stop_workers();
    if (m.file) m.file->close();
    m.file.reset();
    std::error_code ec;
    fs::remove(m.path, ec);  // a failure to delete is ignored
}

uint64_t Encoder::pushed() const { return impl_->pushed; }

}  // namespace export_::gif
