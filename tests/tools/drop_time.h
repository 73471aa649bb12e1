// Drops the members of a JSON document that depend on the moment of reading
// ("time" and "seconds", at any depth), so that two readings of one board
// compare equal.
#ifndef WANBOARD_TESTS_TOOLS_DROP_TIME_H
#define WANBOARD_TESTS_TOOLS_DROP_TIME_H

#include <nlohmann/json.hpp>

inline void drop_time(nlohmann::json &j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end();) {
      if (it.key() == "time" || it.key() == "seconds") it = j.erase(it);
      else drop_time(*it++);
    }
  } else if (j.is_array()) {
    for (nlohmann::json &e : j) drop_time(e);
  }
}

#endif
