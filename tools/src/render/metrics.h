// The board in the Prometheus text exposition format (version 0.0.4), for
// node_exporter's textfile collector.
#ifndef WANBOARD_TOOLS_RENDER_METRICS_H
#define WANBOARD_TOOLS_RENDER_METRICS_H

#include <string>

#include "board/board.h"

namespace cli {
inline namespace render {

// Every metric family of the board, each with # HELP and # TYPE.
// The first two are wanboard_build_info and wanboard_up (1).
std::string metrics_text(const Board &b);
// What there is without a region: wanboard_build_info and wanboard_up 0.
std::string metrics_without_region();

// A region text as a label value: backslash, double quote and newline
// escaped as the format requires, every other control character (C0, DEL,
// C1) written as the text "\xNN" (its backslash escaped), and every byte
// sequence that is not valid UTF-8 replaced by U+FFFD (one per maximal
// invalid subsequence).
std::string label_value(const std::string &text);

// The file name in the textfile directory.
constexpr const char *kTextfileName = "wanboard.prom";

// Replaces dir/wanboard.prom with text atomically: a temporary file in dir
// (not matching *.prom), written, synced, renamed over the old file.  On any
// error the old file stays as it was, the temporary file is removed, and a
// Failure says what went wrong.
void write_textfile(const std::string &dir, const std::string &text);

// Removes the temporary files of write_textfile in dir that a writer killed
// during a write left behind: only names of that pattern whose writer's
// process is gone, only regular files of this user that no writer holds
// locked, never through a symbolic link.  Returns how many it removed.
int remove_stale_temporaries(const std::string &dir);

}  // namespace render
}  // namespace cli

#endif
