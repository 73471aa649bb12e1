// The board as one JSON document, written from the field tables
// (board/schema.h) by JsonObject: every object's members in the byte order
// of their keys.  Field names are stable; numbers are numbers; addresses
// are strings in their usual notation.
#include "render/json.h"

#include "base/json_writer.h"
#include "base/system.h"
#include "board/schema.h"
#include "region/region.h"
#include "render/json_object.h"

namespace cli {
inline namespace render {

namespace {

// About the size of a board's document and of one record's, so that their
// strings are reserved once.
constexpr size_t kBoardJsonBytes = 64 * 1024, kRecordJsonBytes = 8 * 1024;

void write_conn(JsonWriter &w, JsonObject &o, const Conn &c) {
  o.begin(w.depth());
  o.fields(JsonObject::kTop, conn_fields(), c);
  o.member(JsonObject::kTop, "nr").number(c.nr);
  o.fields(o.child(JsonObject::kTop, "ipv6", 4), ipv6_fields(), c.v6);
  o.write(w);
}

void write_line(JsonWriter &w, JsonObject &o, const Line &line) {
  o.begin(w.depth());
  o.fields(JsonObject::kTop, line_fields(), line);
  o.member(JsonObject::kTop, "nr").number(line.nr);
  o.write(w);
}

}  // namespace

std::string conn_json_text(const Conn &c, int indent) {
  JsonWriter w(indent, kRecordJsonBytes);
  JsonObject o(indent, kRecordJsonBytes);
  write_conn(w, o, c);
  return w.take();
}

std::string line_json_text(const Line &line, int indent) {
  JsonWriter w(indent, kRecordJsonBytes);
  JsonObject o(indent, kRecordJsonBytes);
  write_line(w, o, line);
  return w.take();
}

std::string board_json(const Board &b, const Region &r, int indent) {
  JsonObject doc(indent, kBoardJsonBytes), record(indent, kRecordJsonBytes);
  doc.begin(0);
  const int top = JsonObject::kTop;
  doc.fields(top, board_fields(), b);
  doc.fields(top, table_fields(), b);
  {
    // The region's image is the board's field; where the region was found
    // is the command's.
    const int region = doc.child(top, "region", 6);
    doc.member(region, "library_version").text(wanboard_version());
    doc.member(region, "path").text(r.path);
    doc.member(region, "size").number(WANBOARD_REGION_SIZE);
  }
  doc.member(top, "time").number(static_cast<int64_t>(now_seconds()));
  {
    JsonWriter &w = doc.member(top, "connections");
    w.begin_array();
    for (const Conn &c : b.conns) write_conn(w, record, c);
    w.end_array();
  }
  {
    JsonWriter &w = doc.member(top, "syncgroups");
    w.begin_array();
    for (const Line &line : b.lines) write_line(w, record, line);
    w.end_array();
  }
  JsonWriter out(indent, kBoardJsonBytes);
  doc.write(out);
  return out.take();
}

}  // namespace render
}  // namespace cli
