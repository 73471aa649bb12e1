// The topics of a published board (topics.h).
#include "mqtt/topics.h"

#include <unistd.h>

#include <fstream>

namespace mqtt {

std::string topic_part_fault(const std::string &part, bool slash_allowed) {
  if (part.empty()) return "it is empty";
  if (part.size() > 1024) return "it is longer than 1024 bytes";
  for (unsigned char ch : part) {
    if (ch == '+' || ch == '#') return "it holds a wildcard (+ or #)";
    if (ch < 0x20 || ch == 0x7f) return "it holds a control character";
    if (ch == '/' && !slash_allowed) return "it holds a '/'";
  }
  // The empty check above makes front() and back() valid here.
  if (slash_allowed && (part.front() == '/' || part.back() == '/' || part.find("//") != std::string::npos))
    return "it has an empty level (a '/' at an end or two together)";
  return "";
}

std::string default_device_id() {
  std::ifstream f("/etc/machine-id");
  std::string id;
  if (f && std::getline(f, id) && topic_part_fault(id, false).empty()) return id;
  // The zero fill and the size less one keep the name terminated even if gethostname cuts it
  // short.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) == 0 && topic_part_fault(host, false).empty()) return host;
  return "";
}

std::string topic_level(const std::string &name, int nr) {
  if (name.empty()) return std::to_string(nr);
  std::string out = name;
  for (char &c : out) {
    const unsigned char ch = static_cast<unsigned char>(c);
    // Different names can meet: "a/b" and "a+b" both give "a_b", so the publisher's state() falls
    // back to the number for the second.
    if (ch == '/' || ch == '+' || ch == '#' || ch < 0x20 || ch >= 0x7f) c = '_';
  }
  return out;
}

std::string device_topic(const std::string &prefix, const std::string &device, const std::string &rest) {
  return prefix + "/" + device + "/" + rest;
}

bool split_device_topic(const std::string &prefix, const std::string &topic, std::string &device, std::string &leaf) {
  // The length test comes first so that topic[prefix.size()] is in range; the '/' test keeps
  // prefix "wanboard" from matching "wanboard2/r1/status".
  if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 || topic[prefix.size()] != '/')
    return false;
  const std::string rest = topic.substr(prefix.size() + 1);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || slash == 0) return false;
  device = rest.substr(0, slash);
  // Only the first '/' splits: "wanboard/r1/conn/wan" gives device "r1" and leaf "conn/wan".
  leaf = rest.substr(slash + 1);
  // For "wanboard/r1/" the result is false, yet device and leaf have already been overwritten.
  return !leaf.empty();
}

}  // namespace mqtt
