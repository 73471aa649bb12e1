// wanboard serve's options: the option table, the listen address and the
// bearer token.
#ifndef WANBOARD_TOOLS_WEB_SERVE_OPTIONS_H
#define WANBOARD_TOOLS_WEB_SERVE_OPTIONS_H

#include <sys/socket.h>

#include <string>

#include "base/options.h"

namespace cli {
inline namespace web {

constexpr int kDefaultPort = 9188;

struct ServeOptions {
  std::string listen = "127.0.0.1:" + std::to_string(kDefaultPort);
  std::string token_file, cors;
  bool insecure = false;
  long long max_clients = 256, max_streams = 256, max_per_address = 64, timeout_s = 10, history = 1024;
};

OptionSpec serve_table(ServeOptions &o);

// ADDR:PORT as a socket address; loopback says whether it is one.
struct Listen {
  struct sockaddr_storage addr {};
  bool ipv6 = false, loopback = false;
};

// Ends with a usage error for text that is no numeric ADDR:PORT.
Listen parse_listen(const std::string &text);

// The token: the first line of a regular file that belongs to the server's
// user or to root and that no one else may read or write, as with any
// secret.  Spaces and tabs around it are not part of it (a header's value
// loses them on the way).
std::string read_token(const std::string &path);

// The credentials of an Authorization value with the scheme Bearer (its
// name in any case, then one or more spaces); empty when it has another.
std::string bearer_credentials(const char *value);

// Compares in a time that depends only on the lengths, not on where the
// texts differ.
bool same_secret(const std::string &given, const std::string &secret);

}  // namespace web
}  // namespace cli

#endif
