// The editor's toolbar borrows the home window's title-bar pieces: the back
// button with the recent-recordings menu around the project's name, and the
// what-to-record menu with the record button. Main thread, inside the GUI pass.
#pragma once

#include "app/editor/window_view.h"
#include "app/home/recent.h"
#include "app/shell/home_action.h"

namespace app {

// Points the editor's title-bar hooks at `bar`'s pieces; `bar` must outlive
// the editor's pass.
void lend_title_bar(editor::Chrome& chrome, home::Chrome& bar);

// What the toolbar asked for in the pass: the home pieces' request when they
// made one, else the editor's own.
HomeAction title_bar_action(editor::Chrome& chrome, home::Chrome& bar);

}  // namespace app
