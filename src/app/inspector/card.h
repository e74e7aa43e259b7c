// The title-card editor: the intro card that plays before the recording or
// the outro card after it, edited in the working style.
#pragma once

#include <optional>
#include <string_view>

#include "project/style_text.h"

namespace app::inspector {

// How long a new card is held.
inline constexpr double kNewCardMs = 2500;

// A switch labelled `label`, on while the card exists; switching it on makes
// an empty card held 2500 ms, off removes the card. While it exists: the
// caption, the title and subtitle fields and the hold slider (800 to 10000 ms).
void card_editor(std::string_view label, std::optional<project::model::Card>& card, std::string_view caption);

}  // namespace app::inspector
