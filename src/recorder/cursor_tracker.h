// Follows the shape of the pointer during a recording: each distinct pointer
// image gets an id (0, 1, 2 … in order of first appearance), is saved once as
// "cursor-{id}.png" in the package's cursors folder, and is described by a
// CursorImage record; a pointer image equal to one of the theme's standard
// cursors is named after it ("arrow", "ibeam" …). Used by the input logger's
// poll thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cursor_image.h"
#include "project/recording.h"

namespace recorder::input {

// The identity of a pointer image: a 64-bit hash of its size and pixels.
// None when the pixels do not fill the size.
std::optional<uint64_t> image_hash(const platform::CursorImage& image);

// Writes the image as an 8-bit RGBA PNG (straight alpha); whether it was written.
bool save_png(const platform::CursorImage& image, const std::filesystem::path& path);

// The standard cursors, in the order their names are given: each name with
// the X cursor names that show it in a theme.
struct StandardCursor {
    const char* name;
    std::vector<const char*> x_names;
};
const std::vector<StandardCursor>& standard_cursors();

class CursorTracker {
public:
    // The pointer's image now, or none.
    using Current = std::function<std::optional<platform::CursorImage>()>;
    // A theme image by X cursor name, or none.
    using Theme = std::function<std::optional<platform::CursorImage>(const std::string&)>;

    // Builds the standard map from the theme; never fails.
    CursorTracker(std::filesystem::path dir, Current current, Theme theme);

    // Looks at the pointer once: switches `current` to its id, adding a
    // record (and its PNG) the first time an image is seen. An unavailable
    // image changes nothing.
    void sample();

    uint32_t current() const { return current_; }
    const std::vector<project::recording::CursorImage>& images() const { return images_; }
    std::vector<project::recording::CursorImage> take_images() { return std::move(images_); }

private:
    std::filesystem::path dir_;
    Current read_;
    std::vector<project::recording::CursorImage> images_;
    std::unordered_map<uint64_t, std::string> standard_;
    std::unordered_map<uint64_t, uint32_t> seen_;
    uint32_t current_ = 0;
};

}  // namespace recorder::input
