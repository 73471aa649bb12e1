#include "render/lead.h"

#include "board/cells.h"
#include "base/format.h"

namespace cli {
inline namespace render {

namespace {

bool connected(const StatusMachine &m) { return m.status == WANBOARD_CONNSTATUS_CONNECTED; }

// "internet" for a connection with a name, else "connection 3".
std::string conn_name(const Lead &l) {
  return l.name.empty() ? "connection " + std::to_string(l.conn) : printable(l.name);
}

// "internet (connection 0)", "connection 3".
std::string conn_label(const Lead &l) {
  const std::string nr = "connection " + std::to_string(l.conn);
  return l.name.empty() ? nr : printable(l.name) + " (" + nr + ")";
}

// "dual stack", "IPv4" or "IPv6": what of it is connected.
std::string families(const Lead &l) {
  return connected(l.v4) && connected(l.v6) ? "dual stack" : connected(l.v4) ? "IPv4" : "IPv6";
}

// How long it has been up: since the earlier connect of its connected
// sides, "" when no time is known (or it lies ahead).
std::string up_for(const Board &b, int64_t now) {
  const Lead &l = b.lead;
  const StatusMachine *first = nullptr;
  for (const StatusMachine *m : {&l.v4, &l.v6})
    if (connected(*m) && m->connect_uptime && (!first || m->connect_uptime < first->connect_uptime)) first = m;
  if (!first) return "";
  const std::string d = connected_for(b.clock, *first, now);
  return d == "-" ? "" : d;
}

// The error report that says why it is not online: IPv4's, else IPv6's.
const ErrorReport *why(const Lead &l) {
  if (error_reported(l.error)) return &l.error;
  if (error_reported(l.v6_error)) return &l.v6_error;
  return nullptr;
}

// "authentication failed (error 7/691)".
std::string error_words(const ErrorReport &e) {
  const std::string code = "error " + std::to_string(e.code) + "/" + std::to_string(e.detail);
  return e.text.empty() ? code : printable(e.text) + " (" + code + ")";
}

// Why an internet that is not online is not, in words.
std::string offline_words(const Board &b) {
  const Lead &l = b.lead;
  if (!l.in_use) return "no internet connection (" + conn_label(l) + " is not in use)";
  // Dialling now, or down while it is to stay online or has a redial
  // reported: it tries again.
  const bool down = l.v4.status == WANBOARD_CONNSTATUS_DISCONNECTED;
  const bool trying = l.v4.status == WANBOARD_CONNSTATUS_CONNECTING || l.v6.status == WANBOARD_CONNSTATUS_CONNECTING ||
                      (down && (l.always_online || l.redial_first != 0 || l.redial_second != 0));
  if (const ErrorReport *e = why(l))
    return error_words(*e) + (trying ? ", retrying" : b.internet_usable ? ", dials on demand" : "");
  if (b.internet_usable) return "dials on demand (" + conn_label(l) + " is " + status_word(l.v4.status) + ")";
  return conn_label(l) + " is " + status_word(l.v4.status) + " (IPv6 " + status_word(l.v6.status) + ")";
}

}  // namespace

std::string internet_text(const Board &b) {
  const Lead &l = b.lead;
  const std::string usable = b.internet_usable ? "usable: " + conn_label(l) + " dials on demand" : "not usable";
  if (b.internet_online) return "online via " + conn_label(l) + ", " + families(l);
  if (b.image)
    return std::string(connected(l.v4) || connected(l.v6) ? "up" : "offline") + " via " + conn_label(l) +
           " when saved" + (b.internet_usable ? ", usable" : ", not usable");
  if (!b.running) return "offline: no line daemon runs";
  return "offline; " + usable;
}

std::string lead_line(const Board &b, int64_t now) {
  const Lead &l = b.lead;
  if (b.image) {
    const bool up = connected(l.v4) || connected(l.v6);
    return "saved image: the internet was " + (up ? "up via " + conn_name(l) + " (" + families(l) + ") when saved"
                                                  : "offline when saved: " + offline_words(b));
  }
  if (!b.running)
    return "line daemon not running" + (b.last_seen ? ", last seen " + utc_time(b.last_seen) : std::string()) +
           ": last known values below";
  if (b.internet_online) {
    const std::string d = up_for(b, now);
    return "online via " + conn_name(l) + " (" + families(l) + ")" + (d.empty() ? "" : " for " + d);
  }
  return "offline: " + offline_words(b);
}

}  // namespace render
}  // namespace cli
