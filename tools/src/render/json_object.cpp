/*
 * Collects the members of an object in whatever order they come and writes them out sorted. Values
 * lie as text in scratch_, while the nodes hold keys with offsets into that text or the index of a
 * child node. Each round goes through begin(), then child(), member() or fields(), and last
 * write(). Only one value is open at a time, and seal() ends it before anything else is added.
 */
#include "render/json_object.h"

#include <string.h>

#include <algorithm>

namespace cli {
inline namespace render {

namespace {

// memcmp() compares bytes as unsigned; when the common part is equal the shorter key comes first,
// "ip" before "ipv6".
bool key_less(const char *a, size_t an, const char *b, size_t bn) {
  const int c = memcmp(a, b, std::min(an, bn));
  return c != 0 ? c < 0 : an < bn;
}

bool key_is(const char *a, size_t an, const char *b, size_t bn) { return an == bn && memcmp(a, b, an) == 0; }

}  // namespace

JsonObject::JsonObject(int indent, size_t reserve) : indent_(indent), scratch_(indent, reserve) {}

void JsonObject::begin(size_t depth) {
  scratch_.clear();
  owned_.clear();
  open_ = nullptr;
  // Node 0 is the object itself. Nodes past used_ keep their vectors for reuse, which is why
  // child() clears the one it takes.
  used_ = 1;
  if (nodes_.empty()) nodes_.emplace_back();
  nodes_[0].members.clear();
  nodes_[0].depth = depth;
}

// Must run before a members vector grows, because open_ points into one, and before more text
// reaches scratch_, because its size is the value's end.
void JsonObject::seal() {
  if (open_) open_->end = scratch_.size();
  open_ = nullptr;
}

int JsonObject::child(int node, const char *key, size_t n) {
  seal();
  // Only members that are objects match; a plain value of the same key stays beside the new child,
  // and write_node() picks the later one.
  for (Member &m : nodes_[static_cast<size_t>(node)].members)
    if (m.child >= 0 && key_is(m.key, m.n, key, n)) return m.child;
  const int c = static_cast<int>(used_++);
  // May move all nodes, so references are taken only afterwards and the parent is looked up again
  // by index.
  if (nodes_.size() < used_) nodes_.emplace_back();
  Node &made = nodes_[static_cast<size_t>(c)];
  made.members.clear();
  made.depth = nodes_[static_cast<size_t>(node)].depth + 1;
  Member m;
  m.key = key;
  m.n = n;
  m.child = c;
  nodes_[static_cast<size_t>(node)].members.push_back(m);
  return c;
}

JsonWriter &JsonObject::member(int node, const char *key, size_t n) {
  seal();
  Node &at = nodes_[static_cast<size_t>(node)];
  Member m;
  m.key = key;
  m.n = n;
  // An offset and not a pointer, as the text may move while it grows.
  m.begin = scratch_.size();
  at.members.push_back(m);
  open_ = &at.members.back();
  // write_node() copies the text raw, so its depth has to be right already here.
  scratch_.begin_fragment(at.depth + 1);
  return scratch_;
}

// For "a/b/c" this finds or makes a and b, returns b's node and leaves "c" in *last; a key without
// a slash returns node itself.
int JsonObject::parent_of(int node, const char *key, const char **last, size_t *n) {
  const char *part = key;
  for (const char *slash; (slash = strchr(part, '/')) != nullptr; part = slash + 1)
    node = child(node, part, static_cast<size_t>(slash - part));
  *last = part;
  *n = strlen(part);
  return node;
}

template <typename Rec>
void JsonObject::spread(int node, const Field<Rec> &f, const Rec &r) {
  const Value v = f.value(r);
  // With an empty key the members go straight into node.
  if (*f.key) {
    const char *last = nullptr;
    size_t n = 0;
    const int parent = parent_of(node, f.key, &last, &n);
    node = child(parent, last, n);
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The key is copied because v ends with this call; a deque leaves its strings in place as it
    // grows, so the pointers in the members stay good.
    owned_.push_back(it.key());
    member(node, owned_.back().data(), owned_.back().size()).value(it.value(), true);
  }
}

template <typename Rec>
void JsonObject::fields(int node, Table<Rec> t, const Rec &r) {
  for (const Field<Rec> &f : t) {
    if (f.is(kMembersSpread)) {
      spread(node, f, r);
      continue;
    }
    const char *last = nullptr;
    size_t n = 0;
    const int parent = parent_of(node, f.key, &last, &n);
    JsonWriter &w = member(parent, last, n);
    // A field's own writer goes before its generic value.
    if (f.json) f.json(w, r);
    else w.value(f.value(r), true);
  }
}

void JsonObject::write_node(JsonWriter &out, int node) {
  std::vector<Member> &members = nodes_[static_cast<size_t>(node)].members;
  // Has to be stable: equal keys keep the order they were given in, which the test for the last
  // one below relies on.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member &a, const Member &b) { return key_less(a.key, a.n, b.key, b.n); });
  out.begin_object();
  for (size_t i = 0; i < members.size(); ++i) {
    const Member &m = members[i];
    // Of members of one key the last given stands.
    if (i + 1 < members.size() && key_is(m.key, m.n, members[i + 1].key, members[i + 1].n)) continue;
    out.key(m.key, m.n);
    if (m.child >= 0) write_node(out, m.child);
    else out.raw(scratch_.data() + m.begin, m.end - m.begin);
  }
  out.end_object();
}

void JsonObject::write(JsonWriter &out) {
  seal();
  write_node(out, kTop);
}

// The template's body is only in this file, so a table of another record type needs its own line
// here to link.
template void JsonObject::fields<Conn>(int, Table<Conn>, const Conn &);
template void JsonObject::fields<Ipv6>(int, Table<Ipv6>, const Ipv6 &);
template void JsonObject::fields<Line>(int, Table<Line>, const Line &);
template void JsonObject::fields<Board>(int, Table<Board>, const Board &);

}  // namespace render
}  // namespace cli
