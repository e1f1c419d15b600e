#include "support/world_builder.h"

#include "core/error.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "support/system.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_test_file(const fs::path& path, std::string_view bytes) {
    try {
        if (path.has_parent_path()) make_directories(path.parent_path());
    } catch (const Error& e) {
        throw std::runtime_error("cannot write " + display_path(path) + ": " + e.full_text());
    }
    write_bytes(path, bytes);
}

std::string native_separators(std::string text) {
    for (char& c : text)
        if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
    return text;
}

std::vector<std::string> native_separators(std::vector<std::string> texts) {
    for (auto& t : texts) t = native_separators(std::move(t));
    return texts;
}

bool exists(const fs::path& path) { return path_exists(path); }

bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 600; ++i) {
        if (path_exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool is_folder(const fs::path& path) {
    try {
        return file_kind(path, true) == FileKind::directory;
    } catch (const Error&) {
        return false;
    }
}

void write_test_archive(const fs::path& path, const ZzipEntries& entries, std::string_view dictionary) {
    write_test_file(path, write_zzip_archive(entries, dictionary));
}

std::string read_test_file(const fs::path& path) {
    // Through the platform layer, which also reads extended-length paths.
    try {
        return read_file(path);
    } catch (const Error& e) {
        throw std::runtime_error("cannot read " + display_path(path) + ": " + e.full_text());
    }
}

std::string error_of(const std::function<void()>& f, std::string_view none) {
    try {
        f();
    } catch (const Error& e) {
        return e.full_text();
    }
    return std::string(none);
}

}  // namespace corvane::testing
