/*
 * Passes one movie's sink and its first failure from the producing threads to the owner, each
 * behind its own lock.
 */
#include "capture/shared.h"

namespace capture::record {

std::shared_ptr<Shared> Shared::make(std::optional<writer::Sink> sink, StopFlag stop) {
    std::shared_ptr<Shared> s(new Shared());
    s->stop_ = stop ? std::move(stop) : std::make_shared<std::atomic<bool>>(false);
    s->sink_ = std::move(sink);
    return s;
}

void Shared::fail(std::string text) {
    std::lock_guard lock(failure_mu_);
    if (!failure_) failure_ = std::move(text);
    stop_->store(true);
}

std::optional<std::string> Shared::failure() const {
    std::lock_guard lock(failure_mu_);
    return failure_;
}

std::optional<std::string> Shared::take_failure() {
    std::lock_guard lock(failure_mu_);
    return std::exchange(failure_, std::nullopt);
}

std::optional<writer::Sink> Shared::take_sink() {
    std::lock_guard lock(sink_mu_);
    // Moving out of an optional leaves it engaged, so the exchange with nullopt is what makes
    // later pushes find no sink.
    return std::exchange(sink_, std::nullopt);
}

bool Shared::has_sink() const {
    std::lock_guard lock(sink_mu_);
    return sink_.has_value();
}

}  // namespace capture::record
