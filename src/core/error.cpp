/*
 * Joins each error's full text once, at construction, so that `what()` can return it without
 * allocating.
 */
#include "core/error.h"

namespace corvane {

Error::Error(std::string message, ErrorKind kind)
    : message_(std::move(message)), full_(message_), kind_(kind) {}

// `kind_` is declared after `cause_`, so it can read the stored cause; the parameter has been
// moved from by then.
Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))),
      kind_(cause_->kind()) {
    full_ = message_ + ": " + cause_->full_text();
}

std::string Error::full_text() const { return full_; }

Error Error::context(std::string context) const& { return Error(std::move(context), *this); }

Error Error::with_kind(ErrorKind kind) const& {
    Error copy = *this;
    copy.kind_ = kind;
    return copy;
}

void fail(std::string message) { throw Error(std::move(message)); }

}  // namespace corvane
