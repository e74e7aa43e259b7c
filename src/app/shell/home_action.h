// What the user chose in the home view or in the editor's title bar: one
// action per frame, carried out by the shell at the end of the frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <variant>

namespace app {

struct HomeAction {
    struct None {};
    struct Record {};
    struct PickArea {};
    struct HotkeysChanged {};
    struct Open {
        std::filesystem::path path;
    };
    struct RequestAccess {};
    struct CloseProject {};
    struct ResizeWindow {
        uint32_t window = 0;
        uint32_t width = 0, height = 0;  // points
    };
    struct PickWindow {};
    struct SaveSettings {};
    struct Demo {};
    struct WhatsNew {};
    struct Feedback {};
    struct CheckUpdates {};
    struct OpenProjectsFolder {};
    // "Record key presses" ticked again after the user said no to key logging.
    struct AskKeyLogging {};

    using V = std::variant<None, Record, PickArea, HotkeysChanged, Open, RequestAccess, CloseProject, ResizeWindow,
                           PickWindow, SaveSettings, Demo, WhatsNew, Feedback, CheckUpdates, OpenProjectsFolder,
                           AskKeyLogging>;
    V v;

    HomeAction() = default;
    template <class T>
    HomeAction(T t) : v(std::move(t)) {}  // NOLINT: an action is made from its variant
    bool none() const { return std::holds_alternative<None>(v); }
};

}  // namespace app
