#include "app/shell/editor_bar.h"

#include <utility>

namespace app {

void lend_title_bar(editor::Chrome& chrome, home::Chrome& bar) {
    chrome.title_left = [&bar](std::string_view title, const std::filesystem::path& package) {
        bar.title_left(title, package);
    };
    chrome.record_controls = [&bar] { bar.record_controls(); };
}

HomeAction title_bar_action(editor::Chrome& chrome, home::Chrome& bar) {
    // Taken, not copied: a bar kept across passes asks once.
    if (!bar.action.none()) return std::exchange(bar.action, HomeAction{});
    return std::exchange(chrome.action, HomeAction{});
}

}  // namespace app
