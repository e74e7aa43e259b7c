/*
 * Supplies a capture flow that cannot record: start returns an error for any settings, the bar
 * calls do nothing, and screen access reads as granted, so a refusal comes only from start.
 */
#include "app/shell/capture.h"

namespace app {

namespace {

class Unavailable final : public CaptureFlow {
public:
    util::Result<std::unique_ptr<Take>> start(const home::Settings&, bool) override {
        return util::fail("recording is not available in this build yet");
    }
    bool screen_access() override { return true; }
    void open_bar(const BarSetup&) override {}
    bool bar_open() const override { return false; }
    void update_bar(const BarState&) override {}
    std::optional<ScreenPoint> close_bar() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<CaptureFlow> unavailable_capture() { return std::make_unique<Unavailable>(); }

}  // namespace app
