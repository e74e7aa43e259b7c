#include "app/inspector/card.h"

#include <imgui.h>

#include "app/inspector/layout.h"
#include "app/kit/widgets.h"

namespace app::inspector {

namespace w = app::widgets;

void card_editor(std::string_view label, std::optional<project::model::Card>& card, std::string_view caption) {
    // The intro and the outro share their row labels: keep their ids apart.
    const std::string scope(label);
    ImGui::PushID(scope.c_str());
    bool on = card.has_value();
    if (w::toggle_row(label, on)) {
        // A card switched back on starts afresh: the old texts are gone.
        if (on) card = project::model::Card{"", "", kNewCardMs};
        else card.reset();
    }
    if (card) {
        w::caption(caption);
        w::row("Title", [&] { text_field(scope + " title", card->title, "How to bake bread"); });
        w::row("Subtitle", [&] { text_field(scope + " subtitle", card->subtitle, "example.com/bread"); });
        w::slider("Hold", card->ms, 800, 10000, " ms");
    }
    ImGui::PopID();
}

}  // namespace app::inspector
