// Sync-group records: one per access line, with its name, mode, sync state,
// bandwidth figures and the values kept for the user interface.  Values are
// stored as the writer passes them; only the line mode has texts of its own.
#include <string.h>

#include "frame.h"
#include "wanboard.h"

using namespace wb;

namespace {

using i32_field = bei32 wanboard_syncgroup::*;
using pair_field = wanboard_bandwidth wanboard_syncgroup::*;
// N is deduced from the member pointer a caller passes, so the local copies in set_text and
// get_text always have the size of the field they serve.
template <size_t N>
using text_field = text<N> wanboard_syncgroup::*;

// The value is stored without a range check. The 0 handed to write_sg is the result for a bad
// number, so here 0 does not mean success as it does in the functions that pass -1.
int set_i32(int sg, i32_field field, int32_t value) {
  return write_sg(sg, 0, [&](const sg_ref &s) { s.sg.*field = value; });
}

// Number is a template parameter so that a plain int and the result of quiet_sync_group both reach
// read_sg with their own type. A stored value equal to bad cannot be told from a bad number;
// get_i32_into keeps the two apart.
template <typename Number>
int get_i32(Number sg, int bad, i32_field field) {
  return read_sg(sg, bad, [&](const sg_view &s) { return static_cast<int>(s.sg.*field); });
}

// Getter of one value into an optional output: 0, or -1 for a bad number.
int get_i32_into(int sg, i32_field field, int32_t *out) {
  int32_t value = 0;
  // The value goes to a local first, so the caller's memory is not touched inside the section, and
  // a bad number leaves *out as it was.
  if (!read_sg(sg, false, [&](const sg_view &s) {
        value = s.sg.*field;
        return true;
      }))
    return -1;
  // A null out still gives 0 for a good number, so the call can serve as a mere check of the
  // number.
  if (out != nullptr) *out = value;
  return 0;
}

// Writes straight into the record, so it has to be called from inside a write_sg section, as both
// callers do.
void store_pair(wanboard_bandwidth &pair, uint64_t first, uint64_t second) {
  pair.value[0] = first;
  pair.value[1] = second;
}

int set_pair(int sg, pair_field field, uint64_t first, uint64_t second) {
  return write_sg(sg, 0, [&](const sg_ref &s) { store_pair(s.sg.*field, first, second); });
}

// Flag and pair change in one section, so no reader meets a new flag with old values. The pair is
// stored even under a zero flag; get_pair is what hides it then.
int set_flagged_pair(int sg, i32_field flag_field, pair_field field, int32_t flag, uint64_t first, uint64_t second) {
  return write_sg(sg, 0, [&](const sg_ref &s) {
    s.sg.*flag_field = flag;
    store_pair(s.sg.*field, first, second);
  });
}

// Reads a pair, and its flag when there is one: values under a zero flag are
// reported as 0.  Outputs are written after the release, NULL ones skipped.
void get_pair(int sg, i32_field flag_field, pair_field field, int32_t *flag, uint64_t *first, uint64_t *second) {
  // Starting at 1 makes a pair without a flag field count as valid, so the test below lets its
  // values through.
  int32_t f = 1;
  uint64_t v[2] = {0, 0};
  if (!read_sg(sg, false, [&](const sg_view &s) {
        if (flag_field != nullptr) f = s.sg.*flag_field;
        // With a stored flag of 0 and a pair of 5000 and 1000, v keeps its zeros and the caller
        // gets 0, 0 and 0. Any other flag value is passed on as stored, not reduced to 1.
        if (f != 0) {
          v[0] = (s.sg.*field).value[0];
          v[1] = (s.sg.*field).value[1];
        }
        return true;
      }))
    return;
  // Reached only after a successful read: for a bad number none of the outputs is written, so
  // callers that need a defined result must set them beforehand.
  if (flag != nullptr) *flag = f;
  if (first != nullptr) *first = v[0];
  if (second != nullptr) *second = v[1];
}

// Texts are taken, cut to the field, before the lock; under it the store
// writes only the text and its terminator, as a bounded copy or format would.
template <size_t N>
int set_text(int sg, text_field<N> field, const char *src, const char *null_text) {
  // The replacement is chosen per field by the caller: a null name or line id becomes the empty
  // text, a null DOCSIS state becomes "*UNKNOWN*".
  const text_arg<N> given(src != nullptr ? src : null_text);
  return write_sg(sg, 0, [&](const sg_ref &s) { given.store(s.sg.*field); });
}

// A formatted text getter: buf holds the empty text for a bad number.
template <size_t N>
int get_text(int sg, text_field<N> field, char *buf, int size) {
  // This write comes before size is looked at, so buf must be non-null and have room for at least
  // one byte.
  buf[0] = '\0';
  const int length = formatted_text_get<N>(buf, size, [&](text_snapshot<N> &copy) {
    return read_sg(sg, false, [&](const sg_view &s) {
      copy.take(s.sg.*field);
      return true;
    });
  });
  // The length is dropped: callers learn only whether the read worked, not how long the text was.
  return length < 0 ? -1 : 0;
}

// Indexed by the mode number, so the order is part of the meaning: 0 is "unset", 4 is "VDSL", 11
// is "MeshWAN". A new mode needs its text at exactly its own position.
constexpr const char *mode_texts[] = {"unset", "DSL",   "IP-Client", "ATA",   "VDSL",  "VDSL-Full-Bridge",
                                      "UMTS",  "CABLE", "LTE",       "FIBER", "NETIF", "MeshWAN"};
// Checks the count only, here 12 texts for a highest mode of 11. Two swapped texts would still
// compile.
static_assert(sizeof mode_texts / sizeof mode_texts[0] == WANBOARD_MODE_MESHWAN + 1, "a text per mode");

}  // namespace

// ---- resets -----------------------------------------------------------------------

int wanboard_reset_sync_groups(void) {
  return write_region(0, [](wanboard_region &r) { memset(r.syncgroups, 0, sizeof r.syncgroups); });
}

// Zeroing makes the mode read as 0 ("unset"), empties the texts and clears the flags, which hides
// their pairs. Only s.sg is cleared; the rate histories in s.traffic have their own reset in
// wanboard_init_tc_sg. Success is 0 and a bad number -1, unlike the setters below, where 0 stands
// for the bad number.
int wanboard_reset_sync_group(int sg) {
  return write_sg(sg, -1, [](const sg_ref &s) {
    memset(&s.sg, 0, sizeof s.sg);
    return 0;
  });
}

// ---- setters ----------------------------------------------------------------------

int wanboard_set_sync_group_name(int sg, const char *name) {
  return set_text(sg, &wanboard_syncgroup::sync_group_name, name, "");
}
int wanboard_set_syncstatus(int sg, int32_t status) { return set_i32(sg, &wanboard_syncgroup::syncstatus, status); }
int wanboard_set_docsis_initstate(int sg, const char *state) {
  return set_text(sg, &wanboard_syncgroup::docsis_initstate, state, "*UNKNOWN*");
}
int wanboard_set_max_frame_size(int sg, int32_t size) { return set_i32(sg, &wanboard_syncgroup::max_frame_size, size); }
int wanboard_set_sync_bandwidth_sg(int sg, uint64_t first, uint64_t second) {
  return set_pair(sg, &wanboard_syncgroup::sync_bandwidth, first, second);
}
int wanboard_set_effective_brutto_bandwidth_sg(int sg, uint64_t first, uint64_t second) {
  return set_pair(sg, &wanboard_syncgroup::effective_brutto_bandwidth, first, second);
}
int wanboard_set_brutto_bandwidth_sg(int sg, uint64_t first, uint64_t second) {
  return set_pair(sg, &wanboard_syncgroup::brutto_bandwidth, first, second);
}
int wanboard_set_manual_brutto_bandwidth_sg(int sg, int32_t flag, uint64_t first, uint64_t second) {
  return set_flagged_pair(sg, &wanboard_syncgroup::manual_brutto_bandwidth_flag,
                          &wanboard_syncgroup::manual_brutto_bandwidth, flag, first, second);
}
int wanboard_set_ui_brutto_bandwidth_sg(int sg, int32_t flag, uint64_t first, uint64_t second) {
  return set_flagged_pair(sg, &wanboard_syncgroup::ui_brutto_bandwidth_flag, &wanboard_syncgroup::ui_brutto_bandwidth,
                          flag, first, second);
}
int wanboard_set_ui_dsbr_sg(int sg, int32_t value) { return set_i32(sg, &wanboard_syncgroup::ui_dsbr, value); }
int wanboard_set_ui_lineid_sg(int sg, const char *lineid) {
  return set_text(sg, &wanboard_syncgroup::ui_lineid, lineid, "");
}
int wanboard_set_ui_tr069_sg(int sg, const char *text1, const char *text2) {
  // The size is written out because no member pointer supplies it here; wanboard_get_ui_tr069_sg
  // uses the same 132, and the two have to stay in step. Null texts go to text_arg as they are,
  // without a replacement like the one in set_text.
  const text_arg<132> given1(text1), given2(text2);
  return write_sg(sg, 0, [&](const sg_ref &s) {
    given1.store(s.sg.ui_tr069_text1);
    given2.store(s.sg.ui_tr069_text2);
  });
}
int wanboard_set_ui_wg_code_sg(int sg, int32_t code) { return set_i32(sg, &wanboard_syncgroup::ui_wg_code, code); }
// Any number is accepted, even one without a text; wanboard_mode2str then answers null for it.
int wanboard_set_mode_sg(int sg, int32_t mode) { return set_i32(sg, &wanboard_syncgroup::mode, mode); }
// Leaves autodetect_state_ex alone, so a value stored earlier by the _ex setter stays beside the
// new state.
int wanboard_set_autodetect_state_sg(int sg, int32_t state) {
  return set_i32(sg, &wanboard_syncgroup::autodetect_state, state);
}
// Both values are stored in one section, so the _ex getter, which reads them in one section too,
// cannot return a mix of two updates.
int wanboard_set_autodetect_state_sg_ex(int sg, int32_t state, int32_t ex) {
  return write_sg(sg, 0, [&](const sg_ref &s) {
    s.sg.autodetect_state = state;
    s.sg.autodetect_state_ex = ex;
  });
}
int wanboard_set_zerotouch_status_sg(int sg, int32_t status) {
  return set_i32(sg, &wanboard_syncgroup::zerotouch_status, status);
}
int wanboard_set_zerotouch_failcount_sg(int sg, int32_t count) {
  return set_i32(sg, &wanboard_syncgroup::zerotouch_failcount, count);
}

// ---- value getters ------------------------------------------------------------------

int wanboard_get_syncstatus(int sg) { return get_i32(sg, 0, &wanboard_syncgroup::syncstatus); }
// A bad number gives -1 here rather than 0, so a stored size of 0 remains distinguishable from it.
int wanboard_get_max_frame_size(int sg) { return get_i32(sg, -1, &wanboard_syncgroup::max_frame_size); }
// The one getter that reports no bad number.
int wanboard_get_mode_sg(int sg) { return get_i32(quiet_sync_group(sg), 0, &wanboard_syncgroup::mode); }
int wanboard_get_autodetect_state_sg(int sg) { return get_i32(sg, 0, &wanboard_syncgroup::autodetect_state); }
int wanboard_get_autodetect_state_sg_ex(int sg, int32_t *state, int32_t *ex) {
  int32_t v[2] = {0, 0};
  if (!read_sg(sg, false, [&](const sg_view &s) {
        v[0] = s.sg.autodetect_state;
        v[1] = s.sg.autodetect_state_ex;
        return true;
      }))
    return -1;
  if (state != nullptr) *state = v[0];
  if (ex != nullptr) *ex = v[1];
  return 0;
}
int wanboard_get_zerotouch_status_sg(int sg) { return get_i32(sg, 0, &wanboard_syncgroup::zerotouch_status); }
int wanboard_get_zerotouch_failcount_sg(int sg) { return get_i32(sg, 0, &wanboard_syncgroup::zerotouch_failcount); }
// Status and value travel separately, so every stored code, 0 and -1 included, can be told from a
// bad number.
int wanboard_get_ui_wg_code_sg(int sg, int32_t *code) {
  return get_i32_into(sg, &wanboard_syncgroup::ui_wg_code, code);
}
// The status is discarded: after a bad number *value is simply unchanged, and the caller gets no
// sign of it.
void wanboard_get_ui_dsbr_sg(int sg, int32_t *value) { get_i32_into(sg, &wanboard_syncgroup::ui_dsbr, value); }
// The null flag field makes get_pair return the stored values unconditionally; the null flag
// output is skipped.
void wanboard_get_sync_bandwidth_sg(int sg, uint64_t *first, uint64_t *second) {
  get_pair(sg, nullptr, &wanboard_syncgroup::sync_bandwidth, nullptr, first, second);
}
void wanboard_get_effective_brutto_bandwidth_sg(int sg, uint64_t *first, uint64_t *second) {
  get_pair(sg, nullptr, &wanboard_syncgroup::effective_brutto_bandwidth, nullptr, first, second);
}
void wanboard_get_brutto_bandwidth_sg(int sg, uint64_t *first, uint64_t *second) {
  get_pair(sg, nullptr, &wanboard_syncgroup::brutto_bandwidth, nullptr, first, second);
}
void wanboard_get_manual_brutto_bandwidth_sg(int sg, int32_t *flag, uint64_t *first, uint64_t *second) {
  get_pair(sg, &wanboard_syncgroup::manual_brutto_bandwidth_flag, &wanboard_syncgroup::manual_brutto_bandwidth, flag,
           first, second);
}
void wanboard_get_ui_brutto_bandwidth_sg(int sg, int32_t *flag, uint64_t *first, uint64_t *second) {
  get_pair(sg, &wanboard_syncgroup::ui_brutto_bandwidth_flag, &wanboard_syncgroup::ui_brutto_bandwidth, flag, first,
           second);
}

// ---- string getters -----------------------------------------------------------------

int wanboard_get_sync_group_name(int sg, char *dst, unsigned int size) {
  // Unlike get_text, nothing is written to dst here before the read, so its content after a
  // failure is up to bounded_text_get.
  const int copied = bounded_text_get<128>(dst, size, [&](text_snapshot<128> &copy) {
    return read_sg(sg, false, [&](const sg_view &s) {
      copy.take(s.sg.sync_group_name);
      return true;
    });
  });
  return copied < 0 ? -1 : 0;
}

int wanboard_get_docsis_initstate(int sg, char *buf, int size) {
  return get_text(sg, &wanboard_syncgroup::docsis_initstate, buf, size);
}

int wanboard_get_ui_lineid_sg(int sg, char *buf, int size) {
  return get_text(sg, &wanboard_syncgroup::ui_lineid, buf, size);
}

int wanboard_get_ui_tr069_sg(int sg, char *buf1, int size1, char *buf2, int size2) {
  // Both buffers are emptied up front, so a -1 leaves two empty texts. Each must be non-null with
  // room for one byte.
  buf1[0] = '\0';
  buf2[0] = '\0';
  // Both texts are copied in a single section and therefore belong to the same update; formatting
  // into the caller's buffers waits until the section is over.
  text_snapshot<132> copy1, copy2;
  if (!read_sg(sg, false, [&](const sg_view &s) {
        copy1.take(s.sg.ui_tr069_text1);
        copy2.take(s.sg.ui_tr069_text2);
        return true;
      }))
    return -1;
  format_text(buf1, size1, copy1.chars);
  format_text(buf2, size2, copy2.chars);
  return 0;
}

// ---- line modes ---------------------------------------------------------------------

const char *wanboard_mode2str(unsigned int mode) {
  // As mode is unsigned, one comparison covers both ends: 11 gives "MeshWAN", 12 gives null, and a
  // stored -1 arrives as a huge number and gives null too.
  return mode < sizeof mode_texts / sizeof mode_texts[0] ? mode_texts[mode] : nullptr;
}

// A bad number reads as mode 0 and so yields "unset", the same as a cleared record. Null comes
// back only for a stored mode outside the table, and callers must be ready for it.
const char *wanboard_get_mode_str_sg(int sg) {
  return wanboard_mode2str(static_cast<unsigned int>(wanboard_get_mode_sg(sg)));
}

// ---- the primary line ---------------------------------------------------------------

int wanboard_get_mode(void) { return wanboard_get_mode_sg(wanboard_get_primary_syncgroup()); }
// The primary's number is looked up first and the write then acts on that number, in a separate
// step. If the primary changes in between, the value still goes to the line that was looked up;
// the other wrappers here work the same way.
int wanboard_set_autodetect_state(int32_t state) {
  return wanboard_set_autodetect_state_sg(wanboard_get_primary_syncgroup(), state);
}
int wanboard_get_autodetect_state(void) { return wanboard_get_autodetect_state_sg(wanboard_get_primary_syncgroup()); }
void wanboard_get_brutto_bandwidth(uint64_t *first, uint64_t *second) {
  wanboard_get_brutto_bandwidth_sg(wanboard_get_primary_syncgroup(), first, second);
}
void wanboard_get_ui_brutto_bandwidth(int32_t *flag, uint64_t *first, uint64_t *second) {
  wanboard_get_ui_brutto_bandwidth_sg(wanboard_get_primary_syncgroup(), flag, first, second);
}
int wanboard_set_ui_dsbr(int32_t value) { return wanboard_set_ui_dsbr_sg(wanboard_get_primary_syncgroup(), value); }
void wanboard_get_ui_dsbr(int32_t *value) { wanboard_get_ui_dsbr_sg(wanboard_get_primary_syncgroup(), value); }
