// An MQTT client for publish and fleet, on libmosquitto.  The library is
// loaded when a command first makes a client (dlopen of libmosquitto.so.1),
// so that every other command starts without it and without the TLS
// libraries it pulls in; a host without it gets a clear message from the
// two commands that need it.
//
// One thread drives everything: pump() waits in poll() for the broker's
// socket and one more descriptor of the caller's (the board's change
// notifier), does the network work, and leaves what happened (connected,
// lost, refused, messages) for the caller to take.
#ifndef WANBOARD_TOOLS_MQTT_CLIENT_H
#define WANBOARD_TOOLS_MQTT_CLIENT_H

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

struct mosquitto;

namespace mqtt {

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; HOST may be [IPv6].
struct Url {
  bool tls = false;
  std::string host;
  int port = 0;
  std::string text;  // as given, for the messages
};
// Throws a usage error for anything else.
Url parse_url(const std::string &s);

// How the client proves itself and checks the broker.
struct Security {
  std::string cafile, cert, key;  // TLS: the CA that signed the broker's certificate; the client's own pair
  std::string user, password;     // password from a file (read_password)
};
// The first line of a regular file that only its owner may read or write;
// a failure (exit status 1) otherwise.
std::string read_password(const std::string &path);
// Checks the TLS options against the URL: --cafile only with mqtts://, a
// certificate and its key together.  Throws a usage error.
void check_security(const Url &u, const Security &s);

struct Message {
  std::string topic, payload;
  bool retained = false;
};

// MQTT reason codes of a refusal that trying again does not mend: bad user
// name or password, not authorised (CONNACK of MQTT 3.1.1 and 5, PUBACK and
// SUBACK of 5).
bool is_refusal(int reason);

class Client {
 public:
  // id: the client identifier (empty: the broker's choice, a clean session).
  explicit Client(const std::string &id);
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Set before connect: the last will (retained, QoS 1) and the security.
  void will(const std::string &topic, const std::string &payload);
  void secure(const Url &u, const Security &s);

  // Starts a connection (TCP and, for mqtts, TLS; the broker answers
  // later).  False with the reason when it cannot even start.
  bool connect(const Url &u, int keepalive_s, std::string &why);
  bool connected() const { return connected_; }
  // Publishes; returns the message id, or -1 when not connected (or the
  // library refused it).
  int publish(const std::string &topic, const std::string &payload, int qos, bool retain);
  bool subscribe(const std::string &pattern, int qos);
  void disconnect();
  // QoS 1 messages sent but not yet acknowledged.
  size_t unacknowledged() const { return unacked_.size(); }

  // Waits up to timeout_ms for the broker or for fd (-1: none) and does the
  // network work.  True when fd became readable.
  bool pump(int64_t timeout_ms, int fd = -1);

  // What happened since last asked.
  bool take_connected();                                   // a connection was accepted
  bool take_lost(std::string &why);                        // a connection ended (or could not be made)
  int refused() const { return refused_; }                 // the broker's reason code of a refusal, 0: none
  const std::string &refusal() const { return refusal_; }  // its text, with what was refused
  bool subscribed() const { return subscribed_; }
  // The last connection ended in TLS (a certificate not trusted, a
  // handshake refused).
  bool tls_failed() const { return tls_failed_; }
  // The last connection ended before the broker answered it: over TLS, a
  // broker that wants a client certificate it trusts ends it so.
  bool ended_unanswered() const { return ended_unanswered_; }
  std::vector<Message> take_messages();

 private:
  friend struct Callbacks;  // the library's callbacks (client.cpp)
  void lost(const std::string &why);

  mosquitto *m_ = nullptr;
  bool connected_ = false, just_connected_ = false, just_lost_ = false, subscribed_ = false;
  bool started_ = false, tls_failed_ = false, ended_unanswered_ = false;  // a connection was started and has not ended
  std::string lost_why_;
  int refused_ = 0;
  std::string refusal_;
  std::vector<Message> inbox_;
  // QoS 1 messages in flight with their topic, for a refusal's message.
  struct Unacked {
    int mid;
    std::string topic;
  };
  std::deque<Unacked> unacked_;
};

}  // namespace mqtt

#endif
