// What the watcher does the same on every system: it starts its thread and
// waits briefly for the first answer, and it turns a preference in the
// portal's numbering (1 dark, 2 light, anything else none) into a scheme.
// Each system's own file reads the preference on that thread (run) and stops
// the thread (the destructor).
#include "platform/desktop/color_scheme.h"

#include <chrono>
#include <utility>

namespace corvane {

ColorSchemeWatcher::ColorSchemeWatcher(std::function<void()> on_change)
    : on_change_(std::move(on_change)), thread_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, std::chrono::milliseconds(500), [this] { return ready_; });
}

void ColorSchemeWatcher::set(unsigned value) {
    auto scheme = value == 1 ? ColorScheme::prefer_dark
                  : value == 2 ? ColorScheme::prefer_light
                               : ColorScheme::no_preference;
    if (scheme_.exchange(scheme) != scheme && on_change_) on_change_();
}

}  // namespace corvane
