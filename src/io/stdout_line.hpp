// Standard output for a diagnostic line written in the middle of an
// exchange, which runs under the controller and interpreter locks.
#pragma once

#include <string_view>

namespace jointbus::io {

// Writes `line` (shorter than PIPE_BUF) to fd 1 if fd 1 can take it at
// once, whatever kind of file it is and whoever owns it; otherwise drops
// it. Never waits, never leaves a SIGPIPE behind, never changes fd 1's
// file status flags (its open file description is shared).
void write_stdout_now(std::string_view line);

}  // namespace jointbus::io
