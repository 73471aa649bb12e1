#include "board/board.h"

#include "board/roles.h"
#include "board/schema.h"
#include "board/stamps.h"

#include <string.h>
#include <sys/mman.h>

#include <array>

#include "fundus.h"

namespace cli {
inline namespace board {

std::vector<std::string> roles_of(const Roles &r, int n) {
  std::vector<std::string> out;
  for (size_t k = 0; k < kRoleCount; ++k)
    if (r.*kRoleTable[k].member == n) out.push_back(kRoleTable[k].name);
  return out;
}

std::string mode_name(const Line &line) {
  return line.mode_text ? line.mode_text : "mode " + std::to_string(line.mode);
}

namespace {

// The fields of a table that the scope asks for, from record n: those
// of a record in use only (kInUseOnly) when in_use.
template <typename Rec>
void read_fields(Table<Rec> t, Rec &r, int n, bool details, bool in_use = false) {
  for (const Field<Rec> &f : t)
    if (f.read && (details || !f.is(kDetailsOnly)) && f.is(kInUseOnly) == in_use) f.read(r, n, details);
}

Roles read_roles() {
  Roles r;
  for (size_t k = 0; k < kRoleCount; ++k) r.*kRoleTable[k].member = kRoleTable[k].get();
  return r;
}

// Connection n in the scope: the fields of its table and of its IPv6
// side's (of each only what events compare, without details), its roles,
// and whether it is in use.
Conn read_conn(int n, const Roles &roles, bool details) {
  Conn c;
  c.nr = n;
  c.roles = roles_of(roles, n);
  read_fields(conn_fields(), c, n, details);
  read_fields(ipv6_fields(), c.v6, n, details);
  c.in_use = !c.name.empty() || c.machine.status != 0 || c.v6.machine.status != 0;
  return c;
}

Line read_line(int n, bool details) {
  Line line;
  line.nr = n;
  read_fields(line_fields(), line, n, details);
  line.in_use = !line.name.empty();
  if (line.in_use) read_fields(line_fields(), line, n, details, true);
  return line;
}

}  // namespace

namespace {

// The storage of the snapshots read_board takes, one per thread that reads
// (the library keeps no memory of its own): pages mapped with their page
// table entries made at once, so the first copy into them does not fault
// page by page (a short command takes one snapshot; the faults were most
// of its cost).
struct SnapshotStorage {
  wanboard_snapshot *snap = nullptr;
  bool mapped = false;
  SnapshotStorage() {
    void *p = mmap(nullptr, sizeof(wanboard_snapshot), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    mapped = p != MAP_FAILED;
    snap = mapped ? static_cast<wanboard_snapshot *>(p) : new wanboard_snapshot;
  }
  ~SnapshotStorage() {
    if (mapped) munmap(snap, sizeof(wanboard_snapshot));
    else delete snap;
  }
  SnapshotStorage(const SnapshotStorage &) = delete;
  SnapshotStorage &operator=(const SnapshotStorage &) = delete;
};

wanboard_snapshot &snapshot_storage() {
  thread_local SnapshotStorage storage;
  return *storage.snap;
}

// The calling thread's snapshot for as long as a board is read from it.
struct SnapshotView {
  SnapshotView() { wanboard_snapshot_take(&snapshot_storage()); }
  ~SnapshotView() { wanboard_snapshot_release(); }
  SnapshotView(const SnapshotView &) = delete;
  SnapshotView &operator=(const SnapshotView &) = delete;
};

}  // namespace

Board read_board(const ReadScope &scope) {
  // Every getter below reads one copy of the region, taken in one reader
  // section: the board as of one instant, and no lock held while it is
  // read, so a reader stopped in its section delays this one at most
  // by the lock's preference for the waiting writer.
  const SnapshotView view;
  Board b;
  b.uptime = get_uptime();
  b.changes = wanboard_get_change_count();
  // The stamp of the snapshot and whether its process lives now; the
  // globals derived from them (online) read them.
  b.writer_pid = wanboard_get_writer_pid();
  b.running = wanboard_is_running() != 0;
  b.image = wanboard_is_image() != 0;
  if (b.image) b.running = false;  // a process of that number here says nothing about the image
  // Whether each connection is blank, asked once per read: a read of every
  // connection with details takes a blank one as a copy of the first blank
  // one, and so does the newest stamp when that read asks anyway.  The test
  // reads every byte of a blank connection's records, about what reading
  // its stamps costs, so a read that would not ask reads every stamp.
  std::array<int8_t, WANBOARD_CONNECTIONS> blank_state;
  blank_state.fill(-1);
  const auto is_blank = [&blank_state](int n) {
    int8_t &s = blank_state[static_cast<size_t>(n)];
    if (s < 0) s = wanboard_is_blank_conn(n) == 1 ? 1 : 0;
    return s == 1;
  };
  // An image's times are told against its newest stamp; a writer that is
  // gone was last seen at its newest stamp.  A running one needs neither.
  if (b.image || !b.running) {
    std::array<bool, WANBOARD_CONNECTIONS> blank{};
    if (scope.conns && scope.conn < 0 && scope.details)
      for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) blank[static_cast<size_t>(n)] = is_blank(n);
    const uint32_t newest = newest_stamp(blank);
    b.clock.device = b.image;
    b.clock.newest = b.image ? newest : 0;
    b.last_seen = b.image || newest == 0 ? 0 : boot_time() + newest;
  }
  b.roles = read_roles();
  b.lead = read_lead(b.roles.active_internet);
  if (scope.globals) read_fields(board_fields(), b, 0, true);
  // A connection whose records are all zero reads as every other such one
  // does: the first is read through the getters, the others are copies of
  // it with their own number and roles.  Only for a read with details: the
  // library's test reads every byte of the records, more than the few
  // fields a read without details takes.
  if (scope.conns) {
    b.conns.reserve(WANBOARD_CONNECTIONS);
    int blank = -1;  // the index in b.conns of the blank connection read
    for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
      if (scope.conn >= 0 && n != scope.conn) continue;
      const bool blank_conn = scope.details && is_blank(n);
      if (blank_conn && blank >= 0) {
        Conn c = b.conns[static_cast<size_t>(blank)];
        c.nr = n;
        c.roles = roles_of(b.roles, n);
        b.conns.push_back(std::move(c));
        continue;
      }
      if (blank_conn) blank = static_cast<int>(b.conns.size());
      b.conns.push_back(read_conn(n, b.roles, scope.details));
    }
  }
  if (scope.lines) {
    b.lines.reserve(WANBOARD_SYNC_GROUPS);
    for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n)
      if (scope.line < 0 || n == scope.line) b.lines.push_back(read_line(n, scope.details));
  }
  if (scope.tables) read_fields(table_fields(), b, 0, true);
  for (Conn &c : b.conns) {
    c.clock = c.v6.clock = b.clock;
    if (b.clock.device) lifetimes_as_of(c.v6, b.clock.newest);
  }
  return b;
}

Board empty_board() {
  Board b;
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) {
    Conn c;
    c.nr = n;
    c.roles = roles_of(Roles(), n);
    b.conns.push_back(std::move(c));
  }
  for (int n = 0; n < WANBOARD_SYNC_GROUPS; ++n) {
    Line line;
    line.nr = n;
    line.mode_text = wanboard_mode2str(0);
    b.lines.push_back(std::move(line));
  }
  return b;
}

}  // namespace board
}  // namespace cli
