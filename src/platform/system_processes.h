#pragma once
// The system's own process list, behind process_names() and its test seam.
#include <string>
#include <vector>

namespace corvane {

// Every running process's name as the system reports it; never fails.
std::vector<std::string> system_process_names();

}  // namespace corvane
