#include "core/error.h"

namespace corvane {

Error::Error(std::string message) : message_(std::move(message)), full_(message_) {}

Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {
    full_ = message_ + ": " + cause_->full_text();
}

std::string Error::full_text() const { return full_; }

Error Error::context(std::string context) const& { return Error(std::move(context), *this); }

void fail(std::string message) { throw Error(std::move(message)); }

}  // namespace corvane
