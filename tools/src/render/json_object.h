// One object of the JSON document put together from the field tables: its
// members (a field's key "a/b" is member b of the object a) are written
// one after another as they come, each into one scratch string, and then
// the object is written with its members in the byte order of their keys,
// at every level, a later member of the same key in place of an earlier
// one.  So a record's object is written without making a document of the
// JSON library first.
#ifndef WANBOARD_TOOLS_RENDER_JSON_OBJECT_H
#define WANBOARD_TOOLS_RENDER_JSON_OBJECT_H

#include <stddef.h>

#include <deque>
#include <string>
#include <vector>

#include "board/schema.h"
#include "base/json_writer.h"

namespace cli {
inline namespace render {

class JsonObject {
 public:
  explicit JsonObject(int indent, size_t reserve = 16 * 1024);

  // Begins an object that is written at depth (JsonWriter::depth()) of
  // its document.
  void begin(size_t depth);
  // The node of the object itself, and the object under key in node (made
  // when missing).
  static constexpr int kTop = 0;
  int child(int node, const char *key, size_t n);
  // The writer of the value of member key of node: write one value.  The
  // key must outlive the object (the field tables' keys, literals).
  JsonWriter &member(int node, const char *key, size_t n);
  JsonWriter &member(int node, const char *key) { return member(node, key, strlen(key)); }
  // The fields of a record's table into node.
  template <typename Rec>
  void fields(int node, Table<Rec> t, const Rec &r);
  // The object into out.
  void write(JsonWriter &out);

 private:
  struct Member {
    const char *key;
    size_t n;
    size_t begin = 0, end = 0;  // the value in scratch_
    int child = -1;             // or the node of its object
  };
  struct Node {
    std::vector<Member> members;
    size_t depth = 0;
  };
  // Ends the value of the member written last.
  void seal();
  // The node of key's parts before the last, from node on; the last part in *last.
  int parent_of(int node, const char *key, const char **last, size_t *n);
  void write_node(JsonWriter &out, int node);
  template <typename Rec>
  void spread(int node, const Field<Rec> &f, const Rec &r);

  int indent_;
  JsonWriter scratch_;
  std::vector<Node> nodes_;
  size_t used_ = 0;                // nodes_ in use (the rest keep their storage)
  Member *open_ = nullptr;         // the member whose value is being written
  std::deque<std::string> owned_;  // keys that come from values
};

}  // namespace render
}  // namespace cli

#endif
