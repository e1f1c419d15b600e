#pragma once
// The processes of this machine: the names of those running, and the
// executable of this one.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

// A fresh snapshot of process names, as raw bytes (not necessarily UTF-8).
// On Linux each process contributes the file name of its executable when that
// link can be read, and its kernel name (/proc/<pid>/comm, at most 15 bytes)
// when the executable cannot be read or the kernel name says something else
// (a process started through a link, or one that renamed itself). Processes
// that vanish while the list is taken are skipped; listing never fails.
std::vector<std::string> process_names();

// Where a caller takes its process names from: process_names() in production,
// a fixed list in tests.
using ProcessListSource = std::function<std::vector<std::string>()>;

// The path of the running executable; throws Error with the OS text when the
// system cannot tell it.
std::filesystem::path current_executable_path();

}  // namespace corvane
