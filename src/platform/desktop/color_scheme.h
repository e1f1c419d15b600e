#pragma once
// The desktop's light or dark preference, followed while the window runs. On
// Linux it is read from the desktop portal (org.freedesktop.portal.Settings,
// "org.freedesktop.appearance" "color-scheme") and its change signal; on
// Windows from the registry value that applications read for the light theme
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize,
// AppsUseLightTheme), polled twice a second.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

enum class ColorScheme { no_preference = 0, prefer_dark = 1, prefer_light = 2 };

class ColorSchemeWatcher {
public:
    // Starts watching on a thread of its own; `on_change` is called from that
    // thread whenever the preference changes. Waits briefly for the first
    // answer so that the first frame already has the right theme.
    explicit ColorSchemeWatcher(std::function<void()> on_change);
    ~ColorSchemeWatcher();
    ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
    ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;

    ColorScheme scheme() const { return scheme_.load(); }

private:
    // What the system's own watching keeps (Linux: the thread's main loop);
    // each system's file defines it, with the constructor and destructor.
    struct State;

    // Waits briefly for the thread's first answer.
    void wait_for_first_answer();
    void run();
    void set(unsigned value);

    std::function<void()> on_change_;
    std::atomic<ColorScheme> scheme_{ColorScheme::no_preference};
    std::mutex mutex_;
    std::condition_variable answered_;
    bool ready_ = false;
    bool stopping_ = false;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace corvane
