// What the watcher does the same on every system: it waits briefly for the
// first answer of its thread, and it turns a preference in the portal's
// numbering (1 dark, 2 light, anything else none) into a scheme. Each
// system's own file starts the thread (the constructor), reads the preference
// on it (run) and stops it (the destructor).
#include "platform/desktop/color_scheme.h"

#include <chrono>

namespace corvane {

void ColorSchemeWatcher::wait_for_first_answer() {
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
