#include "project/new_project.h"

#include <fmt/format.h>

namespace project {

model::Project new_project(std::string_view name, const recording::Recording& recording) {
    using recording::SourceKind;
    const recording::RecordingMeta& meta = recording.meta;
    model::Project p;
    p.name = std::string(name);
    p.id = fmt::format("{:016x}", static_cast<uint64_t>(meta.created_ms) ^ 0x9e3779b97f4a7c15ull);
    p.created_ms = meta.created_ms;
    p.updated_ms = meta.created_ms;
    switch (meta.kind) {
        case SourceKind::Device:
            p.style.device = meta.screen.height > meta.screen.width ? model::DeviceFrame::Phone
                                                                    : model::DeviceFrame::Tablet;
            p.style.padding = 8;
            break;
        case SourceKind::Display: p.style.padding = 8; break;
        case SourceKind::Window:
        case SourceKind::Area: break;
    }
    model::Slice whole;
    whole.id = p.timeline.take_id();
    whole.start = 0;
    whole.end = meta.duration_ms;
    p.timeline.slices.push_back(whole);
    return p;
}

}  // namespace project
