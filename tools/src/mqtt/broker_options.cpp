// The broker options of publish and fleet (broker_options.h).
#include "mqtt/broker_options.h"

#include "base/failure.h"

namespace cli {
// Declares the options that describe a broker connection and checks what was given for them.
// add_broker_options must come before the command line is parsed and check_broker_options after
// it, since the check reads the members of b that the options name. The check returns only the
// URL; the user name and the password stay in b.security.
inline namespace broker {

void add_broker_options(OptionSpec &l, BrokerOptions &b) {
  l.options.push_back(text_option("--broker", "URL", b.broker, "a broker URL",
                                  "the broker: mqtt://HOST[:PORT] (port 1883) or\n"
                                  "mqtts://HOST[:PORT] (TLS, port 8883)"));
  l.options.push_back(text_option("--cafile", "FILE", b.security.cafile, "a file of CA certificates",
                                  "TLS: the CA certificates to check the broker's\n"
                                  "certificate against")
                          .completing(Completion::kFile));
  l.options.push_back(text_option("--cert", "FILE", b.security.cert, "a certificate file",
                                  "TLS: this client's certificate (with --key)")
                          .completing(Completion::kFile));
  l.options.push_back(text_option("--key", "FILE", b.security.key, "a key file", "TLS: the private key of --cert")
                          .completing(Completion::kFile));
  l.options.push_back(text_option("--user", "NAME", b.user, "a user name", "the user name to log in with"));
  l.options.push_back(text_option("--password-file", "FILE", b.password_file, "a file holding the password",
                                  "the password: FILE's first line (FILE readable\n"
                                  "by its owner only)")
                          .completing(Completion::kFile));
}

mqtt::Url check_broker_options(const std::string &command, BrokerOptions &b) {
  // An empty text given to --broker counts as no broker.
  if (b.broker.empty()) usage_error(command + " needs --broker URL: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
  const mqtt::Url url = mqtt::parse_url(b.broker);
  // The user name and the password must both be in b.security before check_security looks at it
  // below.
  b.security.user = b.user;
  // Refused before the file is read. A user name without a password file passes this test.
  if (!b.password_file.empty() && b.user.empty()) usage_error("--password-file needs --user NAME");
  if (!b.password_file.empty()) b.security.password = mqtt::read_password(b.password_file);
  mqtt::check_security(url, b.security);
  return url;
}

}  // namespace broker
}  // namespace cli
