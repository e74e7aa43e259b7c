/*
 * Builds a sample project on disk and hands back its path. ensure returns a package that already
 * has a project file after passing it through refresh_audio; otherwise build fills a temporary
 * folder, which a rename then puts in place. build has to write the synthetic recording first,
 * because loading the package and adding the sound track both read it back; the edits and the
 * transcript follow, and the project is saved last. refresh_audio serves new and existing packages
 * alike and can be repeated, as a marker file in the package tells it that the track is done.
 */
#include "app/demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "media/wav.h"
#include "project/json_file.h"
#include "project/package.h"
#include "project/project.h"
#include "synth/synth.h"
#include "util/num.h"

namespace app::demo {

namespace fs = std::filesystem;
using project::model::Callout;
using project::model::CalloutKind;
using project::model::Card;
using project::model::Color;
using project::model::Mask;
using project::model::MaskKind;

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr double kDurationMs = 8000.0;
// The chime track is as long as the recording; a metadata file claiming more
// than this is refused before the buffer is made.
constexpr double kMaxTrackSeconds = 600.0;
constexpr const char* kMarker = "demo-audio-2";

struct Note {
    std::size_t start;  // frame
    double freq;
};
// Three pairs of notes. Start frames count at 48000 a second, so the first pair sounds at 1.4 and
// 1.57 s; the second note of a pair has 1.25 times the frequency of the first and begins while it
// still rings.
constexpr std::array<Note, 6> kNotes = {{{67200, 523.25},
                                         {75360, 654.0625},
                                         {168000, 523.25},
                                         {176160, 654.0625},
                                         {283200, 659.25},
                                         {291360, 824.0625}}};
constexpr std::size_t kNoteFrames = 26400;  // 0.55 s

struct Phrase {
    const char* text;
    double start;
};
constexpr std::array<Phrase, 3> kPhrases = {{{"This is Vellamor", 1500},
                                             {"callouts point at things", 3600},
                                             {"and captions write themselves", 6000}}};

std::vector<project::recording::Word> demo_words() {
    std::vector<project::recording::Word> words;
    for (const Phrase& p : kPhrases) {
        std::string_view text = p.text;
        std::size_t i = 0;
        while (true) {
            auto space = text.find(' ');
            project::recording::Word w;
            w.text = std::string(text.substr(0, space));
            // Words begin 300 ms apart and last 280 ms: in the phrase at 3600 ms the second word
            // runs from 3900 to 4180 ms.
            w.start = p.start + 300.0 * static_cast<double>(i);
            w.end = w.start + 280.0;
            words.push_back(std::move(w));
            ++i;
            if (space == std::string_view::npos) break;
            text.remove_prefix(space + 1);
        }
    }
    return words;
}

Callout callout(const char* text, CalloutKind kind, double start, util::geom::Rect rect, uint32_t step) {
    Callout c;
    c.text = text;
    c.kind = kind;
    c.start = start;
    c.end = 7000;
    c.rect = rect;
    c.width = 7;
    c.step = step;
    c.color = Color::rgba(255, 69, 94);
    return c;
}

// Fills in the demo's look and edits over the project the synthetic writer made.
void dress(project::model::Project& p) {
    p.name = kPackageName;
    p.style.intro = Card{"Vellamor", "a very quick tour", 2200};
    p.style.outro = Card{"That's Vellamor", kWebAddress, 2400};
    auto& tl = p.timeline;
    Callout cs[] = {
        callout("Step 1: the sidebar", CalloutKind::Step, 1500, {0.16, 0.2, 0.03, 0.03}, 1),
        callout("an arrow follows the zoom", CalloutKind::Arrow, 1900, {0.44, 0.72, 0.12, -0.22}, 2),
        callout("or box something", CalloutKind::Box, 2300, {0.6, 0.16, 0.24, 0.16}, 3),
    };
    for (Callout& c : cs) {
        c.id = tl.take_id();
        tl.callouts.push_back(std::move(c));
    }
    Mask m;
    m.id = tl.take_id();
    m.kind = MaskKind::Blur;
    m.start = 4000;
    m.end = 6500;
    m.rect = {0.34, 0.24, 0.26, 0.2};
    m.amount = 14;
    m.radius = 12;
    m.dabs.clear();
    m.brush = 0.05;
    tl.masks.push_back(std::move(m));
}

util::Status make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return util::fail(util::os_error(ec.value()).context("creating " + dir.string()));
    return {};
}

// Builds the whole demo inside `dir`, which exists and is empty.
util::Status build(const fs::path& dir) {
    TRY(synth::write(dir, synth::recording(kWidth, kHeight, kDurationMs), kDurationMs / 1000.0));
    project::Package pkg(dir);
    auto loaded = TRY(pkg.load());
    project::model::Project project = std::move(loaded.project);
    TRY(refresh_audio(dir));
    dress(project);
    TRY(project::write_json(pkg.rec("transcript.json"), demo_words()));
    project.style.captions.show = true;
    TRY(pkg.save_project(project));
    return {};
}

// Removes a temporary build folder when it goes out of scope, unless released.
class TempBuild {
public:
    explicit TempBuild(fs::path p) : path_(std::move(p)) {}
    ~TempBuild() {
        // release empties the path, which turns the clean-up off; until then, leaving ensure by an
        // early return deletes the temporary folder.
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempBuild(const TempBuild&) = delete;
    TempBuild& operator=(const TempBuild&) = delete;
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    fs::path path_;
};

}  // namespace

util::Status refresh_audio(const fs::path& package) {
    project::Package pkg(package);
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link counts as a marker too. Only a
    // definite not_found goes on; if the check itself fails, the package is left as it is.
    if (fs::symlink_status(pkg.rec(kMarker), ec).type() != fs::file_type::not_found) return {};
    auto rec = TRY(pkg.load_recording());

    const double seconds = rec.meta.duration_ms / 1000.0;
    std::size_t frames = 0;
    // A zero, negative or non-finite duration leaves frames at 0 and still yields a track, only an
    // empty one; 8000 ms give 384000 frames.
    if (std::isfinite(seconds) && seconds > 0) {
        if (seconds > kMaxTrackSeconds)
            return util::failf("the demo recording is too long for its sound track ({} s)", seconds);
        frames = util::sat_cast<std::size_t>(seconds * kRate);
    }
    std::vector<std::array<float, 2>> buf(frames, {0.0f, 0.0f});
    for (const Note& n : kNotes) {
        // The second test cuts notes at the end of the track: with 2 s of recording, 96000 frames,
        // the second note stops after 20640 of its 26400 frames and the later ones add nothing.
        for (std::size_t j = 0; j < kNoteFrames && n.start + j < buf.size(); ++j) {
            const double t = static_cast<double>(j) / kRate;
            // The envelope rises from 0 and decays to about 5 % of its scale by 0.55 s, which
            // softens both ends. Each note stays below 0.1 and at most two overlap, so the sum
            // can't reach full scale.
            const double v =
                0.1 * (1.0 - std::exp(-22.0 * t)) * std::exp(-5.5 * t) * std::sin(2.0 * std::numbers::pi * n.freq * t);
            const float f = static_cast<float>(v);
            buf[n.start + j][0] += f;
            buf[n.start + j][1] += f;
        }
    }
    // Never written through a link that leads out of the package.
    TRY(app::player::write_wav(TRY(pkg.rec_file("system.wav")), buf));

    rec.meta.system_audio = project::recording::AudioTrack{"system.wav", 0};
    TRY(project::write_json(pkg.rec("meta.json"), rec.meta));

    // The marker comes last: if the track or the metadata fails to be written, no marker is made
    // and the next call does the work again.
    const fs::path marker = pkg.rec(kMarker);
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return util::fail(util::os_error(errno).context("writing " + marker.string()));
    ::close(fd);
    return {};
}

util::Result<fs::path> ensure(const fs::path& folder) {
    const fs::path package = folder / fmt::format("{}.{}", kPackageName, project::kPackageExtension);
    std::error_code ec;
    if (fs::exists(package / "project.json", ec)) {
        TRY(refresh_audio(package));
        return package;
    }
    TRY(make_dirs(folder));

    // The temporary folder lies beside the final one, so the rename stays in one directory and
    // needs no copying. mkdtemp overwrites the six X in place, hence the writable string.
    std::string templ = (folder / fmt::format(".{}.{}-XXXXXX", kPackageName, project::kPackageExtension)).string();
    if (!::mkdtemp(templ.data())) return util::fail(util::os_error(errno).context("creating a folder in " + folder.string()));
    TempBuild tmp{fs::path(templ)};
    // mkdtemp makes the folder private; the package gets a plain folder's mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(templ.c_str(), 0777 & ~mask);
    TRY(build(tmp.path()));

    // rename fails on a folder that has contents, which is how a demo finished in the meantime is
    // noticed.
    fs::rename(tmp.path(), package, ec);
    if (ec) {
        // Someone else finished a demo meanwhile: use theirs.
        std::error_code ex;
        if (fs::exists(package / "project.json", ex)) {
            TRY(refresh_audio(package));
            return package;
        }
        // A half demo left by an older build, without its project: replace it.
        if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists) {
            std::error_code rm;
            // An error here isn't looked at: contents left behind make the next rename fail, and
            // that error is the one reported.
            fs::remove_all(package, rm);
            ec.clear();
            fs::rename(tmp.path(), package, ec);
        }
        if (ec) return util::fail(util::os_error(ec.value()).context("saving " + package.string()));
    }
    tmp.release();
    return package;
}

}  // namespace app::demo
