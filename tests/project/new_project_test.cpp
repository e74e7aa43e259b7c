/*
 * Checks how a first project is built from a recording: style by source kind, one slice over the
 * full duration, an id derived from the creation time, and zooms made from mouse presses. Most
 * tests build a Recording in memory with recording_of, pass it to new_project and compare the
 * returned value. The last test writes the same data to disk and loads it through Package,
 * expecting an equal project. That comparison works because the deterministic id depends on the
 * recording's timestamp and not on the clock.
 */
#include "project/new_project.h"

#include <set>

#include <gtest/gtest.h>

#include "project/json_file.h"
#include "project/package.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using project::model::DeviceFrame;
using project::recording::MouseEvent;
using project::recording::MouseKind;
using project::recording::Recording;
using project::recording::SourceKind;

Recording recording_of(SourceKind kind, uint32_t width, uint32_t height, double duration_ms = 5000) {
    Recording r;
    r.meta.version = 1;
    r.meta.kind = kind;
    r.meta.duration_ms = duration_ms;
    r.meta.screen = {"screen.mov", width, height, 60, 0};
    r.meta.scale = 2;
    r.meta.created_ms = 1741338301000;
    return r;
}

// The length check matters as much as the alphabet: an id that lost its leading zeros would pass
// the character test but not the size test.
bool is_lower_hex16(const std::string& s) {
    return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

struct SourceCase {
    const char* what;
    SourceKind kind;
    uint32_t width, height;
    double padding;
    DeviceFrame device;
};

TEST(NewProject, StyleFollowsTheSourceKind) {
    // Window and area rows take their expected padding from a default-constructed Style, so
    // changing that default does not break them, while the 8 of the other rows is fixed here.
    const project::model::Style plain;
    const SourceCase cases[] = {
        {"display", SourceKind::Display, 1920, 1080, 8, DeviceFrame::None},
        {"window", SourceKind::Window, 1280, 800, plain.padding, DeviceFrame::None},
        {"area", SourceKind::Area, 640, 480, plain.padding, DeviceFrame::None},
        {"phone-sized device", SourceKind::Device, 1170, 2532, 8, DeviceFrame::Phone},
        {"tablet-sized device", SourceKind::Device, 2732, 2048, 8, DeviceFrame::Tablet},
        {"square device", SourceKind::Device, 2048, 2048, 8, DeviceFrame::Tablet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 4321 differs from the helper's default of 5000, so the slice end checked below must come
        // from the recording's duration.
        const Recording r = recording_of(c.kind, c.width, c.height, 4321);
        const auto p = project::new_project("Demo", r);
        EXPECT_EQ(p.name, "Demo");
        EXPECT_EQ(p.version, 1u);
        EXPECT_EQ(p.created_ms, 1741338301000);
        EXPECT_EQ(p.updated_ms, 1741338301000);
        EXPECT_EQ(p.style.padding, c.padding);
        EXPECT_EQ(p.style.device, c.device);
        // Nothing else of the style moves.
        auto rest = p.style;
        // Putting the two source-dependent fields back to their defaults lets one whole-struct
        // comparison catch a change in any other compared field.
        rest.padding = plain.padding;
        rest.device = plain.device;
        EXPECT_EQ(rest, plain);
        ASSERT_EQ(p.timeline.slices.size(), 1u);
        EXPECT_EQ(p.timeline.slices[0], (project::model::Slice{.id = 1, .start = 0, .end = 4321}));
        EXPECT_TRUE(p.timeline.zooms.empty());
        // next_id holds the last id given out, not the next free one: here it equals the slice's
        // id 1.
        EXPECT_EQ(p.timeline.next_id, 1u);
        EXPECT_EQ(p.export_settings, project::model::Project{}.export_settings);
    }
}

// The expected ids match the creation time XORed with the id for time 0, printed as 16 hex digits.
// For 1 the last digits go from 15 to 14; for -1 all bits flip; for the constant itself the result
// is zero, which must keep its padding.
TEST(NewProject, IdFromTheCreationTime) {
    Recording r = recording_of(SourceKind::Display, 100, 100);
    const struct {
        int64_t created_ms;
        const char* id;
    } cases[] = {
        {0, "9e3779b97f4a7c15"},
        {1, "9e3779b97f4a7c14"},
        {-1, "61c8864680b583ea"},
        {0x1e3779b97f4a7c15, "8000000000000000"},
        {static_cast<int64_t>(0x9e3779b97f4a7c15ull), "0000000000000000"},
    };
    for (const auto& c : cases) {
        r.meta.created_ms = c.created_ms;
        EXPECT_EQ(project::new_project("", r).id, c.id) << c.created_ms;
        // The id inside the project and the one from project_id must agree.
        EXPECT_EQ(project::project_id(c.created_ms), c.id);
    }
    // Same recording, same project: a package reopened without a project file
    // does not change identity.
    EXPECT_EQ(project::new_project("x", r), project::new_project("x", r));
}

TEST(NewProject, UniqueIdsDifferWithinOneMillisecond) {
    Recording r = recording_of(SourceKind::Display, 100, 100);
    r.meta.created_ms = 0;
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        // The time argument stays 0 on each call, so the ids can't differ because of it; the set
        // drops duplicates, and a size of 1000 proves there were none.
        const std::string id = project::unique_project_id(0);
        EXPECT_TRUE(is_lower_hex16(id)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);

    const auto a = project::new_project_unique_id("Demo", r);
    const auto b = project::new_project_unique_id("Demo", r);
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(is_lower_hex16(a.id));
    // Only the id differs from the deterministic project.
    auto same = a;
    // With the random part overwritten by the deterministic id, full equality shows that the two
    // constructors agree on the rest.
    same.id = project::new_project("Demo", r).id;
    EXPECT_EQ(same, project::new_project("Demo", r));
}

TEST(NewProject, AutomaticZoomsTakeIdsAfterTheSlice) {
    Recording r = recording_of(SourceKind::Window, 1920, 1080, 30000);
    // Three presses far enough apart for three zooms, logged out of order;
    // moves and releases make no zoom.
    r.mouse = {
        {.t = 20000, .x = 50, .y = 60, .kind = MouseKind::Down},
        {.t = 1000, .x = 10, .y = 20, .kind = MouseKind::Down},
        {.t = 1100, .x = 10, .y = 20, .kind = MouseKind::Up},
        {.t = 5000, .x = 30, .y = 40, .kind = MouseKind::Move},
        {.t = 10000, .x = 30, .y = 40, .kind = MouseKind::Down},
    };
    r.meta.kind = SourceKind::Display;
    const auto p = project::new_project("Zooms", r);
    ASSERT_EQ(p.timeline.zooms.size(), 3u);
    EXPECT_EQ(p.timeline.slices[0].id, 1u);
    for (size_t i = 0; i < 3; ++i) {
        // The slice has id 1, so the zooms get 2, 3 and 4, and next_id ends at 4, again the last
        // id used.
        EXPECT_EQ(p.timeline.zooms[i].id, i + 2);
        EXPECT_EQ(p.timeline.zooms[i].scale, p.style.default_zoom);
    }
    // The presses were logged as 20000, 1000, 10000, so rising starts show that zooms are ordered
    // by time and not by log position.
    EXPECT_LT(p.timeline.zooms[0].start, p.timeline.zooms[1].start);
    EXPECT_LT(p.timeline.zooms[1].start, p.timeline.zooms[2].start);
    EXPECT_EQ(p.timeline.next_id, 4u);
}

TEST(NewProject, PackageWithoutProjectFileLoadsTheFirstProject) {
    test_support::TempDir dir;
    const project::Package pkg(dir.path() / "Clicks.vellamor");
    fs::create_directories(pkg.path() / "recording");
    Recording r = recording_of(SourceKind::Display, 1280, 720, 12000);
    r.mouse = {{.t = 2000, .x = 100, .y = 100, .kind = MouseKind::Down},
               {.t = 9000, .x = 900, .y = 500, .kind = MouseKind::Down}};
    ASSERT_TRUE(project::write_json(pkg.rec("meta.json"), r.meta));
    ASSERT_TRUE(project::write_json(pkg.rec("mouse.json"), r.mouse));

    auto loaded = pkg.load();
    ASSERT_TRUE(loaded) << loaded.error().joined();
    // The project name comes from the folder name "Clicks", and the recording has passed through
    // JSON, so equality also needs the fields that feed the project to survive writing and
    // reading.
    EXPECT_EQ(loaded->project, project::new_project("Clicks", r));
    EXPECT_EQ(loaded->project.timeline.zooms.size(), 2u);
    // A missing project file is a normal state and is not reported as an error; loading does not
    // create the file either.
    EXPECT_FALSE(loaded->project_error);
    EXPECT_FALSE(fs::exists(pkg.project_path()));
}

}  // namespace
