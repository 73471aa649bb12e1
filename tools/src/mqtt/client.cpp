// The MQTT client on libmosquitto, loaded at run time (client.h).
#include "mqtt/client.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/args.h"
#include "base/failure.h"
#include "base/format.h"
#include "base/secret_file.h"

namespace mqtt {

using cli::failure;
using cli::printable;
using cli::usage_error;

namespace {

// The library's functions this client calls, found in libmosquitto.so.1
// by name; their types are those of its header.
// clang-format off
#define WANBOARD_MQTT_FUNCTIONS(F) \
  F(mosquitto_lib_init) \
  F(mosquitto_new) \
  F(mosquitto_destroy) \
  F(mosquitto_int_option) \
  F(mosquitto_username_pw_set) \
  F(mosquitto_will_set) \
  F(mosquitto_tls_set) \
  F(mosquitto_connect) \
  F(mosquitto_disconnect) \
  F(mosquitto_publish) \
  F(mosquitto_subscribe) \
  F(mosquitto_loop_read) \
  F(mosquitto_loop_write) \
  F(mosquitto_loop_misc) \
  F(mosquitto_want_write) \
  F(mosquitto_socket) \
  F(mosquitto_connect_v5_callback_set) \
  F(mosquitto_disconnect_v5_callback_set) \
  F(mosquitto_publish_v5_callback_set) \
  F(mosquitto_subscribe_v5_callback_set) \
  F(mosquitto_message_v5_callback_set) \
  F(mosquitto_strerror) \
  F(mosquitto_reason_string)
// clang-format on

struct Library {
#define WANBOARD_MQTT_POINTER(name) decltype(&::name) name = nullptr;
  WANBOARD_MQTT_FUNCTIONS(WANBOARD_MQTT_POINTER)
#undef WANBOARD_MQTT_POINTER
};

// The first call fills the table and later calls return it. loaded is set last, after every name
// was found and the library initialised, so no caller gets a half-filled table. The handle is
// never closed, which keeps the pointers valid until the process ends.
const Library &lib() {
  static Library l;
  static bool loaded = false;
  if (loaded) return l;
  // RTLD_NOW resolves the library's own undefined functions here, so a missing dependency shows as
  // a load error and not in the middle of a session.
  void *h = dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!h)
    failure(std::string("cannot load the MQTT library libmosquitto.so.1 (") + dlerror() + "): install libmosquitto1");
#define WANBOARD_MQTT_FIND(name)                                 \
  l.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); \
  if (!l.name) failure("the MQTT library libmosquitto.so.1 has no " #name ": it is older than version 1.6");
  WANBOARD_MQTT_FUNCTIONS(WANBOARD_MQTT_FIND)
#undef WANBOARD_MQTT_FIND
  l.mosquitto_lib_init();
  loaded = true;
  return l;
}

// stat follows symbolic links, so a link to a regular file passes. why is written only when the
// result is false.
bool readable_file(const std::string &path, std::string &why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    why = strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    why = strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

Url parse_url(const std::string &s) {
  Url u;
  u.text = s;
  std::string rest;
  if (s.compare(0, 7, "mqtt://") == 0) rest = s.substr(7);
  else if (s.compare(0, 8, "mqtts://") == 0) rest = s.substr(8), u.tls = true;
  else usage_error("bad --broker '" + printable(s) + "': give mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string port;
  // The brackets keep the colons of the address apart from the one before the port: [::1]:1884 has
  // its ] at index 4, so the host is ::1, after is :1884 and the port is 1884.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) usage_error("bad --broker '" + printable(s) + "': an [IPv6] address needs its ]");
    u.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') usage_error("bad --broker '" + printable(s) + "': after [IPv6] only :PORT may follow");
      port = after.substr(1);
      if (port.empty()) usage_error("bad --broker '" + printable(s) + "': the port after ':' is missing");
    }
  } else {
    const size_t colon = rest.rfind(':');
    u.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) usage_error("bad --broker '" + printable(s) + "': the port after ':' is missing");
    }
  }
  if (u.host.empty() || u.host.find_first_of("/@?# ") != std::string::npos)
    usage_error("bad --broker '" + printable(s) + "': give a host name or address (mqtt://HOST[:PORT])");
  // p starts as the default port, 8883 with TLS and 1883 without, and stays so when the URL names
  // none.
  long long p = u.tls ? 8883 : 1883;
  if (!port.empty() && !cli::parse_int(port, 1, 65535, p))
    usage_error("bad port in --broker '" + printable(s) + "': give 1 to 65535");
  u.port = static_cast<int>(p);
  return u;
}

std::string read_password(const std::string &path) {
  const std::string text = cli::read_secret_file(path, "password");
  // An empty password is a failure here because an empty string means "none given" further on:
  // check_security and secure() would both pass over it.
  if (text.empty()) failure("the password file " + printable(path) + " holds no password on its first line");
  return text;
}

// The options are checked against each other first and the files are touched last, so a wrong
// combination is told before an unreadable file.
void check_security(const Url &u, const Security &s) {
  if (!u.tls && (!s.cafile.empty() || !s.cert.empty() || !s.key.empty()))
    usage_error("--cafile, --cert and --key are for a TLS broker: give mqtts://HOST[:PORT]");
  if (u.tls && s.cafile.empty())
    usage_error("an mqtts:// broker needs --cafile FILE, the CA that signed its certificate");
  // The two sides differ when exactly one of the pair is given; both or neither pass.
  if (s.cert.empty() != s.key.empty())
    usage_error("--cert and --key go together: the client's certificate and its key");
  // This tests the password itself and not the option, so the password must have been read into s
  // before the call.
  if (!s.password.empty() && s.user.empty()) usage_error("--password-file needs --user NAME");
  std::string why;
  for (const std::string *f : {&s.cafile, &s.cert, &s.key})
    if (!f->empty() && !readable_file(*f, why)) failure("cannot read " + printable(*f) + ": " + why);
}

// Decides whether a code ends the matter or the connection may be tried again. Server unavailable
// (0x88) and server busy (0x89) are left out, since they can pass by themselves.
bool is_refusal(int reason) {
  // 3.1.1 CONNACK: 4 bad user name or password, 5 not authorised; 5: the
  // reason codes 0x84 to 0x8A that are about who the client is or may do.
  return reason == 4 || reason == 5 || reason == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
         reason == MQTT_RC_CLIENTID_NOT_VALID || reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
         reason == MQTT_RC_NOT_AUTHORIZED || reason == MQTT_RC_BANNED || reason == MQTT_RC_BAD_AUTHENTICATION_METHOD;
}

// The library hands back the Client given to mosquitto_new as self. The callbacks only record what
// happened in it; the caller collects that after pump() through the take_ methods, refused() and
// subscribed().
struct Callbacks {
  static Client &of(void *self) { return *static_cast<Client *>(self); }
  static void connect(mosquitto *, void *self, int rc, int, const mosquitto_property *) {
    Client &c = of(self);
    if (rc == 0) {
      c.connected_ = c.just_connected_ = true;
      c.tls_failed_ = false;
      return;
    }
    // The first refusal is kept with its text; nothing here clears it, so later ones do not
    // replace it.
    if (is_refusal(rc) && !c.refused_) {
      c.refused_ = rc;
      c.refusal_ = std::string("the broker refused the connection: ") + lib().mosquitto_reason_string(rc);
    }
    c.lost(std::string("refused: ") + lib().mosquitto_reason_string(rc));
  }
  static void disconnect(mosquitto *, void *self, int rc, const mosquitto_property *) {
    // Codes from 0x80 up are MQTT reason codes and smaller ones the library's own error numbers,
    // hence the two text functions.
    of(self).lost(rc == 0                    ? "disconnected"
                  : rc == MOSQ_ERR_KEEPALIVE ? "no answer within the keep-alive"
                  : rc >= 0x80               ? lib().mosquitto_reason_string(rc)
                                             : lib().mosquitto_strerror(rc));
  }
  // Matches the acknowledgement to its topic by message id. An id that is not in the list, such as
  // one dropped by the bound in Client::publish, changes nothing.
  static void publish(mosquitto *, void *self, int mid, int rc, const mosquitto_property *) {
    Client &c = of(self);
    for (auto it = c.unacked_.begin(); it != c.unacked_.end(); ++it) {
      if (it->mid != mid) continue;
      if (is_refusal(rc) && !c.refused_) {
        c.refused_ = rc;
        c.refusal_ =
            "the broker refused publishing to " + printable(it->topic) + ": " + lib().mosquitto_reason_string(rc);
      }
      // The erase comes after the refusal text, which reads it->topic, and the loop must end here
      // because the iterator is no longer valid.
      c.unacked_.erase(it);
      break;
    }
  }
  static void subscribe(mosquitto *, void *self, int, int count, const int *granted, const mosquitto_property *) {
    Client &c = of(self);
    // Set by any answer to a subscription, granted or refused; a refusal shows in refused_.
    c.subscribed_ = true;
    for (int i = 0; i < count; ++i)
      if (granted[i] >= 0x80 && !c.refused_) {
        // Granted entries are QoS levels 0 to 2. 0x80 says only that the subscription failed, so
        // it is told as not authorised; more exact codes are kept.
        c.refused_ = granted[i] == 0x80 ? MQTT_RC_NOT_AUTHORIZED : granted[i];
        c.refusal_ = "the broker refused the subscription: " + std::string(lib().mosquitto_reason_string(c.refused_));
      }
  }
  static void message(mosquitto *, void *self, const mosquitto_message *m, const mosquitto_property *) {
    Message msg;
    msg.topic = m->topic ? m->topic : "";
    // The library's message lasts only for the callback, so it is copied, by length because a
    // payload may hold zero bytes. A message without payload arrives as an empty string, which is
    // how a cleared retained topic looks.
    if (m->payload && m->payloadlen > 0) msg.payload.assign(static_cast<const char *>(m->payload), m->payloadlen);
    msg.retained = m->retain;
    of(self).inbox_.push_back(std::move(msg));
  }
};

Client::Client(const std::string &id) {
  const Library &l = lib();
  // A null id lets an identifier be chosen, which the library allows only with a clean session
  // (true). The client's own address goes along as self, so a Client must stay where it was built.
  m_ = l.mosquitto_new(id.empty() ? nullptr : id.c_str(), true, this);
  if (!m_) failure(std::string("cannot make an MQTT client: ") + strerror(errno));
  // Must come before connecting. Version 5 is what gives PUBACK a reason code, without which a
  // refused publish could not be noticed.
  l.mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  l.mosquitto_connect_v5_callback_set(m_, Callbacks::connect);
  l.mosquitto_disconnect_v5_callback_set(m_, Callbacks::disconnect);
  l.mosquitto_publish_v5_callback_set(m_, Callbacks::publish);
  l.mosquitto_subscribe_v5_callback_set(m_, Callbacks::subscribe);
  l.mosquitto_message_v5_callback_set(m_, Callbacks::message);
}

Client::~Client() {
  if (m_) lib().mosquitto_destroy(m_);
}

void Client::will(const std::string &topic, const std::string &payload) {
  const int rc = lib().mosquitto_will_set(m_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
  if (rc != MOSQ_ERR_SUCCESS)
    failure("cannot set the last will on " + printable(topic) + ": " + lib().mosquitto_strerror(rc));
}

void Client::secure(const Url &u, const Security &s) {
  const Library &l = lib();
  if (!s.user.empty()) {
    const int rc = l.mosquitto_username_pw_set(m_, s.user.c_str(), s.password.empty() ? nullptr : s.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) failure(std::string("cannot set the user name: ") + l.mosquitto_strerror(rc));
  }
  if (!u.tls) return;
  const int rc = l.mosquitto_tls_set(m_, s.cafile.c_str(), nullptr, s.cert.empty() ? nullptr : s.cert.c_str(),
                                     s.key.empty() ? nullptr : s.key.c_str(), nullptr);
  if (rc == MOSQ_ERR_NOT_SUPPORTED)
    failure("this host's MQTT library (libmosquitto.so.1) is built without TLS: mqtts:// cannot be used here");
  if (rc != MOSQ_ERR_SUCCESS) failure(std::string("cannot set up TLS: ") + l.mosquitto_strerror(rc));
}

// True means only that the connection is under way: connected() turns true when a later pump()
// reads the broker's acceptance. connected_ is cleared first, so publish and subscribe refuse
// until then.
bool Client::connect(const Url &u, int keepalive_s, std::string &why) {
  connected_ = false;
  const int rc = lib().mosquitto_connect(m_, u.host.c_str(), u.port, keepalive_s);
  tls_failed_ = rc == MOSQ_ERR_TLS;
  if (rc != MOSQ_ERR_SUCCESS) {
    why = rc == MOSQ_ERR_ERRNO ? strerror(errno) : lib().mosquitto_strerror(rc);
    return false;
  }
  started_ = true;
  return true;
}

int Client::publish(const std::string &topic, const std::string &payload, int qos, bool retain) {
  if (!connected_) return -1;
  int mid = 0;
  const int rc =
      lib().mosquitto_publish(m_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) return -1;
  if (qos > 0) {
    // A broker that never answers cannot make this grow past the bound:
    // the oldest are forgotten (their refusal would go unnamed).
    if (unacked_.size() >= 4096) unacked_.pop_front();
    // Only QoS above 0 is recorded, as QoS 0 is never acknowledged and its entry would stay.
    unacked_.push_back({mid, topic});
  }
  return mid;
}

bool Client::subscribe(const std::string &pattern, int qos) {
  // True means the request was handed over; the broker's answer comes through the subscribe
  // callback during pump().
  return connected_ && lib().mosquitto_subscribe(m_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void Client::disconnect() {
  if (started_) lib().mosquitto_disconnect(m_);
  connected_ = started_ = false;
}

// One ending can arrive twice, from a callback and then from pump's return code. The first call
// clears both flags, so the second finds was false and keeps the first reason.
void Client::lost(const std::string &why) {
  const bool was = connected_ || started_;
  // Must be read before connected_ is cleared: a connection started but never accepted counts as
  // unanswered.
  if (was) ended_unanswered_ = !connected_;
  connected_ = started_ = false;
  unacked_.clear();
  if (was) {
    just_lost_ = true;
    lost_why_ = why;
    // The library's texts end in a full stop; the messages go on after them.
    while (!lost_why_.empty() && lost_why_.back() == '.') lost_why_.pop_back();
  }
}

bool Client::pump(int64_t timeout_ms, int fd) {
  const Library &l = lib();
  struct pollfd p[2];
  nfds_t n = 0;
  const int s = started_ ? l.mosquitto_socket(m_) : -1;
  // POLLOUT is asked for only while output is waiting; a socket is nearly always writable, so poll
  // would otherwise return at once every time.
  if (s >= 0) p[n++] = {s, static_cast<short>(POLLIN | (l.mosquitto_want_write(m_) ? POLLOUT : 0)), 0};
  const nfds_t fd_at = n;
  if (fd >= 0) p[n++] = {fd, POLLIN, 0};
  // Limiting the wait to 0 to 60000 ms keeps the cast to int lossless: a caller with nothing due
  // may pass INT64_MAX and waits one minute.
  const int timeout = static_cast<int>(timeout_ms < 0 ? 0 : timeout_ms > 60000 ? 60000 : timeout_ms);
  const int ready = poll(p, n, timeout);
  if (ready < 0) return false;  // a signal: the caller looks at its stop flag
  if (s >= 0) {
    int rc = MOSQ_ERR_SUCCESS;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) rc = l.mosquitto_loop_read(m_, 1000);
    // started_ is tested again before each step because a callback run by the step before may have
    // called lost().
    if (rc == MOSQ_ERR_SUCCESS && started_ && (p[0].revents & POLLOUT)) rc = l.mosquitto_loop_write(m_, 1);
    // Runs even when poll timed out, since this call sends the keep-alive pings and notices a
    // missing answer; pump() must therefore be called regularly.
    if (rc == MOSQ_ERR_SUCCESS && started_) rc = l.mosquitto_loop_misc(m_);
    // The library reports most ends through the disconnect callback; the
    // rest (a TLS failure before the broker answered) show here.
    if (rc == MOSQ_ERR_TLS) tls_failed_ = true;
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
      lost(rc == MOSQ_ERR_ERRNO ? strerror(errno) : l.mosquitto_strerror(rc));
    else if (rc == MOSQ_ERR_NO_CONN) lost("the connection closed");
  }
  // fd sits at index 1 behind the broker's socket, or at 0 when there is no socket, which is why
  // fd_at was noted.
  return fd >= 0 && (p[fd_at].revents & POLLIN) != 0;
}

bool Client::take_connected() {
  const bool was = just_connected_;
  just_connected_ = false;
  return was;
}

// why is overwritten even when the result is false, then with the reason of an earlier loss or an
// empty string.
bool Client::take_lost(std::string &why) {
  const bool was = just_lost_;
  just_lost_ = false;
  why = lost_why_;
  return was;
}

std::vector<Message> Client::take_messages() {
  std::vector<Message> out;
  out.swap(inbox_);
  return out;
}

}  // namespace mqtt
