// wanboard serve: the board over HTTP, for Prometheus (/metrics), scripts
// (/api/...), a live event stream (/api/events, Server-Sent Events) and a
// dashboard page (/).  The command reads its options and runs the server
// (server.h).
#include "web/serve_command.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "base/args.h"
#include "base/failure.h"
#include "base/format.h"
#include "base/system.h"
#include "web/server.h"

namespace cli {
inline namespace web {

int cmd_serve(const Region &opt, const std::vector<std::string> &args) {
  ServeOptions o;
  if (!parse_options(serve_table(o), args)) return kOk;
  const Listen l = parse_listen(o.listen);
  if (!l.loopback && o.token_file.empty() && !o.insecure)
    usage_error(
        "--listen " + printable(o.listen) +
        " is not a loopback address: give --token FILE (a bearer token every request must bring) or --insecure");
  const std::string token = o.token_file.empty() ? std::string() : read_token(o.token_file);
  const Region r = locate_region(opt.dir);
  // A descriptor for every connection the limits let in, and for those
  // being closed: the soft limit raised as far as that needs, within the
  // hard one (beyond it, accepting rests while connections end).
  struct rlimit files;
  const rlim_t needed = static_cast<rlim_t>(2 * (o.max_clients + o.max_streams) + 64);
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < needed) {
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? needed : std::min(needed, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  catch_stop_signals();
  set_signal(SIGPIPE, SIG_IGN);
  int status;
  try {
    Server server(o, r, token);
    status = server.run(l);
  } catch (...) {
    wanboard_exit();
    throw;
  }
  wanboard_exit();
  return status;
}

}  // namespace web
}  // namespace cli
