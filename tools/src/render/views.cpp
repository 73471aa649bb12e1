// The text views of a board snapshot: pure functions from a Board (or a
// part of it) to the text that status and show print.
#include <algorithm>
#include <sstream>

#include "render/views.h"
#include "board/schema.h"
#include "base/system.h"
#include "board/cells.h"
#include "base/format.h"
#include "render/lead.h"

namespace cli {
inline namespace render {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Columns padded to their widest cell, two spaces apart, indented.
std::string table(const Rows &rows, const std::string &indent = "  ") {
  // One width per column; rows may differ in length, and a table with no rows at all comes out as
  // an empty string.
  std::vector<size_t> w;
  for (const auto &row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      // A row longer than those before it opens new columns. Since i grows by one, a single push
      // is enough each time.
      if (w.size() <= i) w.push_back(0);
      // Measured with display_width, the same measure the padding below subtracts, so w[i] is at
      // least as large as the width of any cell in its column.
      w[i] = std::max(w[i], display_width(row[i]));
    }
  std::string out;
  for (const auto &row : rows) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell of a row gets no padding. For the others the subtraction cannot wrap below
      // zero: a cell 2 wide in a column 5 wide is followed by 5 - 2 + 2 = 5 spaces.
      if (i + 1 < row.size()) line += std::string(w[i] - display_width(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Trailing spaces are gone by now, so a row that ends in an empty cell leaves no blanks
    // behind, and a row of only empty cells loses its indent too.
    out += line + "\n";
  }
  return out;
}

// The width status keeps to.
constexpr size_t kStatusColumns = 80;

// The columns left for column k of rows within width, the other columns as
// wide as their widest cell (indent and gaps as table() draws them); at
// least the width of its heading.
size_t room_for(const Rows &rows, size_t k, size_t width) {
  std::vector<size_t> w;
  for (const auto &row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (w.size() <= i) w.push_back(0);
      if (i != k) w[i] = std::max(w[i], display_width(row[i]));
    }
  size_t used = 2 + 2 * (w.empty() ? 0 : w.size() - 1);
  for (size_t x : w) used += x;
  const size_t heading = rows.empty() || rows[0].size() <= k ? 0 : display_width(rows[0][k]);
  return std::max(heading, used < width ? width - used : 0);
}

// The roles joined by commas within width: as many as fit, then how many
// more ("internet,IPv4,+5"), at least the first one and the count.
std::string roles_cell(const std::vector<std::string> &roles, size_t width) {
  if (roles.empty()) return "-";
  const std::string all = join(roles, ",");
  if (all.size() <= width) return all;
  std::string out = roles[0];
  size_t shown = 1;
  for (; shown < roles.size(); ++shown) {
    const std::string more = "+" + std::to_string(roles.size() - shown - 1);
    const std::string next = out + "," + roles[shown];
    // Room for this role and, unless it is the last, the count after it.
    if (next.size() + (shown + 1 < roles.size() ? 1 + more.size() : 0) > width) break;
    out = next;
  }
  return shown < roles.size() ? out + ",+" + std::to_string(roles.size() - shown) : out;
}

// Label/value lines.
struct Fields {
  Rows rows;
  Fields &add(const std::string &label, const std::string &value) {
    // The colon belongs to the label cell and so counts in the column width: values line up after
    // the longest label with its colon.
    rows.push_back({label + ":", value});
    return *this;
  }
  std::string str(const std::string &indent = "  ") const { return table(rows, indent); }
};

std::string ipv6_addr_text(const Ipv6 &v) {
  // For an all-zero address the prefix length is not looked at.
  return ipv6_is_zero(v.addr.data()) ? "-" : ipv6_prefix(v.addr.data(), v.prefix_len);
}

// show's lines of a record as label/value rows.
Fields lines_of(const ShowLines &lines) {
  Fields f;
  for (const auto &l : lines) f.add(l.first, l.second);
  return f;
}

// A region text or payload of any bytes, quoted for a terminal.
std::string preview(const uint8_t *data, size_t n) {
  // The length goes into the string, so zero bytes inside the data do not end the text early.
  return "\"" + printable(std::string(reinterpret_cast<const char *>(data), n)) + "\"";
}

// Payloads that are mostly text (three bytes in four printable ASCII, as
// length-prefixed names are) get a text preview beside their hex; binary
// ones (addresses) would only give a row of escapes.
std::string text_preview(const std::vector<uint8_t> &data) {
  size_t plain = 0;
  for (uint8_t ch : data) plain += ch >= 0x20 && ch < 0x7F;
  // Three in four without fractions: of 8 bytes, 6 plain ones pass (24 >= 24) and 5 do not (20 <
  // 24). Empty data needs its own test, since 0 >= 0 would pass and give a bare pair of quotes.
  return !data.empty() && plain * 4 >= data.size() * 3 ? preview(data.data(), data.size()) : "";
}

// The newest n samples of a history, and what the rest come to: the lowest,
// average and highest rate of all of them, and where the others are.
std::string samples_table(const char *name, const History &h, size_t n) {
  Rows rows{{"age", "bytes/s", "bandwidth", "bytes", "second/s", "second", "third"}};
  const size_t shown = std::min(n, h.samples.size());
  // low starts at the largest value so that the first sample replaces it.
  uint64_t low = UINT64_MAX, high = 0, sum = 0;
  for (const wanboard_rate_sample &s : h.samples) {
    low = std::min(low, s.bytes_rate);
    high = std::max(high, s.bytes_rate);
    // Each rate is divided before it is added, so the sum stays at or below the highest rate and
    // cannot overflow. Rounding down loses less than one byte/s per sample: rates 10 and 13 give 5
    // + 6 = 11.
    sum += s.bytes_rate / h.samples.size();
  }
  // Without samples low still holds its starting value, which would be printed as an enormous
  // rate.
  if (h.samples.empty()) low = 0;
  std::string head = std::string("  ") + name + " (newest first";
  // The note on what is left out appears only when something is: with n = 5, a history of 5
  // samples gets the plain heading.
  if (shown < h.samples.size())
    head += ", the " + std::to_string(shown) + " newest of " + std::to_string(h.samples.size()) +
            "; all in wanboard json, as bars in wanboard top";
  head += "):\n";
  // Computed over the whole history, so the lowest and highest may belong to samples the table
  // does not list.
  std::string summary = "    all " + std::to_string(h.samples.size()) + ": lowest " + bandwidth(bits_of(low)) +
                        ", average " + bandwidth(bits_of(sum)) + ", highest " + bandwidth(bits_of(high)) + "\n";
  for (size_t i = 0; i < shown; ++i) {
    const wanboard_rate_sample &s = h.samples[i];
    // The age is the index in the history, 0 being the newest sample. Only the rate is repeated as
    // a bandwidth; the second and third counters stay plain numbers.
    rows.push_back({std::to_string(i), std::to_string(s.bytes_rate), bandwidth(bits_of(s.bytes_rate)),
                    std::to_string(s.bytes_delta), std::to_string(s.second_rate), std::to_string(s.second_delta),
                    std::to_string(s.third_delta)});
  }
  return head + table(rows, "    ") + summary;
}

}  // namespace

std::string status_text(const Board &b) {
  std::ostringstream o;
  o << lead_line(b, now_seconds()) << "\n";
  o << "line daemon: " << daemon_text(b) << "\n";
  o << "internet:    " << internet_text(b) << "\n";
  // An image's up for is as of its newest stamp.
  if (b.image) o << "times:       device uptimes; the newest stamp is " << duration(b.clock.newest) << "\n";

  // The IPv4 side and the IPv6 side of each connection in use, a table
  // each, so that a row fits 80 columns; the roles give way first.
  Rows conns{{"#", "name", "roles", "IPv4", "address", "up for", "connects"}};
  Rows v6{{"#", "name", "IPv6", "address", "up for", "DS-Lite"}};
  std::vector<const Conn *> used;
  // A daemon that is gone keeps no connection up.
  const bool current = b.running || b.image;
  for (const Conn &c : b.conns) {
    if (!c.in_use) continue;
    used.push_back(&c);
    conns.push_back({std::to_string(c.nr), printable_or_dash(c.name), "", status_word(c.machine.status),
                     addr4(c.masqaddr), current ? connected_for(b.clock, c.machine, now_seconds()) : "-",
                     std::to_string(c.machine.connect_cnt)});
    if (c.v6.machine.status != WANBOARD_CONNSTATUS_DISABLED)
      v6.push_back({std::to_string(c.nr), printable_or_dash(c.name), status_word(c.v6.machine.status),
                    ipv6_addr_text(c.v6), current ? connected_for(b.clock, c.v6.machine, now_seconds()) : "-",
                    c.v6.ds_lite_active ? "on" : "off"});
  }
  const size_t room = room_for(conns, 2, kStatusColumns);
  for (size_t i = 0; i < used.size(); ++i) conns[i + 1][2] = roles_cell(used[i]->roles, room);
  o << "connections:" << (conns.size() == 1 ? " none in use\n" : "\n" + table(conns));
  if (v6.size() > 1) o << "IPv6:\n" << table(v6);

  Rows lines{{"#", "name", "mode", "sync", "upstream", "downstream", "max up", "max down"}};
  for (const Line &line : b.lines) {
    if (!line.in_use) continue;
    lines.push_back({std::to_string(line.nr), printable_or_dash(line.name), mode_name(line),
                     std::to_string(line.syncstatus), bandwidth(line.current_us_bits), bandwidth(line.current_ds_bits),
                     bandwidth(bits_of(line.max_us_bps)), bandwidth(bits_of(line.max_ds_bps))});
  }
  o << "sync groups:" << (lines.size() == 1 ? " none in use\n" : "\n" + table(lines));
  return o.str();
}

std::string conn_text(const Conn &c) {
  // The IPv6 part is the very text that ipv6_text gives on its own, under a heading, so the two
  // views cannot drift apart.
  return "connection " + std::to_string(c.nr) + "\n" + lines_of(fields_show(conn_fields(), c)).str() + "IPv6\n" +
         ipv6_text(c);
}

std::string ipv6_text(const Conn &c) { return lines_of(fields_show(ipv6_fields(), c.v6)).str(); }

std::string board_text(const Board &b) { return "board\n" + lines_of(fields_show(board_fields(), b)).str(); }

std::string dhcp_text(const Conn &c) {
  std::string out;
  // Appends one block to out for each store, so the order of the two calls below is the order of
  // the output.
  const auto store = [&](const char *title, const std::vector<Option> &opts) {
    out += std::string(title) + ": " + (opts.empty() ? "none\n" : std::to_string(opts.size()) + "\n");
    Rows rows;
    for (size_t i = 0; i < opts.size(); ++i) {
      const Option &o = opts[i];
      // An option that is not readable gets a note in place of its hex. The preview comes last
      // because it may be empty, and table trims an empty last cell.
      rows.push_back({std::to_string(i), "code " + std::to_string(o.code), std::to_string(o.len) + " bytes",
                      o.readable() ? hex(o.data.data(), o.data.size())
                                   : "(longer than " + std::to_string(kOptionDataMax) + " bytes, not readable)",
                      text_preview(o.data)});
    }
    // These rows have no header, so an empty store adds nothing after its "none".
    out += table(rows);
  };
  store("DHCPv4 options", c.dhcp);
  store("DHCPv6 options", c.dhcpv6);
  return out;
}

std::string line_text(const Board &b, const Line &line) {
  ShowLines lines = fields_show(line_fields(), line);
  // Whether it is the primary line is the board's to say: after "in use".
  const auto in_use = std::find_if(lines.begin(), lines.end(), [](const auto &l) { return l.first == "in use"; });
  lines.insert(in_use == lines.end() ? lines.end() : in_use + 1, {"primary", b.primary_line == line.nr ? "yes" : "no"});
  const Fields f = lines_of(lines);
  std::string out = "line " + std::to_string(line.nr) + "\n" + f.str();
  // The histories are read for a line in use only.
  if (line.upstream.samples.empty()) return out + "  rate histories: none (the line is not in use)\n";
  out += samples_table("upstream", line.upstream, 5);
  out += samples_table("downstream", line.downstream, 5);
  out += samples_table("multicast downstream", line.mc_downstream, 5);
  out += samples_table("guest downstream", line.guest_downstream, 5);
  Rows cls{{"class", "bytes/s", "bandwidth", "bytes"}};
  for (size_t t = 0; t < line.tclass.size(); ++t) {
    const wanboard_rate_sample &s = line.tclass[t].samples[0];
    cls.push_back({std::to_string(t), std::to_string(s.bytes_rate), bandwidth(bits_of(s.bytes_rate)),
                   std::to_string(s.bytes_delta)});
  }
  out += "  upstream traffic classes (newest sample):\n" + table(cls, "    ");
  return out;
}

std::string routes_text(const Board &b) {
  if (b.routes.empty()) return "routes: none\n";
  Rows rows{{"key", "state", "value1", "value2", "value3", "value4"}};
  for (const Route &r : b.routes)
    rows.push_back({std::to_string(r.key), std::to_string(r.state), word_text(r.v[0]), word_text(r.v[1]),
                    word_text(r.v[2]), word_text(r.v[3])});
  return "routes: " + std::to_string(b.routes.size()) + "\n" + table(rows);
}

std::string mcast_text(const Board &b) {
  std::string out;
  const auto list = [&](const char *title, const std::vector<McEntry> &v) {
    out += std::string(title) + ": " + (v.empty() ? "none\n" : std::to_string(v.size()) + "\n");
    // Unlike in dhcp_text, the rows start with a header, which would be printed above nothing if
    // an empty list went on.
    if (v.empty()) return;
    Rows rows{{"slot", "key", "group", "value"}};
    for (const McEntry &e : v)
      rows.push_back({std::to_string(e.slot), std::to_string(e.key),
                      ipv4(static_cast<uint32_t>(e.group)) + " (" + std::to_string(e.group) + ")",
                      std::to_string(e.value)});
    out += table(rows);
  };
  list("from WAN", b.mc_from_wan);
  list("to WAN", b.mc_to_wan);
  // The key, group and value are read only when a selection exists; the group is given both as an
  // address and as its number.
  out += "IPTV: " +
         (b.iptv.selected
              ? "connection " + std::to_string(b.iptv.key) + ", group " + ipv4(static_cast<uint32_t>(b.iptv.group)) +
                    " (" + std::to_string(b.iptv.group) + "), value " + std::to_string(b.iptv.value)
              : std::string("none selected")) +
         "\n";
  return out;
}

std::string log_text(const Board &b) {
  if (b.mc_log.empty()) return "multicast log: empty\n";
  std::string out = "multicast log: " + std::to_string(b.mc_log.size()) + " entries, oldest first\n";
  Rows rows;
  for (size_t i = 0; i < b.mc_log.size(); ++i) {
    // The entry is opaque: its bytes up to the trailing zeros, in hex and
    // as text, and how many zeros follow.
    size_t end = b.mc_log[i].size();
    while (end > 0 && b.mc_log[i][end - 1] == 0) --end;
    // Only zeros at the end are dropped, those between other bytes stay: 41 42 00 43 00 00 gives
    // end = 4 and zeros = 2.
    const size_t zeros = b.mc_log[i].size() - end;
    const std::string rest = zeros ? " (then " + std::to_string(zeros) + " zero bytes)" : "";
    // With nothing left to quote or dump, an all-zero entry takes one row instead of two.
    if (end == 0) {
      rows.push_back({std::to_string(i), "all " + std::to_string(zeros) + " bytes zero"});
      continue;
    }
    rows.push_back({std::to_string(i), preview(b.mc_log[i].data(), end) + rest});
    // The empty first cell puts the hex in the same column as the text above it, so both read as
    // one entry.
    rows.push_back({"", hex(b.mc_log[i].data(), end)});
  }
  return out + table(rows);
}

std::string nqos_text(const Board &b) {
  if (b.nqos.empty()) return "NQoS bridges: none\n";
  Rows rows{{"#", "name1", "name2", "value1", "value2", "value3", "value4"}};
  for (size_t i = 0; i < b.nqos.size(); ++i) {
    const NqosBridge &n = b.nqos[i];
    // The number in front is the position in the list.
    rows.push_back({std::to_string(i), printable_or_dash(n.name1), printable_or_dash(n.name2), std::to_string(n.v[0]),
                    std::to_string(n.v[1]), std::to_string(n.v[2]), std::to_string(n.v[3])});
  }
  return "NQoS bridges: " + std::to_string(b.nqos.size()) + "\n" + table(rows);
}

}  // namespace render
}  // namespace cli
