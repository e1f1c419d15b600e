#pragma once
// The one way this system's code opens a file to read it (read_file,
// copy_file, InputFile): the open never blocks (a FIFO without writer, a
// device), never makes a terminal the controlling one, and refuses anything
// but a regular file.
#include <sys/stat.h>

#include <filesystem>

namespace corvane {

// Opens an existing file for reading; `st` receives its metadata. A folder
// fails with the system's "is a directory" error, any other kind of file
// with "not a regular file".
int open_regular_file(const std::filesystem::path& path, struct stat& st);

}  // namespace corvane
