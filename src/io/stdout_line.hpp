// Standard output for a diagnostic line written in the middle of an
// exchange, which runs under the controller and interpreter locks.
#pragma once

#include <string_view>

namespace jointbus::io {

// Writes `line` (shorter than PIPE_BUF) to fd 1 where it can go without
// waiting; otherwise drops it. Never leaves a SIGPIPE behind nor takes one
// the caller had pending, never changes fd 1's file status flags (its open
// file description is shared). It can still wait where no kernel interface
// avoids it:
// - a regular file or block device, on any mount: a plain write, which
//   waits for the disk, a stalled mount (NFS, FUSE), and another writer of
//   the same file in the middle of its copy;
// - a character device other than a terminal whose driver polls writable
//   without being so (one without poll support);
// - a pipe or TCP socket whose lock another writer holds in the middle of
//   its copy: RWF_NOWAIT, O_NONBLOCK and MSG_DONTWAIT all wait for it;
// - a pipe that cannot be reopened (another user's, no /proc) on a kernel
//   that refuses RWF_NOWAIT, filled by another process between a poll and
//   the write;
// - a background job's terminal under `stty tostop`: SIGTTOU stops the
//   process, as job control does at any output.
void write_stdout_now(std::string_view line);

}  // namespace jointbus::io
