/*
 * Turns values of a board snapshot into the short texts the views print. The functions share no
 * state: what they show comes in as arguments, and only when() also reads the current time. The
 * Clock passed in decides how a stamp is read: on a device clock it is measured against the
 * clock's newest stamp, otherwise against calendar time.
 */
#include "board/cells.h"

#include "base/system.h"
#include "base/format.h"

namespace cli {
inline namespace board {

const char *status_name(int status) {
  // The range test comes first, so the library is asked only for statuses 0 to CONNECTED; callers
  // have to handle the nullptr.
  return status >= 0 && status <= WANBOARD_CONNSTATUS_CONNECTED ? lnkd_connstatus2str(status) : nullptr;
}

std::string status_word(int status) {
  const char *name = status_name(status);
  return name ? name : "status " + std::to_string(status);
}

std::string connected_for(const Clock &k, const StatusMachine &m, int64_t now) {
  if (m.status != WANBOARD_CONNSTATUS_CONNECTED || m.connect_uptime == 0) return "-";
  // Both sides are widened to signed 64 bits first, so a connect stamp ahead of the clock gives a
  // negative difference and "-": newest 100 and connect_uptime 130 give -30.
  const int64_t d = k.device ? static_cast<int64_t>(k.newest) - static_cast<int64_t>(m.connect_uptime)
                             : now - static_cast<int64_t>(m.connect_time);
  return d >= 0 ? duration(static_cast<uint64_t>(d)) : "-";
}

bool error_reported(const ErrorReport &e) { return e.code != 0 || e.detail != 0 || e.extra != 0 || !e.text.empty(); }

std::string error_line(const ErrorReport &e) {
  const std::string codes = std::to_string(e.code) + "/" + std::to_string(e.detail) + "/" + std::to_string(e.extra);
  return e.text.empty() ? codes : printable(e.text) + " (" + codes + ")";
}

uint64_t newest_rate(const History &h) { return h.samples.empty() ? 0 : h.samples[0].bytes_rate; }

std::string device_when(const Clock &k, uint32_t stamp) {
  if (stamp == 0) return "never";
  std::string out = "device uptime " + duration(stamp);
  if (stamp == k.newest) return out + " (the newest stamp in the image)";
  // Subtracted only once the stamp is known to be older; one past the newest falls through to the
  // bare uptime.
  if (stamp < k.newest) return out + " (" + duration(k.newest - stamp) + " before the newest stamp in the image)";
  return out;
}

std::string when(const Clock &k, uint32_t stamp, uint32_t calendar) {
  if (k.device) return device_when(k, stamp);
  // stamp alone tells whether the time is set; calendar is not tested.
  if (stamp == 0) return "never";
  const int64_t ago = now_seconds() - static_cast<int64_t>(calendar);
  return utc_time(calendar) + (ago >= 0 ? " (" + duration(static_cast<uint64_t>(ago)) + " ago)" : " (in the future)");
}

std::string addr4(uint32_t a) { return a ? ipv4(a) : "-"; }

std::string or_dash(const std::string &s) { return s.empty() ? "-" : s; }

std::string lifetimes_text(uint32_t first, uint32_t second) {
  return "valid " + lifetime(first) + ", preferred " + lifetime(second);
}

std::string bw_pair(const uint64_t v[2]) { return bandwidth(v[0]) + " / " + bandwidth(v[1]); }

const char *daemon_state(const Board &b) { return b.image ? "unknown" : b.running ? "running" : "not running"; }

std::string daemon_text(const Board &b) {
  if (b.image)
    return "unknown (the board is a saved image" +
           (b.writer_pid ? ", stamped by pid " + std::to_string(b.writer_pid) : std::string()) + ")";
  if (b.running) return "running, pid " + std::to_string(b.writer_pid);
  // A writer_pid of 0 means that no daemon has stamped the board.
  std::string why = b.writer_pid ? "pid " + std::to_string(b.writer_pid) + " is gone" : "none is stamped";
  if (b.last_seen) why += "; last seen " + utc_time(b.last_seen);
  return "not running (" + why + ")";
}

}  // namespace board
}  // namespace cli
