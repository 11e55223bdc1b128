// Standard output for a diagnostic line written in the middle of an
// exchange, which runs under the controller and interpreter locks.
#pragma once

#include <string_view>

namespace jointbus::io {

// Writes `line` (shorter than PIPE_BUF) to fd 1 where it can go without
// waiting; otherwise drops it. Never leaves a SIGPIPE behind nor takes one
// the caller had pending, never changes fd 1's file status flags (its open
// file description is shared). Waits only in the one case no kernel
// interface covers: a pipe that cannot be reopened (another user's, no
// /proc) on a kernel that refuses RWF_NOWAIT, filled by another process
// between a poll and the write.
void write_stdout_now(std::string_view line);

}  // namespace jointbus::io
