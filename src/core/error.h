#pragma once
// The one error type of the project: a message with a chain of causes.
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace corvane {

class Error : public std::exception {
public:
    explicit Error(std::string message);
    Error(std::string message, Error cause);

    // This error's own message, without its causes.
    const std::string& message() const { return message_; }
    // The underlying cause, or nullptr.
    const Error* cause() const { return cause_.get(); }
    // The message followed by every cause's message, joined by ": ".
    std::string full_text() const;
    // Returns a new error whose message is `context` and whose cause is this one.
    Error context(std::string context) const&;

    const char* what() const noexcept override { return full_.c_str(); }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::string full_;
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
