#pragma once
// Thread services of the operating system.
#include <filesystem>

namespace corvane {

// Names the calling thread (a debugging aid: a failure changes nothing).
void set_current_thread_name(const char* name);

// The path of the running executable; throws Error with the OS text when the
// system cannot tell it.
std::filesystem::path current_executable_path();

}  // namespace corvane
