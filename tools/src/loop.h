// The wanboard command: what every long-running subcommand shares.  SIGINT
// and SIGTERM ask the loop to stop instead of ending the program, so that
// each command finishes its step and leaves the board and the terminal in
// order.
#ifndef WANBOARD_CLI_LOOP_H
#define WANBOARD_CLI_LOOP_H

#include <stdint.h>

namespace cli {

// Installs the handlers for SIGINT and SIGTERM (without SA_RESTART, so a
// blocking call returns EINTR when one arrives).
void catch_stop_signals();
// True once SIGINT or SIGTERM has arrived.
bool stop_requested();
// Sleeps ms milliseconds, less when a stop signal arrives; returns false when
// the loop is to stop.
bool sleep_ms(long ms);
// Milliseconds of CLOCK_MONOTONIC, for the loops' deadlines.
int64_t monotonic_ms();

}  // namespace cli

#endif
