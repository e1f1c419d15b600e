#pragma once
// The one error type of the project: a message with a chain of causes, and a
// kind for the few failures that callers tell apart.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace corvane {

// What a caller may branch on when an error reaches it. An error made with a
// cause takes the cause's kind, so the kind survives context(); only failures
// that some caller handles apart have a kind of their own.
enum class ErrorKind : std::uint8_t {
    // Nothing to tell apart: the message is all there is.
    none,
    // A folder rename took place, but a flush after it failed
    // (rename_folder, platform/durable.h).
    rename_not_flushed,
    // The operating system reported a full disk (io_error, platform/fs.h).
    disk_full,
    // Another holder has the lock file (LockFile::acquire, platform/durable.h).
    lock_held,
    // zstd could not load an archive's dictionary (read_zzip_archive,
    // storage/zzip.h).
    damaged_dictionary,
};

class Error : public std::exception {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::none);
    // An error of the cause's kind.
    Error(std::string message, Error cause);

    // This error's own message, without its causes.
    const std::string& message() const { return message_; }
    // The underlying cause, or nullptr.
    const Error* cause() const { return cause_.get(); }
    ErrorKind kind() const { return kind_; }
    // The message followed by every cause's message, joined by ": ".
    std::string full_text() const;
    // Returns a new error whose message is `context` and whose cause is this
    // one; it has this error's kind.
    Error context(std::string context) const&;
    // This error with `kind` in place of its own; message and causes unchanged.
    Error with_kind(ErrorKind kind) const&;

    const char* what() const noexcept override { return full_.c_str(); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::string full_;
    ErrorKind kind_ = ErrorKind::none;
};

// Throws an Error with the given message.
[[noreturn]] void fail(std::string message);

// Runs `f`; an Error escaping it is rethrown with `context` as its new outer message.
template <class F>
auto with_context(const std::string& context, F&& f) -> decltype(f()) {
    try {
        return std::forward<F>(f)();
    } catch (const Error& e) {
        throw e.context(context);
    }
}

}  // namespace corvane
