#include "app/editor/preview.h"

#include "hw/hw.h"

namespace app::preview {

struct Preview::Shared {};

double preview_fps() { return hw::light() ? 30.0 : 60.0; }

std::unique_ptr<Preview> Preview::create(const render::gpu::Gpu&, std::filesystem::path,
                                         const project::model::Project& project,
                                         const project::recording::Recording& recording, std::function<void()>) {
    std::unique_ptr<Preview> p(new Preview());
    p->recording_ = std::make_shared<const project::recording::Recording>(recording);
    p->scene_ = std::make_shared<const engine::scene::Scene>(project, *p->recording_, preview_fps());
    return p;
}

Preview::~Preview() = default;

void Preview::set_project(const project::model::Project& project, const project::recording::Recording& recording) {
    recording_ = std::make_shared<const project::recording::Recording>(recording);
    scene_ = std::make_shared<const engine::scene::Scene>(project, *recording_, scene_->fps);
    ++revision_;
}

void Preview::draw(double, uint32_t, uint32_t) {}
std::optional<PreviewFrame> Preview::take() { return std::nullopt; }
bool Preview::wait_idle(double) { return true; }
std::optional<std::vector<uint8_t>> Preview::poster_jpeg(double) { return std::nullopt; }
uint64_t Preview::rendered() const { return 0; }
std::optional<std::string> Preview::problem() const { return std::nullopt; }

}  // namespace app::preview
