// wanboard top: a full-screen live view of the board, refreshed every
// interval: the line daemon and the internet state, the connections in use,
// and the lines in use with their rate histories drawn as sparklines.
//
// The screen is driven with plain VT100/ANSI escape sequences, termios and
// TIOCGWINSZ, not with a curses library: the view needs cursor positioning,
// erase to end of line, reverse video, four colours and the alternate
// screen, which every terminal in use (xterm and its kin, the Linux console,
// tmux, screen, serial terminal programs) understands, and the router's
// cross toolchain has no curses to link against.  Colours are used only
// where TERM names a terminal that has them and NO_COLOR is not set.
//
// Every exit path leaves the terminal as it was: the normal end, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (which end the loop), an exception (the
// Screen's destructor runs while it unwinds), and Ctrl-Z (the terminal is
// restored before the program stops and set up again when it continues).
#include <errno.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <iostream>

#include "render/top_state.h"
#include "render/top_view.h"
#include "render/views.h"
#include "base/terminal.h"
#include "base/failure.h"
#include "base/args.h"
#include "region/region.h"
#include "commands/commands.h"
#include "base/options.h"
#include "base/system.h"
#include "board/cells.h"
#include "base/format.h"
#include "region/loop.h"

namespace cli {
inline namespace commands {

namespace {

using namespace top;
using namespace terminal;

// Signals of the screen: the stop signals come from loop.h; these are the
// ones only a full-screen program needs.

volatile sig_atomic_t g_hangup = 0, g_suspend = 0, g_continued = 0;

// Installed without SA_RESTART (set_signal), so that poll() returns at once.
// A resize only has to interrupt the wait: every frame asks for the size.
void on_winch(int) {}
void on_hangup(int) { g_hangup = 1; }
void on_tstp(int) { g_suspend = 1; }
void on_cont(int) { g_continued = 1; }

bool should_stop() { return stop_requested() || g_hangup != 0; }

// The command: the terminal, the region, and the loop that reads the board
// and the keys.

bool term_has_colour(const char *term) {
  if (getenv("NO_COLOR") && *getenv("NO_COLOR")) return false;
  if (!term) return false;
  const std::string t = term;
  if (t.find("color") != std::string::npos || t.find("256") != std::string::npos) return true;
  static const char *const prefixes[] = {"xterm",     "screen", "tmux",  "rxvt",    "linux",
                                         "ansi",      "cygwin", "putty", "konsole", "gnome",
                                         "alacritty", "kitty",  "foot",  "st-",     "vt220-color"};
  for (const char *p : prefixes)
    if (t.compare(0, strlen(p), p) == 0) return true;
  return false;
}

struct TopOptions {
  long long interval_ms = 1000;
  bool ascii = false;
};

OptionSpec top_table(TopOptions &o) {
  OptionSpec l("top", "",
               "A full-screen live view of the board, read again every S seconds (default\n"
               "1, from 0.1 to 3600): the line daemon and the internet state, the\n"
               "connections in use, and the lines in use with the last 20 samples of\n"
               "their upstream, downstream and multicast rates as bars, newest on the\n"
               "right, scaled to the line's maximum rate.\n");
  l.options = {
      seconds_option("--interval", o.interval_ms, 100, 3600000, "read the board every S seconds"),
      flag_option("--ascii", o.ascii,
                  "draw the bars with ASCII characters (the default where the\n"
                  "locale is not UTF-8)"),
  };
  l.more =
      "keys: q quit; up/down, tab/shift-tab or j/k select a connection or a line;\n"
      "Enter shows its details (scroll with up/down, PgUp/PgDn, Home/End,\n"
      "left/right; Esc, Backspace or q goes back); + and - read the board half\n"
      "or twice as often; ? lists the keys; Ctrl-L redraws. Without a region it\n"
      "waits for one.\n"
      "Standard output must be a terminal; for a pipe or a file use 'wanboard\n"
      "watch', 'wanboard status' or 'wanboard json'. NO_COLOR turns colours off.\n";
  return l;
}

// The descriptor keys come from: the terminal, also when standard input is
// redirected.  Closed with the program.
struct Keyboard {
  int fd = STDIN_FILENO, own = -1;
  Keyboard() {
    if (isatty(fd)) return;
    own = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (own < 0) usage_error("top reads keys from the terminal, and there is none to read: use 'wanboard watch'");
    fd = own;
  }
  ~Keyboard() {
    if (own >= 0) close(own);
  }
  Keyboard(const Keyboard &) = delete;
  Keyboard &operator=(const Keyboard &) = delete;
};

// Standard output must be a terminal that can draw; TERM is returned.
const char *drawable_terminal() {
  if (!isatty(STDOUT_FILENO))
    usage_error(
        "top draws on a terminal and standard output is not one: use 'wanboard watch' for events or "
        "'wanboard json' (or 'wanboard status') for a pipe or a file");
  const char *term = getenv("TERM");
  if (term && strcmp(term, "dumb") == 0)
    usage_error("top cannot draw on a terminal of TERM=dumb: use 'wanboard watch' or 'wanboard status'");
  return term;
}

Style style_of(const char *term, bool ascii) {
  Style st;
  setlocale(LC_CTYPE, "");
  st.utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  st.ascii = ascii || !st.utf8;
  st.colour = term_has_colour(term);
  return st;
}

void catch_screen_signals() {
  catch_stop_signals();
  set_signal(SIGWINCH, on_winch);
  set_signal(SIGHUP, on_hangup);
  set_signal(SIGQUIT, on_hangup);
  set_signal(SIGTSTP, on_tstp);
  set_signal(SIGCONT, on_cont);
}

// Ctrl-Z and a continue after a stop from elsewhere: the terminal is given
// back before the stop and taken again after it (it may have been reset).
void after_job_control(Screen &screen, TopView &view) {
  if (g_suspend) {
    g_suspend = 0;
    screen.leave();
    set_signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    set_signal(SIGTSTP, on_tstp);
    g_continued = 0;
    screen.enter();
    view.redraw();
  }
  if (g_continued) {
    g_continued = 0;
    screen.leave();
    screen.enter();
    view.redraw();
  }
}

// The region as top holds it: attached once it is there.  A region removed
// and made anew by a new line daemon is followed, as watch does (without
// messages, which would land on the screen).
struct Attachment {
  explicit Attachment(const Region &region) : r(region), follower(region, nullptr) {}
  ~Attachment() {
    if (on) wanboard_exit();
  }
  bool try_attach() {
    if (!on && region_there(r)) {
      follower.attach();
      on = true;
    }
    return on;
  }
  const Region &r;
  RegionFollower follower;
  bool on = false;
};

// Reads the board at the interval and soon after a change (at most every
// tenth of a second while the board keeps changing), draws, and takes keys,
// until a key or a signal ends it or the terminal is gone.
void run_top(int keys, Screen &screen, Attachment &region, TopState &s, TopView &view) {
  // Wakes the loop when the board changes; it has stopped before the
  // region is let go.
  ChangeNotifier changes;
  const long long kChangeSpacingMs = 100;
  const std::string waiting =
      "waiting for region " WANBOARD_REGION_NAME " in " + printable(region.r.dir) + ": no line daemon has run yet";
  long long next = monotonic_ms(), last_refresh = 0, next_look = monotonic_ms() + kIdleLookMs;
  while (!should_stop()) {
    after_job_control(screen, view);
    if (monotonic_ms() >= next_look) {
      next_look = monotonic_ms() + kIdleLookMs;
      // The notifier waits on the attached region: stopped before a new one
      // is attached, started again below.
      if (region.on && region.follower.follow([&] { changes.stop(); })) next = 0;
    }
    if (monotonic_ms() >= next) {
      const bool there = region.try_attach();
      s.waiting = there ? "" : waiting;
      if (there) s.refresh();
      last_refresh = monotonic_ms();
      next = last_refresh + s.interval_ms;
    }
    if (region.on) changes.start(s.board.changes);
    if (!view.draw(s)) break;
    const long long wait = std::max(0LL, std::min(next, next_look) - monotonic_ms());
    struct pollfd p[2] = {{keys, POLLIN, 0}, {changes.fd(), POLLIN, 0}};
    const int ready = poll(p, changes.fd() >= 0 ? 2 : 1, static_cast<int>(std::min(wait, 3600000LL)));
    if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) break;
    if (ready > 0 && (p[1].revents & POLLIN)) {
      changes.drain();
      next = std::min(next, last_refresh + kChangeSpacingMs);
    }
    if (ready > 0 && (p[0].revents & POLLIN)) {
      bool quit = false;
      for (Key k : read_keys(keys)) {
        const Press done = press(s, k, view.rows());
        if (done == Press::kQuit) quit = true;
        else if (done == Press::kRedraw) view.redraw();
      }
      if (quit) break;
      // A shorter delay counts from now.
      next = std::min<long long>(next, monotonic_ms() + s.interval_ms);
    }
  }
}

}  // namespace

OptionSpec top_spec() { return table_texts(top_table); }

int cmd_top(const Region &opt, const std::vector<std::string> &args) {
  TopOptions o;
  if (!parse_options(top_table(o), args)) return kOk;
  const char *term = drawable_terminal();
  Keyboard keyboard;
  // A region that does not exist yet is waited for, as watch does; the
  // screen says so until it is there.
  const Region r = locate_region(opt.dir);
  Attachment region(r);
  region.try_attach();
  const Style st = style_of(term, o.ascii);
  catch_screen_signals();
  Screen screen(keyboard.fd, STDOUT_FILENO);
  screen.enter();
  TopState state(o.interval_ms);
  TopView view(screen, st);
  run_top(keyboard.fd, screen, region, state, view);
  screen.leave();
  return kOk;
}

}  // namespace commands
}  // namespace cli
