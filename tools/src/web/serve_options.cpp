// wanboard serve's options: the option table, the listen address and the
// bearer token.
#include "web/serve_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>

#include "base/args.h"
#include "base/failure.h"
#include "base/format.h"
#include "base/secret_file.h"
#include "web/serve_command.h"

namespace cli {
// Turns the words of the command line into checked settings before the server starts, and holds
// the token comparison. The table's entries write into one ServeOptions; parse_listen then makes a
// socket address of its listen text, and read_token loads the secret that its file option names.
// For a request, bearer_credentials cuts the credentials out of a header value and same_secret
// compares them with that secret. Bad settings end in usage_error or failure, so the code after
// each check relies on these not returning.
inline namespace web {

// The handlers for --listen and --cors capture `o` by reference, so it must outlive the returned
// table and any parsing done with it.
OptionSpec serve_table(ServeOptions &o) {
  OptionSpec l("serve", "",
               "Serves the board over HTTP until SIGINT or SIGTERM (GET and HEAD only):\n"
               "  /                 a dashboard page (live with script, a table without)\n"
               "  /metrics          the board for Prometheus, as 'wanboard metrics' prints it\n"
               "  /api/board        the document of 'wanboard json'\n"
               "  /api/conn/N|NAME  one connection's object; /api/line/N|NAME one line's\n"
               "  /api/events       the events of 'watch --json' as Server-Sent Events, with\n"
               "                    an id each and watch's line as a 'text' field;\n"
               "                    Last-Event-ID resumes while they are held\n"
               "\n");
  const auto cors = [&o](const std::string &v) {
    // Only bytes 0x21 to 0x7e pass: a CORS origin travels in a header, which a line break would
    // end. The loop accepts empty text, hence the separate check after it.
    for (char c : v)
      if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
        usage_error("--cors needs an origin without spaces or control characters");
    if (v.empty()) usage_error("--cors needs an origin");
    o.cors = v;
  };
  // The two upper limits also bound the descriptors cmd_serve asks for: 2 * (256 + 256) + 64 =
  // 1088 by default, 16448 with both at 4096.
  l.options = {
      custom_option(
          "--listen", "ADDR:PORT", "an address and port: ADDR:PORT", [&o](const std::string &v) { o.listen = v; },
          "the address to bind (default 127.0.0.1:9188; IPv6 as\n"
          "[::1]:PORT; port 0 takes a free one, named on stderr)"),
      text_option("--token", "FILE", o.token_file, "a file holding the token",
                  "every request needs 'Authorization: Bearer TOKEN', the\n"
                  "token being FILE's first line (FILE the server's user's\n"
                  "or root's, readable by its owner only); needed to bind\n"
                  "anything but loopback")
          .completing(Completion::kFile),
      flag_option("--insecure", o.insecure, "bind anything but loopback without a token"),
      custom_option("--cors", "ORIGIN", "an origin (https://host:port)", cors,
                    "allow scripts of ORIGIN to read the answers (CORS)"),
      whole_option("--max-clients", "N", o.max_clients, 1, 4096,
                   "connections for requests at once (default 256); when\n"
                   "full, one that has sent no complete request for 2 s is\n"
                   "closed for a new one, else the new one is answered 503"),
      whole_option("--max-streams", "N", o.max_streams, 1, 4096,
                   "event streams at once, apart from --max-clients\n"
                   "(default 256); more are answered 503"),
      whole_option("--max-per-address", "N", o.max_per_address, 1, 4096,
                   "connections one client address (IPv4, or an IPv6 /64)\n"
                   "may hold for requests, and event streams it may hold\n"
                   "(default 64 each)"),
      whole_option("--timeout", "S", o.timeout_s, 1, 3600,
                   "a request must arrive within S seconds, an idle\n"
                   "connection is closed after S (default 10)")
          .giving("whole seconds from 1 to 3600")
          .needing("a number of seconds"),
      whole_option("--history", "N", o.history, 1, 100000, "events held for resumption (default 1024)"),
  };
  return l;
}

OptionSpec serve_spec() { return table_texts(serve_table); }

Listen parse_listen(const std::string &text) {
  Listen l;
  // The last colon splits, since an IPv6 host has colons of its own: "[::1]:9188" gives "[::1]"
  // and "9188".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    usage_error("bad --listen '" + printable(text) + "': give ADDR:PORT, e.g. 127.0.0.1:9188");
  std::string host = text.substr(0, colon);
  long long port;
  if (!parse_int(text.substr(colon + 1), 0, 65535, port))
    usage_error("bad port in --listen '" + printable(text) + "': give 0 to 65535");
  // The size test comes first because ":9188" leaves an empty host, on which front() and back()
  // are undefined. Without brackets a host is read as IPv4, so "::1:9188" is refused.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    auto *a6 = reinterpret_cast<struct sockaddr_in6 *>(&l.addr);
    if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1)
      usage_error("bad IPv6 address in --listen '" + printable(text) + "'");
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    l.ipv6 = true;
    l.loopback = IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr);
  } else {
    auto *a4 = reinterpret_cast<struct sockaddr_in *>(&l.addr);
    if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1)
      usage_error("bad address in --listen '" + printable(text) + "': give a numeric IPv4 address or [IPv6]");
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    l.loopback = (ntohl(a4->sin_addr.s_addr) >> 24) == 127;
  }
  return l;
}

std::string read_token(const std::string &path) {
  std::string text = read_secret_file(path, "token", "the server's user");
  // For "\tabc " first is 1 and last is 3, so three characters are kept; with blanks only, both
  // are npos and the text becomes empty.
  const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first, last + 1 - first);
  if (text.empty())
    failure("the token file " + printable(path) + " has no token: its first line is empty or only spaces");
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
      failure("the token in " + printable(path) + " has a space or a control character: use printable ASCII only");
  if (text.size() < 16)
    failure("the token in " + printable(path) + " is shorter than 16 characters: use a long random one");
  return text;
}

std::string bearer_credentials(const char *value) {
  // strncasecmp stops at the terminator, so value[6] is read only once six characters have
  // matched; a bare "Bearer" has the terminator there and yields empty.
  if (!value || strncasecmp(value, "Bearer", 6) != 0 || value[6] != ' ') return std::string();
  const char *p = value + 6;
  while (*p == ' ') ++p;
  return p;
}

bool same_secret(const std::string &given, const std::string &secret) {
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  // The loop runs over all of `given` and wraps around `secret`, without leaving at a difference.
  // With "abcd" against "abc", diff starts at 1 and no later OR can clear it. The empty test
  // avoids a modulo by zero.
  for (size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ secret[secret.empty() ? 0 : i % secret.size()]);
  return diff == 0;
}

}  // namespace web
}  // namespace cli
