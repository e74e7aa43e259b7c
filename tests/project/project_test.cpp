#include "project/project.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "project/json_file.h"
#include "project/new_project.h"
#include "test_support/temp_dir.h"
#include "util/env.h"

namespace {

namespace fs = std::filesystem;
namespace json = util::json;
using project::model::Project;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets the light-mode switch for one test and restores it afterwards.
class LightSwitch {
public:
    explicit LightSwitch(bool on) : was_(util::light()) { util::set_light_for_testing(on); }
    ~LightSwitch() { util::set_light_for_testing(was_); }

private:
    bool was_;
};

TEST(Project, DefaultProjectMatchesTheGoldenFileAndReadsBackEqual) {
    LightSwitch full(false);
    test_support::TempDir dir;
    project::Package pkg(dir.path() / "Demo.vellamor");
    fs::create_directories(pkg.path());
    ASSERT_TRUE(pkg.save_project(Project{}));
    const std::string written = slurp(pkg.project_path());
    EXPECT_EQ(written, slurp(fs::path(VELLAMOR_TEST_DATA) / "project_default.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "Demo.vellamor" / "project.json.tmp"));

    // The eight keys, in this order, at the top level.
    std::vector<std::string> keys;
    auto tree = json::parse(written);
    ASSERT_TRUE(tree) << tree.error().message();
    for (const auto& [k, _] : tree->as_object()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "name", "created_ms", "updated_ms", "style",
                                              "timeline", "export"}));

    auto back = pkg.load_project();
    ASSERT_TRUE(back) << back.error().joined();
    EXPECT_EQ(*back, Project{});
}

TEST(Project, MissingKeysTakeTheDefaultOfTheReadingProcess) {
    const char* only_name = R"({"name": "Demo"})";
    Project light_read, full_read;
    {
        LightSwitch light(true);
        light_read = json::from_str<Project>(only_name).value();
    }
    {
        LightSwitch full(false);
        full_read = json::from_str<Project>(only_name).value();
    }
    EXPECT_EQ(light_read.export_settings.fps, 30u);
    EXPECT_EQ(full_read.export_settings.fps, 60u);
    EXPECT_EQ(full_read.name, "Demo");
    EXPECT_EQ(full_read.version, 1u);
    EXPECT_EQ(full_read.id, "");
    EXPECT_EQ(full_read.created_ms, 0);
    EXPECT_EQ(full_read.style, project::model::Style{});
    EXPECT_EQ(full_read.timeline, project::model::Timeline{});

    LightSwitch full(false);
    EXPECT_EQ(json::from_str<Project>("{}").value(), Project{});
    EXPECT_EQ(json::from_str<Project>("[]").value(), Project{});
    auto arr = json::from_str<Project>(R"([7, "abc", "N", -5])").value();
    EXPECT_EQ(arr.version, 7u);
    EXPECT_EQ(arr.created_ms, -5);
    EXPECT_EQ(arr.name, "N");
    EXPECT_EQ(arr.updated_ms, 0);

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
        {"3", "invalid type: integer `3`, expected struct Project at line 1 column 1"},
        {R"({"version": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
        {R"({"created_ms": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
        {R"({"timeline": {"zooms": null}})", "invalid type: null, expected a sequence at line 1 column 27"},
        {R"([1, "", "", 0, 0, {}, {}, {}, 9])", "trailing characters at line 1 column 31"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<Project>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

TEST(Project, VersionAndEditsSurviveSaveAndLoad) {
    test_support::TempDir dir;
    project::Package pkg(dir.path() / "P.vellamor");
    fs::create_directories(pkg.path());
    Project p;
    p.version = 7;
    p.id = "9e3779b97f4a7c15";
    p.name = "Ünïcode \"name\"";
    p.created_ms = 1741338301000;
    p.updated_ms = 1741338399999;
    p.style.padding = 8;
    p.timeline.slices.push_back({1, 0, 5000});
    p.timeline.zooms.push_back({2, 100, 900, 2.5, project::model::ZoomMode::manual({0.3, 0.6})});
    p.timeline.callouts.push_back({.id = 3, .text = "here"});
    p.timeline.next_id = 3;
    p.export_settings.target_mb = 25;
    ASSERT_TRUE(pkg.save_project(p));
    auto back = pkg.load_project();
    ASSERT_TRUE(back) << back.error().joined();
    EXPECT_EQ(*back, p);
    EXPECT_EQ(back->version, 7u);

    // Equality is by value: a NaN anywhere makes a project unequal to its copy.
    Project n = p;
    n.timeline.masks.push_back({});
    n.timeline.masks[0].dabs.push_back({NAN, 0, 0});
    Project copy = n;
    EXPECT_NE(copy, n);
    Project z = p, mz = p;
    z.timeline.slices[0].start = 0.0;
    mz.timeline.slices[0].start = -0.0;
    EXPECT_EQ(z, mz);
}

TEST(Project, SaveFailuresKeepTheOldFile) {
    test_support::TempDir dir;
    project::Package missing(dir.path() / "Nope.vellamor");
    auto st = missing.save_project(Project{});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "writing " + (dir.path() / "Nope.vellamor" / "project.json.tmp").string());
    EXPECT_FALSE(fs::exists(missing.path()));
}

TEST(NewProject, OneSliceOverTheRecordingAndAStyleForTheSource) {
    using project::recording::SourceKind;
    project::recording::Recording r;
    r.meta.kind = SourceKind::Display;
    r.meta.duration_ms = 4321;
    r.meta.created_ms = 0;
    Project p = project::new_project("Demo", r);
    EXPECT_EQ(p.name, "Demo");
    EXPECT_EQ(p.id, "9e3779b97f4a7c15");
    EXPECT_EQ(p.style.padding, 8.0);
    ASSERT_EQ(p.timeline.slices.size(), 1u);
    EXPECT_EQ(p.timeline.slices[0], (project::model::Slice{1, 0, 4321}));
    EXPECT_EQ(p.timeline.next_id, 1u);

    r.meta.created_ms = 1741338301000;
    r.meta.kind = SourceKind::Device;
    r.meta.screen.width = 1170;
    r.meta.screen.height = 2532;
    p = project::new_project("", r);
    EXPECT_EQ(p.id.size(), 16u);
    EXPECT_EQ(p.created_ms, 1741338301000);
    EXPECT_EQ(p.updated_ms, 1741338301000);
    EXPECT_EQ(p.style.device, project::model::DeviceFrame::Phone);
    r.meta.screen.width = 2048;
    r.meta.screen.height = 2048;
    EXPECT_EQ(project::new_project("", r).style.device, project::model::DeviceFrame::Tablet);
    r.meta.kind = SourceKind::Window;
    EXPECT_EQ(project::new_project("", r).style, project::model::Style{});
}

}  // namespace
