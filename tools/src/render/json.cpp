// The board as one JSON document, made from the field tables
// (board/schema.h).  Field names are stable; numbers are numbers;
// addresses are strings in their usual notation.
#include <nlohmann/json.hpp>

#include "render/json.h"
#include "board/schema.h"
#include "region/region.h"
#include "base/system.h"
#include "base/format.h"

namespace cli {
inline namespace render {

namespace {

using nlohmann::json;

// A record's object from its table (keys sorted, as in the whole document).
template <typename Rec>
json record_json(Table<Rec> t, const Rec &r, int nr) {
  json out = fields_value(t, r);
  out["nr"] = nr;
  return out;
}

json conn_json(const Conn &c) {
  json out = record_json(conn_fields(), c, c.nr);
  out["ipv6"] = fields_value(ipv6_fields(), c.v6);
  return out;
}

json sg_json(const SyncGroup &g) { return record_json(line_fields(), g, g.nr); }

}  // namespace

std::string conn_json_text(const Conn &c, int indent) {
  return conn_json(c).dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string line_json_text(const SyncGroup &g, int indent) {
  return sg_json(g).dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string board_json(const Board &b, const Region &r, int indent) {
  json conns = json::array(), sgs = json::array();
  for (const Conn &c : b.conns) conns.push_back(conn_json(c));
  for (const SyncGroup &g : b.sgs) sgs.push_back(sg_json(g));
  json doc = fields_value(board_fields(), b);
  const json tables = fields_value(table_fields(), b);
  for (auto it = tables.begin(); it != tables.end(); ++it) doc[it.key()] = it.value();
  doc["region"] = {
      {"path", r.path}, {"size", WANBOARD_REGION_SIZE}, {"image", b.image}, {"library_version", wanboard_version()}};
  doc["time"] = now_seconds();
  doc["daemon"] = {{"running", b.image ? json(nullptr) : json(b.running)},
                   {"pid", b.running ? json(b.writer_pid) : json(nullptr)},
                   {"state", b.image     ? "unknown"
                             : b.running ? "running"
                                         : "not running"}};
  doc["connections"] = conns;
  doc["syncgroups"] = sgs;
  // Region texts need not be UTF-8: replace what is not instead of failing.
  return json_safe(doc.dump(indent, ' ', false, json::error_handler_t::replace));
}

}  // namespace render
}  // namespace cli
