// Standard output as the command's product: a reader that stopped reading
// (a closed pipe) is no failure, a write that failed is.
#ifndef WANBOARD_TOOLS_BASE_OUTPUT_H
#define WANBOARD_TOOLS_BASE_OUTPUT_H

namespace cli {
inline namespace base {

// Gives SIGPIPE a handler that does nothing, so that a write to a closed
// pipe returns EPIPE instead of ending the program.
void quiet_closed_pipes();
// Standard output is a pipe or socket whose reading end is closed.
bool reader_gone();
// Standard output can take no more (flushed; a write failed or the reader
// of its pipe is gone).
bool output_stopped();
// The exit status of a command that ended with status: standard output
// flushed; output that could not be written is reported and makes it 1,
// but for a reader that went away.
int checked_output(int status);

}  // namespace base
}  // namespace cli

#endif
