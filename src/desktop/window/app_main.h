#pragma once
// The program's entry: finds the tool folder, opens the window and runs it
// until it is closed.

namespace corvane {

// Returns the process status: 0 when the window closed normally; otherwise
// the failure has been written to the standard error stream.
int app_main();

}  // namespace corvane
