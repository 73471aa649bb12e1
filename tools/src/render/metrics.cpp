// The board for Prometheus, in the text exposition format.  Label
// values come from the region, which any attached process may write, so
// each one is escaped and made valid UTF-8 before it reaches the file.
#include "render/metrics.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "board/schema.h"
#include "board/cells.h"
#include "base/format.h"
#include "region/loop.h"

namespace cli {
inline namespace render {

namespace {

using Labels = std::vector<std::pair<const char *, std::string>>;

// Collects the families in order.  A family's header is written with its
// first sample, so a family without samples is left out altogether.
class Exposition {
 public:
  // Only keeps the header; the next family() replaces it if no sample came in between. The name
  // stays in force for the samples that follow.
  void family(const char *name, const char *type, const char *help) {
    name_ = name;
    header_ = std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // Only label values are escaped. Label names and the value go out as given, so the value must
  // already be a number in the format's notation.
  void sample(const Labels &labels, const std::string &value) {
    if (!header_.empty()) {
      out_ += header_;
      header_.clear();
    }
    out_ += name_;
    // Without labels the braces are left out, as in "wanboard_up 1"; with them a line reads
    // wanboard_connection_up{conn="0",family="ipv4"} 1.
    if (!labels.empty()) {
      out_ += '{';
      for (size_t i = 0; i < labels.size(); ++i) {
        if (i) out_ += ',';
        out_ += labels[i].first;
        out_ += "=\"";
        out_ += label_value(labels[i].second);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += value;
    out_ += '\n';
  }
  const std::string &text() const { return out_; }

 private:
  std::string name_, header_, out_;
};

// Callers cast to pick one of the two overloads: an int or a uint32_t converts equally well to
// both, and the call would not compile.
std::string num(long long v) { return std::to_string(v); }
std::string num(uint64_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "1" : "0"; }

// The fields of a table that are metrics of their own (Field::metric): one
// gauge family each, a sample per record with its labels, the field's value.
template <typename Rec>
void field_families(Exposition &e, Table<Rec> t, const std::vector<std::pair<Labels, const Rec *>> &records) {
  // Fields outside, records inside: the format wants all samples of a family together under one
  // header.
  for (const Field<Rec> &f : t) {
    if (!f.metric) continue;
    e.family(f.metric, "gauge", f.help);
    // dump() gives the value as JSON text, so a field with a metric name must hold a number; a
    // quoted string would not be a valid sample.
    for (const auto &r : records) e.sample(r.first, f.value(*r.second).dump());
  }
}
// Bandwidths the board holds in bits per second, given in bytes per second
// (the base unit): an exact decimal, as eighths end in at most three digits.
std::string bits_as_bytes(uint64_t bits) {
  // 1000 bits give "125"; 1001 bits give 125 and one eighth, "125.125"; 1004 bits give 125 and
  // four eighths, whose "500" is cut to "5", so "125.5".
  std::string out = num(bits / 8);
  // From 1 to 7 here, so the fraction runs from 125 to 875: it has three digits and a digit other
  // than 0, at which the loop that strips zeros stops.
  if (const uint64_t eighths = bits % 8) {
    char frac[8];
    snprintf(frac, sizeof frac, "%03u", static_cast<unsigned>(eighths * 125));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}
// Remaining lifetimes: 0xFFFFFFFF is infinite, which the format can say.
std::string lifetime_value(uint32_t s) { return s == kInfinite ? "+Inf" : num(static_cast<uint64_t>(s)); }

// Works on its own copy, so calls can be nested and the caller's labels can serve for the next
// sample.
Labels with(Labels l, const char *name, std::string value) {
  l.emplace_back(name, std::move(value));
  return l;
}
// Series carry the labels that identify them (conn, family, line), which
// never change; what describes a connection or a line (its name, its mode)
// is on its _info series only, to be joined on the identifying label, so a
// rename does not make new series of everything.
Labels conn_labels(const Conn &c) { return {{"conn", std::to_string(c.nr)}}; }
Labels line_labels(const Line &line) { return {{"line", std::to_string(line.nr)}}; }
// A mode without a text appears as its number, so the label is not left empty.
Labels line_info_labels(const Line &line) {
  return {{"line", std::to_string(line.nr)},
          {"name", line.name},
          {"mode", line.mode_text ? line.mode_text : std::to_string(line.mode)}};
}
// A side whose status is disabled is not there: it gets no series.
bool ipv6_enabled(const Conn &c) { return c.v6.machine.status != WANBOARD_CONNSTATUS_DISABLED; }

// Prefix length of a contiguous IPv4 netmask, empty for any other mask.
std::string netmask_length(uint32_t mask) {
  int n = 0;
  while (n < 32 && (mask & (0x80000000u >> n))) ++n;
  // Zero bits are a case of their own because shifting a 32-bit value by 32 is undefined; mask 0
  // gives "0".
  const uint32_t contiguous = n == 0 ? 0 : ~0u << (32 - n);
  return mask == contiguous ? std::to_string(n) : std::string();
}

// One status machine of a connection, IPv4 or IPv6, with what goes with it.
struct Side {
  const char *family;
  // Points into the Conn that sides() was given, so a Side must not outlive it.
  const StatusMachine *machine;
  int error_code;
  std::string address, prefix_length;
};

std::vector<Side> sides(const Conn &c) {
  // The IPv4 side is listed whatever its status, so a disabled one shows up with status 0; only
  // the IPv6 side can be absent.
  std::vector<Side> v{{"ipv4", &c.machine, c.error.code, ipv4(c.ipaddress), netmask_length(c.netmask)}};
  if (ipv6_enabled(c))
    v.push_back({"ipv6", &c.v6.machine, c.v6.error.code, ipv6(c.v6.addr.data()), std::to_string(c.v6.prefix_len)});
  return v;
}

// What every exposition starts with: the build, and whether there is a board.
void preamble(Exposition &e, bool present) {
  e.family("wanboard_build_info", "gauge",
           "Versions of the wanboard command and of the libwanboard it runs with; always 1.");
  e.sample({{"version", WANBOARD_CLI_VERSION}, {"library_version", wanboard_version()}}, "1");
  e.family("wanboard_up", "gauge", "1 when the board's region exists and was read, else 0 (then no other series).");
  // Written in both cases, so a scrape can tell a missing region from a command that gave no
  // output.
  e.sample({}, present ? "1" : "0");
}

}  // namespace

// Goes through the bytes once: ASCII is escaped where needed, whole UTF-8 sequences are copied,
// and invalid bytes are replaced. The result can stand between the quotes of a label as it is.
std::string label_value(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // A control character becomes the text printable() shows for it ("\x1b"),
  // its backslash escaped: the format has no escape of its own for them.
  const auto visible = [&](unsigned char c) {
    char buf[8];
    // Puts two backslashes into the output: byte 0x1B is written as \\x1b, which a parser of the
    // format reads back as \x1b.
    snprintf(buf, sizeof buf, "\\\\x%02x", c);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      // Newline has an escape in the format and is therefore tested before the range of control
      // characters, which would take it too.
      if (c == '\\') out += "\\\\";
      else if (c == '"') out += "\\\"";
      else if (c == '\n') out += "\\n";
      else if (c < 0x20 || c == 0x7F) visible(c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    bool whole = false;
    // Gives the length of the sequence at i and says in whole whether it is complete and valid.
    // The loop moves on by n in each case, so n must be at least 1.
    const size_t n = utf8_sequence(s, i, whole);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. Both bytes are shown, so C2 85 becomes
    // \\xc2\\x85, while C2 A0, a no-break space, is copied. The tests of whole and n come first
    // and keep byte(i + 1) inside the string.
    if (whole && n == 2 && c == 0xC2 && byte(i + 1) <= 0x9F) visible(c), visible(byte(i + 1));  // a C1 control
    else if (whole) out.append(s, i, n);
    else out += "\xEF\xBF\xBD";  // U+FFFD for the invalid bytes up to here
    i += n;
  }
  return out;
}

std::string metrics_without_region() {
  Exposition e;
  preamble(e, false);
  return e.text();
}

namespace {

// The line daemon and the internet.
void daemon_families(Exposition &e, const Board &b) {
  e.family("wanboard_region_image", "gauge",
           "1 when the board is a saved image (a read-only copy no daemon writes; the daemon series are then "
           "absent, the daemon's state being unknown), else 0.");
  e.sample({}, flag(b.image));
  e.family("wanboard_daemon_running", "gauge",
           "1 when the line daemon is running (its stamped process exists), else 0; absent for a saved image.");
  // family() is called in any case and only the sample depends on the condition; with no sample
  // the header is not written either. The same pattern serves for the pid and for internet_online.
  if (!b.image) e.sample({}, flag(b.running));
  e.family("wanboard_daemon_pid", "gauge", "Process id of the running line daemon; absent while none runs.");
  if (b.running) e.sample({}, num(static_cast<long long>(b.writer_pid)));
  e.family("wanboard_internet_online", "gauge",
           "1 when the internet is online: the line daemon runs and the active internet connection has IPv4 or "
           "IPv6 connected; else 0 (always 0 while the daemon is not running); absent for a saved image.");
  if (!b.image) e.sample({}, flag(b.internet_online));
  e.family("wanboard_internet_usable", "gauge",
           "1 when the internet is usable as the library has it: online, or a connection that dials on demand "
           "(connecting or disconnected without staying always online), so it may be 1 with nothing connected "
           "and with no line daemon running; else 0. Alert on wanboard_internet_online.");
  // Given for a saved image too, unlike internet_online.
  e.sample({}, flag(b.internet_usable));
  e.family("wanboard_internet_dualstack", "gauge",
           "1 when the internet connection runs IPv4 and IPv6 (dual stack), else 0.");
  e.sample({}, flag(b.dualstack));
  e.family("wanboard_internet_active_connection", "gauge", "Number of the connection that carries the internet (0-8).");
  e.sample({}, num(static_cast<long long>(b.roles.active_internet)));
  // The board is a single record without labels, so each of its metric fields gives one plain
  // sample.
  field_families(e, board_fields(), {{Labels(), &b}});
}

// The per-family series of every connection in use.
void conn_families(Exposition &e, const Board &b, const std::vector<const Conn *> &conns) {
  // One row per family. The value functions are lambdas without captures, which is what lets them
  // convert to plain function pointers; what they need comes in as arguments. An empty string from
  // one means no sample for that side.
  struct PerSide {
    const char *name, *type, *help;
    std::string (*value)(const Side &, const Board &);
  };
  const PerSide per_side[] = {
      {"wanboard_connection_up", "gauge",
       "1 when the connection is connected in this address family, else 0. While the line daemon is not running "
       "this and every connection series hold the last values it left: join on wanboard_daemon_running.",
       [](const Side &s, const Board &) { return flag(s.machine->status == WANBOARD_CONNSTATUS_CONNECTED); }},
      {"wanboard_connection_status", "gauge",
       "Status of the connection: 0 disabled, 1 no sync, 2 autodetect, 3 disconnected, 4 connecting, 5 connected.",
       [](const Side &s, const Board &) { return num(static_cast<long long>(s.machine->status)); }},
      {"wanboard_connection_connects_total", "counter",
       "Connects of the connection since the line daemon started counting.",
       [](const Side &s, const Board &) { return num(static_cast<long long>(s.machine->connect_cnt)); }},
      {"wanboard_connection_last_connect_timestamp_seconds", "gauge",
       "Calendar time of the last connect in seconds since 1970; 0 when it never connected; absent for a saved "
       "image, whose times are the device's uptimes (see wanboard_connection_last_connect_uptime_seconds).",
       [](const Side &s, const Board &bd) {
         // The empty string makes the loop below skip the sample; for an image, where that holds
         // for every side, the family disappears with its header.
         if (bd.image) return std::string();
         // Whether there was a connect is read from the uptime stamp and not from the calendar
         // time, which is used only once the stamp is set.
         return s.machine->connect_uptime ? num(static_cast<uint64_t>(s.machine->connect_time)) : std::string("0");
       }},
      {"wanboard_connection_last_connect_uptime_seconds", "gauge",
       "Uptime of the writer's machine at the last connect (the stamp itself); 0 when it never connected.",
       [](const Side &s, const Board &) { return num(static_cast<uint64_t>(s.machine->connect_uptime)); }},
      {"wanboard_connection_error_code", "gauge",
       "Code of the last error the line daemon reported for the connection (0: none).",
       [](const Side &s, const Board &) { return num(static_cast<long long>(s.error_code)); }},
  };
  // The family is the outer loop, so that its samples for all connections and sides stand
  // together; sides() is worked out again for each family.
  for (const PerSide &f : per_side) {
    e.family(f.name, f.type, f.help);
    for (const Conn *c : conns)
      for (const Side &s : sides(*c)) {
        const std::string v = f.value(s, b);
        if (!v.empty()) e.sample(with(conn_labels(*c), "family", s.family), v);
      }
  }
  e.family("wanboard_connection_info", "gauge", "Address, prefix length and interface of the connection; always 1.");
  for (const Conn *c : conns)
    for (const Side &s : sides(*c)) {
      // The name, interface and address stand only here. When one of them changes, this family
      // gets a new series while the others, labelled by conn and family, go on.
      Labels l = with(with(conn_labels(*c), "name", c->name), "family", s.family);
      l.emplace_back("interface", c->ifacename);
      l.emplace_back("address", s.address);
      l.emplace_back("prefix_length", s.prefix_length);
      e.sample(l, "1");
    }
  // These fields belong to the connection as a whole, so their samples carry conn but no family
  // label. The records are pointers into the board.
  std::vector<std::pair<Labels, const Conn *>> conn_records;
  for (const Conn *c : conns) conn_records.emplace_back(conn_labels(*c), c);
  field_families(e, conn_fields(), conn_records);
}

// The IPv6 parameters belong to an IPv6 side that is not disabled.
void ipv6_families(Exposition &e, const std::vector<const Conn *> &conns) {
  // Filtered once for all families below. If no connection has an enabled IPv6 side, none of them
  // gets a sample and all are left out.
  std::vector<const Conn *> v6conns;
  for (const Conn *c : conns)
    if (ipv6_enabled(*c)) v6conns.push_back(c);
  e.family("wanboard_delegated_prefix_set", "gauge", "1 when the connection holds a delegated IPv6 prefix, else 0.");
  // Gives 0 for a connection without a prefix, whereas the info and lifetime families below have
  // no series for it.
  for (const Conn *c : v6conns) e.sample(conn_labels(*c), flag(c->v6.delegated.is_set));
  e.family("wanboard_delegated_prefix_info", "gauge", "The delegated IPv6 prefix of the connection; always 1.");
  for (const Conn *c : v6conns) {
    const auto &d = c->v6.delegated;
    if (d.is_set) e.sample(with(conn_labels(*c), "prefix", ipv6_prefix(d.prefix.data(), d.prefix_len)), "1");
  }
  e.family(
      "wanboard_delegated_prefix_lifetime_remaining_seconds", "gauge",
      "Remaining valid and preferred lifetime of the delegated prefix (the first and the second the line daemon gave); +Inf: infinite.");
  for (const Conn *c : v6conns) {
    const auto &d = c->v6.delegated;
    if (!d.is_set) continue;
    // lifetime_value() turns 0xFFFFFFFF into +Inf; another value, such as 3600, is given as it is.
    e.sample(with(conn_labels(*c), "lifetime", "valid"), lifetime_value(d.lifetime1));
    e.sample(with(conn_labels(*c), "lifetime", "preferred"), lifetime_value(d.lifetime2));
  }
  e.family("wanboard_ipv6_dns_servers", "gauge", "IPv6 DNS servers the connection learned.");
  // A connection without IPv6 DNS servers gives 0, not a missing series.
  for (const Conn *c : v6conns) e.sample(conn_labels(*c), num(static_cast<uint64_t>(c->v6.dns.size())));
  std::vector<std::pair<Labels, const Ipv6 *>> v6_records;
  // The address of the v6 part inside the board's connection, not a copy, so the board must stay
  // unchanged until the families are written.
  for (const Conn *c : v6conns) v6_records.emplace_back(conn_labels(*c), &c->v6);
  field_families(e, ipv6_fields(), v6_records);
}

// Values with an upstream and a downstream side.
void direction_families(Exposition &e, const std::vector<const Line *> &lines) {
  // A name and two readers, one for each direction, so that a new pair of values needs only one
  // more row in the table.
  struct PerDirection {
    const char *name, *help;
    std::string (*up)(const Line &);
    std::string (*down)(const Line &);
  };
  // The units differ by row: the sync and current bandwidths are converted by bits_as_bytes(),
  // while the two maximum rates are passed on unchanged. In sync_bw index 0 is upstream and index
  // 1 downstream.
  const PerDirection per_direction[] = {
      {"wanboard_line_sync_bandwidth_bytes_per_second",
       "Sync bandwidth of the line (the board holds it in bits per second).",
       [](const Line &line) { return bits_as_bytes(line.sync_bw[0]); },
       [](const Line &line) { return bits_as_bytes(line.sync_bw[1]); }},
      {"wanboard_line_max_rate_bytes_per_second", "Maximum rate of the line: the fixed cap, or the highest rate seen.",
       [](const Line &line) { return num(line.max_us_bps); }, [](const Line &line) { return num(line.max_ds_bps); }},
      {"wanboard_line_recent_max_rate_bytes_per_second", "Highest rate among the line's last 20 samples.",
       [](const Line &line) { return num(line.us_bps_curr_max); },
       [](const Line &line) { return num(line.ds_bps_curr_max); }},
      {"wanboard_line_bandwidth_bytes_per_second",
       "Current bandwidth of the line: its newest upstream and downstream rate (the board holds it in bits per second).",
       [](const Line &line) { return bits_as_bytes(line.current_us_bits); },
       [](const Line &line) { return bits_as_bytes(line.current_ds_bits); }},
  };
  for (const PerDirection &f : per_direction) {
    e.family(f.name, "gauge", f.help);
    for (const Line *line : lines) {
      e.sample(with(line_labels(*line), "direction", "upstream"), f.up(*line));
      e.sample(with(line_labels(*line), "direction", "downstream"), f.down(*line));
    }
  }
}

void line_families(Exposition &e, const Board &b) {
  // The lines in use; the families below go by this list, apart from wanboard_line_in_use.
  std::vector<const Line *> lines;
  for (const Line &line : b.lines)
    if (line.in_use) lines.push_back(&line);
  e.family("wanboard_line_in_use", "gauge", "1 when the sync group (line) is in use (it has a name), else 0.");
  // Goes over all lines of the board, so an unused one is seen as 0 instead of missing.
  for (const Line &line : b.lines) e.sample(line_labels(line), flag(line.in_use));
  e.family("wanboard_line_info", "gauge", "Name and mode of a line in use; always 1.");
  for (const Line *line : lines) e.sample(line_info_labels(*line), "1");
  std::vector<std::pair<Labels, const Line *>> line_records;
  for (const Line *line : lines) line_records.emplace_back(line_labels(*line), line);
  field_families(e, line_fields(), line_records);
  direction_families(e, lines);
  e.family(
      "wanboard_line_rate_bytes_per_second", "gauge",
      "Newest rate sample of a traffic stream of the line; the downstream includes its multicast and guest parts.");
  for (const Line *line : lines) {
    // Multicast and guest traffic is part of the downstream already, so a sum over the stream
    // label would count it twice.
    const std::pair<const char *, const History *> streams[] = {{"upstream", &line->upstream},
                                                                {"downstream", &line->downstream},
                                                                {"multicast_downstream", &line->mc_downstream},
                                                                {"guest_downstream", &line->guest_downstream}};
    for (const auto &st : streams) e.sample(with(line_labels(*line), "stream", st.first), num(newest_rate(*st.second)));
  }
  // The class label is the position in tclass, so the order of that array is part of what the
  // series mean.
  e.family("wanboard_line_traffic_class_rate_bytes_per_second", "gauge",
           "Newest rate sample of an upstream traffic class (0-9) of the line.");
  for (const Line *line : lines)
    for (size_t t = 0; t < line->tclass.size(); ++t)
      e.sample(with(line_labels(*line), "class", std::to_string(t)), num(newest_rate(line->tclass[t])));
}

void table_families(Exposition &e, const Board &b) {
  e.family("wanboard_routes", "gauge", "Entries in the route table.");
  // The counts here are written even when a table is empty, as 0, so these series do not come and
  // go with the entries.
  e.sample({}, num(static_cast<uint64_t>(b.routes.size())));
  e.family("wanboard_multicast_memberships", "gauge", "Multicast group memberships, from the WAN and to the WAN.");
  e.sample({{"direction", "from_wan"}}, num(static_cast<uint64_t>(b.mc_from_wan.size())));
  e.sample({{"direction", "to_wan"}}, num(static_cast<uint64_t>(b.mc_to_wan.size())));
}

}  // namespace

// The functions below append to one Exposition in the order they are called, which is the order of
// the text. A family name must be used by only one of them, or its samples would stand in two
// groups under two headers.
std::string metrics_text(const Board &b) {
  Exposition e;
  preamble(e, true);
  daemon_families(e, b);
  // Pointers into b.conns, shared by the IPv4 and IPv6 families; a connection that is not in use
  // gets no series.
  std::vector<const Conn *> conns;
  for (const Conn &c : b.conns)
    if (c.in_use) conns.push_back(&c);
  conn_families(e, b, conns);
  ipv6_families(e, conns);
  line_families(e, b);
  table_families(e, b);
  return e.text();
}

}  // namespace render
}  // namespace cli
