#pragma once
// The messages background tasks send to the window: any number of progress
// texts, then exactly one final message.
#include <string>
#include <variant>

#include "core/error.h"
#include "desktop/channel.h"
#include "storage/scan_records.h"
#include "transfer/precheck.h"
#include "transfer/transfer_runner.h"

namespace corvane {

// A task's result: its value, or the error it failed with.
template <class T>
using TaskResult = std::variant<T, Error>;

struct ScanFinished {
    TaskResult<ScanResult> result;
};

struct PrecheckFinished {
    TaskResult<PrecheckReport> result;
};

// A stage text of the running transfer.
struct Progress {
    std::string text;
};

struct TransferFinished {
    TaskResult<TransferOutcome> result;
};

// Sent in place of a task's own final message when its work threw anything
// other than an Error.
struct Panicked {
    std::string text;
};

using TaskMessage = std::variant<ScanFinished, PrecheckFinished, Progress, TransferFinished, Panicked>;

using TaskSender = Sender<TaskMessage>;
using TaskReceiver = Receiver<TaskMessage>;

}  // namespace corvane
