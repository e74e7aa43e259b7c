#include "recorder/recorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <thread>

#include "capture/record.h"
#include "capture/tcc.h"
#include "hw/hw.h"
#include "platform/clock.h"
#include "project/package.h"
#include "recorder/camera_rec.h"
#include "recorder/input.h"
#include "recorder/journal.h"
#include "recorder/targets.h"
#include "util/num.h"

namespace recorder {

namespace fs = std::filesystem;

std::string stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return fmt::format("{:04}-{:02}-{:02} at {:02}.{:02}.{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

namespace {

// What this recording created, so a failed, empty or cancelled take removes
// exactly that: never a package or files that were there before, and nothing
// at all unless this take claimed the package (a recorder that lost the race
// for a name leaves the winner's files alone).
struct Created {
    fs::path package;
    bool claimed = false;        // the journal is ours (or the unnamed folder, before it)
    bool package_dir = false;    // the package folder is ours
    bool recording_dir = false;  // recording/ is ours
    std::vector<fs::path> files;

    // A folder of ours goes aside under a fresh hidden name first, in one
    // step while the journal still keeps other recorders out, and is then
    // removed there: a recorder starting meanwhile makes a new folder and
    // never sees its files deleted. Else our files go, the journal last.
    void remove(std::optional<Journal>& journal) const {
        if (!claimed) return;
        std::error_code ec;
        if (package_dir || recording_dir) {
            const fs::path folder = package_dir ? package : package / "recording";
            if (auto aside = move_aside(folder)) {
                if (journal) journal->close();
                fs::remove_all(*aside, ec);
                return;
            }
        }
        for (const auto& f : files) fs::remove_all(f, ec);
        if (journal) journal->remove();
        // Emptied folders of ours; one that holds anything stays.
        if (recording_dir) ::rmdir((package / "recording").c_str());
        if (package_dir) ::rmdir(package.c_str());
    }

    static std::optional<fs::path> move_aside(const fs::path& folder) {
        std::string name = (folder.parent_path() / ("." + folder.filename().string() + ".removing-XXXXXX")).string();
        if (!::mkdtemp(name.data())) return std::nullopt;
        // Renaming a folder onto an empty one replaces it.
        if (::rename(folder.c_str(), name.c_str()) != 0) {
            ::rmdir(name.c_str());
            return std::nullopt;
        }
        return fs::path(name);
    }
};

// Creates a folder; whether this call made it (false when it was there).
util::Result<bool> make_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return util::fail(util::os_error(err).context(fmt::format("creating {}", path.string())));
}

// The host time at which `length` seconds are recorded from `t0`, pauses left out.
double recorded_until(double t0, const std::vector<PauseSpan>& pauses, double length) {
    double at = t0, left = std::max(length, 0.0);
    for (const auto& [s, e] : pauses) {
        if (s - at >= left) break;
        if (s > at) left -= s - at;
        if (!e) return std::numeric_limits<double>::infinity();  // paused from there on
        at = std::max(at, *e);
    }
    return at + left;
}

// Sums the pauses up to `now` (an open one lasts until now).
double paused_secs(const std::vector<PauseSpan>& pauses, double now) {
    double p = 0;
    for (const auto& [s, e] : pauses) p += e.value_or(now) - s;
    return p;
}

// Once a second: the first frames' times once they are known, and the input
// events logged since the last append, until stopped.
class JournalThread {
public:
    JournalThread(Journal* journal, std::function<std::optional<double>()> t0,
                  std::function<std::optional<double>()> camera_t0, input::InputLogger* logger)
        : journal_(journal) {
        thread_ = std::thread([this, t0 = std::move(t0), camera_t0 = std::move(camera_t0), logger] {
            bool have_t0 = false, have_cam = !camera_t0;
            std::unique_lock lock(mu_);
            for (bool last = false; !last;) {
                cv_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_; });
                last = stop_;
                lock.unlock();
                JournalEntry e;
                if (!have_t0) e.t0 = t0(), have_t0 = e.t0.has_value();
                if (!have_cam) e.camera_t0 = camera_t0(), have_cam = e.camera_t0.has_value();
                if (logger) e.log = logger->take_recent();
                const auto& l = e.log;
                if (e.t0 || e.camera_t0 || !l.mouse.empty() || !l.keys.empty() || !l.cursors.empty() ||
                    !l.bounds.empty())
                    (void)journal_->append(e);
                lock.lock();
            }
        });
    }
    ~JournalThread() { stop(); }
    // Ends the thread after one last append.
    void stop() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    Journal* journal_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

// What the platform lets this program record, asked only for what the request needs.
capture::record::Access access_for(const capture::record::Options& o) {
    capture::record::Access a;
    if (!o.pattern) a.screen = capture::tcc::screen_recording() == capture::tcc::Status::Granted;
    if (o.mic) a.microphone = capture::tcc::microphone() == capture::tcc::Status::Granted;
    if (o.overlay_camera) a.camera = capture::tcc::camera() == capture::tcc::Status::Granted;
    return a;
}

}  // namespace

struct Recorder::State {
    fs::path package;
    Created created;
    std::vector<PauseSpan> pauses;
    std::optional<double> end;  // host seconds where a timed take ends
    Options options;
    std::optional<capture::record::Session> session;
    std::optional<CameraRec> camera;
    std::optional<CameraRec> device;
    std::optional<input::InputLogger> logger;
    PackageFacts facts;
    std::optional<Journal> journal;
    std::unique_ptr<JournalThread> journal_thread;
    std::chrono::steady_clock::time_point started_at;
    bool done = false;

    void journal_pauses() {
        if (!journal) return;
        JournalEntry e;
        e.pauses = pauses;
        (void)journal->append(e);
    }

    void drop() {
        if (done) return;
        done = true;
        if (journal_thread) journal_thread->stop();
        if (logger) (void)logger->stop();
        logger.reset();
        if (camera) (void)std::move(*camera).finish();
        if (device) (void)std::move(*device).finish();
        if (session) (void)std::move(*session).finish();
        camera.reset();
        device.reset();
        session.reset();
        created.remove(journal);
    }
    ~State() { drop(); }
};

Recorder::Recorder(std::unique_ptr<State> s) : state_(std::move(s)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;
Recorder::~Recorder() = default;

const fs::path& Recorder::path() const { return state_->package; }
const std::vector<PauseSpan>& Recorder::pauses() const { return state_->pauses; }
std::chrono::steady_clock::time_point Recorder::started_at() const { return state_->started_at; }

util::Status check_package_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return util::failf("refusing the package name {:?}: a name must not be empty, \".\" or \"..\", nor hold \"/\"",
                           name);
    return {};
}

util::Result<Recorder> Recorder::start(Options o) {
    if (o.name) TRY(check_package_name(*o.name));
    auto st = std::make_unique<State>();
    st->started_at = std::chrono::steady_clock::now();
    const std::string stamp = stamp_now();
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    if (ec) return util::fail(util::os_error(ec.value()).context(fmt::format("creating {}", o.dir.string())));

    // The package folder: named (made below), or the first free "Recording
    // <stamp>", claimed now by making it. Anything failing from here on
    // leaves the state's end to remove what this take made.
    if (o.name) {
        st->package = o.dir / (*o.name + ".vellamor");
    } else {
        st->package = TRY(project::new_package_path(o.dir, stamp));
        st->created.package_dir = true;
        st->created.claimed = true;
    }
    st->created.package = st->package;
    const project::Package pkg(st->package);

    const auto r = TRY(resolve_target(o.target));
    const bool light = hw::light();
    uint32_t width = r.width, height = r.height;
    if (r.fit_encoder) {
        const auto [w, h] = hw::fit_encoder(light ? hw::kAvc1 : hw::kHvc1, width, height, light ? 2560 : hw::kNoCap);
        width = util::sat_int<uint32_t>(w);
        height = util::sat_int<uint32_t>(h);
    }

    auto& f = st->facts;
    f.fps = o.fps;
    f.mic = o.mic.has_value();
    f.system_audio = o.system_audio;
    f.camera_style = o.camera_style;
    f.app_name = r.app_name;
    f.window = o.target.kind == RecordTarget::Kind::Window;
    f.bounds = r.bounds;
    f.scale = double(width) / std::max(r.bounds.w, 1.0);
    f.width = width;
    f.height = height;
    f.kind = r.kind;

    // Each folder is made, not looked for, so a recorder knows what it made;
    // then the journal, made only where none is, claims the package: of two
    // recorders started into one name exactly one goes on.
    if (o.name) st->created.package_dir = TRY(make_folder(st->package));
    st->created.recording_dir = TRY(make_folder(st->package / "recording"));
    st->journal = TRY(Journal::create(pkg, f));
    st->created.claimed = true;
    // Files that are there already belong to an earlier take and are never removed.
    for (const auto& file : {pkg.rec("screen.mov"), pkg.rec("camera.mov"), pkg.rec("cursors")})
        if (!fs::exists(fs::symlink_status(file, ec))) st->created.files.push_back(file);

    if (r.kind == project::recording::SourceKind::Device) {
        st->device = TRY(CameraRec::start_device(o.target.device, width, height, pkg.rec("screen.mov")));
    } else {
        const auto bitrate =
            std::max<uint64_t>(4000000, util::sat_cast<uint64_t>(double(width) * height * o.fps * (light ? 0.15 : 0.08)));
        capture::record::Options so;
        so.path = pkg.rec("screen.mov");
        if (!light) so.quality = 0.95;
        so.codec = light ? 0 : 1;
        so.bitrate = bitrate;
        so.width = width;
        so.height = height;
        so.fps = o.fps;
        so.mic = o.mic;
        so.system_audio = o.system_audio;
        so.mic_via_device = true;  // no screen stream here carries the microphone
        so.hide_icons = o.hide_icons;
        so.hide_dock = o.hide_dock;
        so.exclude_own_audio = o.exclude_own_audio;
        if (o.target.kind == RecordTarget::Kind::Pattern) so.pattern = false;
        // The start time reaches the journal before the movie's first
        // fragment can reach the disk, so a kill keeps every whole fragment.
        Journal* journal = &*st->journal;
        so.on_start = [journal](double t0) {
            JournalEntry e;
            e.t0 = t0;
            (void)journal->append(e);
        };
        TRY(capture::record::check_permissions(so, access_for(so)));
        st->logger = input::InputLogger::start(pkg.rec("cursors"), r.window, o.keys);
        auto session = capture::record::Session::start(so, r.screen);
        if (!session) {
            (void)st->logger->stop();  // its log is thrown away with the take
            st->logger.reset();
            return util::fail(session.error());
        }
        st->session = std::move(*session);
        if (o.camera) {
            const auto& id = *o.camera;
            auto cam = CameraRec::start(id && !id->empty() ? id : std::nullopt, pkg.rec("camera.mov"));
            if (cam)
                st->camera = std::move(*cam);
            else
                fmt::print(stderr, "vellamor: camera unavailable: {}\n", cam.error().joined());
        }
    }

    // From here on a killed recorder leaves a package that can still be finished.
    State* s = st.get();
    std::function<std::optional<double>()> cam_t0;
    if (s->camera) cam_t0 = [s] { return s->camera->t0(); };
    st->journal_thread = std::make_unique<JournalThread>(
        &*st->journal,
        [s] { return s->session ? s->session->t0_secs() : s->device ? s->device->t0() : std::nullopt; },
        std::move(cam_t0), st->logger ? &*st->logger : nullptr);
    st->options = std::move(o);
    return Recorder(std::move(st));
}

bool Recorder::has_started() const {
    const auto& st = *state_;
    if (st.session) return st.session->has_frames();
    if (st.device) return st.device->t0().has_value();
    return false;
}

void Recorder::pause() {
    auto& st = *state_;
    if (!st.pauses.empty() && !st.pauses.back().second) return;
    if (!has_started()) return;
    const double now = platform::host_seconds();
    if (st.session) {
        if (!st.session->pause()) return;
    } else if (st.device) {
        st.device->pause(now);
    }
    if (st.camera) st.camera->pause(now);
    st.pauses.emplace_back(now, std::nullopt);
    st.journal_pauses();
}

void Recorder::resume() {
    auto& st = *state_;
    if (st.pauses.empty() || st.pauses.back().second) return;
    const double now = platform::host_seconds();
    if (st.session) {
        if (!st.session->resume()) return;
    } else if (st.device) {
        st.device->resume(now);
    }
    if (st.camera) st.camera->resume(now);
    st.pauses.back().second = now;
    st.journal_pauses();
}

double Recorder::elapsed() const {
    const auto& st = *state_;
    if (st.session) return st.session->recorded_secs();
    if (st.device) {
        if (auto t0 = st.device->t0()) {
            const double now = platform::host_seconds();
            return std::max(now - *t0 - paused_secs(st.pauses, now), 0.0);
        }
    }
    return 0;
}

std::optional<std::string> Recorder::error() const {
    const auto& st = *state_;
    if (st.session) return st.session->stopped() ? st.session->error() : std::nullopt;
    if (st.device) return st.device->failure();
    return std::nullopt;
}

bool Recorder::end_after(double seconds) {
    auto& st = *state_;
    const std::optional<double> first = st.session ? st.session->t0_secs() : st.device ? st.device->t0() : std::nullopt;
    if (!first) return false;
    st.end = recorded_until(*first, st.pauses, seconds);
    if (st.session) st.session->end_at(*st.end);
    return true;
}

util::Result<fs::path> Recorder::stop() && {
    auto& st = *state_;
    // The take ends at the stop request, however long the finishing below
    // takes; a take stopped while paused ends where the pause began (the
    // movies keep their pause open, so nothing after it is written).
    const double stop_at = std::min(platform::host_seconds(), st.end.value_or(std::numeric_limits<double>::infinity()));
    if (!st.pauses.empty() && !st.pauses.back().second) {
        if (st.device) st.device->resume(stop_at);
        st.pauses.back().second = stop_at;
    }
    st.done = true;
    if (st.journal_thread) st.journal_thread->stop();
    input::InputLog log;
    if (st.logger) {
        log = st.logger->stop();
        st.logger.reset();
    }
    const project::Package pkg(st.package);
    st.facts.pauses = st.pauses;

    std::optional<double> camera_t0;
    if (st.camera) {
        camera_t0 = st.camera->t0();
        if (auto r = std::move(*st.camera).finish(stop_at); !r)
            fmt::print(stderr, "vellamor: camera file: {}\n", r.error().joined());
        st.camera.reset();
    }

    std::optional<double> t0;
    double duration_ms = 0;
    if (st.device) {
        t0 = st.device->t0();
        if (t0) duration_ms = std::max(stop_at - *t0 - paused_secs(st.pauses, stop_at), 0.0) * 1000.0;
        auto finished = std::move(*st.device).finish();
        st.device.reset();
        if (!t0) {
            st.created.remove(st.journal);
            return util::fail("no frames came from the device (is it unlocked?)");
        }
        if (!finished) return util::fail(std::move(finished.error()).context("finalizing device recording"));
    } else {
        t0 = st.session->t0_secs();
        auto finished = std::move(*st.session).finish(stop_at);
        duration_ms = st.session->recorded_secs() * 1000.0;
        st.session.reset();
        if (!t0) {
            st.created.remove(st.journal);
            return util::fail("no frames were captured (is Screen Recording permission granted?)");
        }
        if (!finished) return util::fail(std::move(finished.error()).context("finalizing screen recording"));
    }
    TRY(write_package(pkg, st.facts, std::move(log), *t0, camera_t0, duration_ms));
    if (st.journal) st.journal->remove();
    return st.package;
}

void Recorder::cancel() && { state_->drop(); }

}  // namespace recorder
