#include "platform/desktop/color_scheme.h"

#include <chrono>
#include <utility>

#include "platform/windows/win.h"

namespace corvane {

namespace {

// 1 (light) or 0 (dark) when the value can be read, otherwise no preference.
unsigned read_preference() {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return 0;
    return value == 0 ? 1 : 2;  // in the portal's numbering: 1 dark, 2 light
}

constexpr auto poll_interval = std::chrono::milliseconds(500);

}  // namespace

// The registry is polled: nothing to keep.
struct ColorSchemeWatcher::State {};

ColorSchemeWatcher::ColorSchemeWatcher(std::function<void()> on_change)
    : on_change_(std::move(on_change)), state_(std::make_unique<State>()), thread_([this] { run(); }) {
    wait_for_first_answer();
}

ColorSchemeWatcher::~ColorSchemeWatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    answered_.notify_all();
    thread_.join();
}

void ColorSchemeWatcher::run() {
    set(read_preference());
    std::unique_lock lock(mutex_);
    ready_ = true;
    answered_.notify_all();
    while (!answered_.wait_for(lock, poll_interval, [this] { return stopping_; })) {
        lock.unlock();
        set(read_preference());
        lock.lock();
    }
}

}  // namespace corvane
