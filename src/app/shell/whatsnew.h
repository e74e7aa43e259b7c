// The "What's new" sheet: a small fixed window centred in the main window
// listing the features of this version and the previous one. Opens on the
// first launch and after an update, and on request. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app::whatsnew {

inline constexpr std::string_view kVersion = "0.2.4";
inline constexpr std::string_view kPreviousVersion = "0.2.3";

struct Sheet {
    bool open = false;
    bool updated = false;  // opened by a version change: chooses the subtitle

    // Shows the sheet in the current GUI pass when open; clears `open` when
    // "Got it" or the close button is used.
    void show();
};

// The bullets of a version ("0.2.4", "0.2.3"); the share bullet names the
// service's host.
std::vector<std::string> bullets(std::string_view version, std::string_view share_host);

}  // namespace app::whatsnew
