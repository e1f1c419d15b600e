#pragma once
// A file opened for reading at chosen offsets. Only a regular file opens,
// refused otherwise the way read_file refuses it (platform/fs.h). Failures
// throw the operating system's error (io_error of platform/fs.h).
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace corvane {

class InputFile {
public:
    static InputFile open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // The file's size in bytes now.
    std::uint64_t size() const;
    // Reads exactly `n` bytes from `offset`; fails with "unexpected end of
    // file" when the file ends first.
    void read_exact(std::uint64_t offset, char* buffer, std::size_t n) const;

private:
    // A descriptor on Linux, a HANDLE on Windows.
    explicit InputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace corvane
