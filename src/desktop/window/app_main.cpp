#include "desktop/window/app_main.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/error.h"
#include "desktop/app.h"
#include "desktop/channel.h"
#include "desktop/tasks.h"
#include "desktop/window/body.h"
#include "desktop/window/fonts.h"
#include "desktop/window/theme.h"
#include "platform/desktop/color_scheme.h"
#include "platform/desktop/folder_dialog.h"
#include "platform/process.h"

namespace corvane {

namespace {

constexpr int initial_width = 1000;
constexpr int initial_height = 820;
constexpr int minimum_width = 460;
constexpr int minimum_height = 480;
// Frames drawn after any wake-up, so that the toolkit's one-frame lag after
// input (hover, release, opened popups) settles without further input.
constexpr int frames_per_wakeup = 3;

// The last error the window toolkit reported.
std::string last_toolkit_error;

void record_toolkit_error(int, const char* description) {
    last_toolkit_error = description ? description : "unknown window system error";
}

// The folder of the running executable.
std::filesystem::path tool_folder() {
    std::filesystem::path exe;
    try {
        exe = current_executable_path();
    } catch (const Error& e) {
        throw e.context("无法定位工具路径");
    }
    if (!exe.has_parent_path() || exe.parent_path() == exe) throw Error("工具没有父目录");
    return exe.parent_path();
}

// Requests for a new frame from any thread; refused once the window is gone.
class RepaintGate {
public:
    void request() {
        std::lock_guard lock(mutex_);
        if (open_) glfwPostEmptyEvent();
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
};

// Everything that lives as long as the window.
struct Window {
    GLFWwindow* handle = nullptr;
    std::shared_ptr<RepaintGate> gate = std::make_shared<RepaintGate>();
    std::optional<Fonts> fonts;
    Themes themes;
    std::optional<ColorSchemeWatcher> scheme;
    bool dark = false;
    TaskContext tasks;
};

// Hands the atlas to the renderer; the CPU copy of its pixels is not needed after.
void upload_fonts() {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    ImGui::GetIO().Fonts->ClearTexData();
}

// Installs the fonts and both styles, builds the state and starts the first
// scan. Called once, when the window is ready.
App create_app(Window& w, TaskSender sender, TaskReceiver receiver, const std::filesystem::path& tool) {
    w.fonts.emplace();
    upload_fonts();
    // Follow the desktop's preference; with none, the light style.
    auto gate = w.gate;
    w.scheme.emplace([gate] { gate->request(); });
    w.dark = w.scheme->scheme() == ColorScheme::prefer_dark;
    ImGui::GetStyle() = w.dark ? w.themes.dark : w.themes.light;

    w.tasks.request_repaint = [gate] { gate->request(); };
    App app = make_app(std::move(sender), std::move(receiver), tool);
    start_scan(app, w.tasks);
    return app;
}

// One frame: the messages of the background tasks, the close request, then
// the window's content.
void update(App& app, Window& w, UiContext& ui) {
    drain_messages(app);
    if (is_busy(app) && glfwWindowShouldClose(w.handle)) glfwSetWindowShouldClose(w.handle, GLFW_FALSE);
    central_panel(app, ui);
}

// Before a frame: the style of the current preference, and an atlas that
// holds every character met so far.
void prepare_frame(Window& w) {
    const bool dark = w.scheme->scheme() == ColorScheme::prefer_dark;
    if (dark != w.dark) {
        w.dark = dark;
        ImGui::GetStyle() = dark ? w.themes.dark : w.themes.light;
    }
    if (w.fonts->missing_glyphs()) {
        w.fonts->rebuild();
        upload_fonts();
    }
}

void run(App& app, Window& w) {
    UiContext ui;
    ui.fonts = &*w.fonts;
    ui.tasks = &w.tasks;
    ui.pick_folder = pick_folder;

    int frames_left = frames_per_wakeup;
    double deadline = -1;  // when the next frame is due without input; negative when none
    while (!glfwWindowShouldClose(w.handle)) {
        if (frames_left > 0) {
            glfwPollEvents();
        } else {
            if (deadline >= 0)
                glfwWaitEventsTimeout(std::max(0.0, deadline - glfwGetTime()));
            else
                glfwWaitEvents();
            frames_left = frames_per_wakeup;
        }
        --frames_left;

        prepare_frame(w);
        ui.palette = w.dark ? dark_palette() : light_palette();
        ui.repaint_within.reset();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        update(app, w, ui);
        ImGui::Render();
        deadline = ui.repaint_within ? glfwGetTime() + *ui.repaint_within : -1;

        // A frame that met characters missing from the atlas is not shown:
        // the next one, drawn at once with the rebuilt atlas, replaces it.
        if (w.fonts->missing_glyphs()) {
            frames_left = std::max(frames_left, 1);
            continue;
        }
        int width = 0, height = 0;
        glfwGetFramebufferSize(w.handle, &width, &height);
        glViewport(0, 0, width, height);
        const ImVec4 clear = ui.palette.panel;
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(w.handle);
    }
}

}  // namespace

int app_main() {
    std::filesystem::path tool;
    try {
        tool = tool_folder();
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.full_text().c_str());
        return 1;
    }
    auto [sender, receiver] = make_channel<TaskMessage>();

    glfwSetErrorCallback(record_toolkit_error);
    if (!glfwInit()) {
        std::fprintf(stderr, "%s\n", Error("cannot open the window", Error(last_toolkit_error)).full_text().c_str());
        return 1;
    }
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Corvane");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Corvane");
    Window w;
    w.handle = glfwCreateWindow(initial_width, initial_height, "Corvane", nullptr, nullptr);
    if (!w.handle) {
        std::fprintf(stderr, "%s\n", Error("cannot open the window", Error(last_toolkit_error)).full_text().c_str());
        glfwTerminate();
        return 1;
    }
    glfwSetWindowSizeLimits(w.handle, minimum_width, minimum_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(w.handle);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    // Arrow keys move between widgets and Space or Enter activates them.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui_ImplGlfw_InitForOpenGL(w.handle, true);
    int status = 0;
    if (!ImGui_ImplOpenGL3_Init(nullptr) || !ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        std::fprintf(stderr, "cannot open the window: the OpenGL renderer cannot start\n");
        status = 1;
    } else {
        App app = create_app(w, std::move(sender), std::move(receiver), tool);
        run(app, w);
        ImGui_ImplOpenGL3_Shutdown();
    }
    w.gate->close();
    w.scheme.reset();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(w.handle);
    glfwTerminate();
    return status;
}

}  // namespace corvane

int main() { return corvane::app_main(); }
