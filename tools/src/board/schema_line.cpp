// The fields of a line (sync group, schema.h), in the order show prints
// them.
#include <algorithm>

#include "board/schema_parts.h"

namespace cli {
inline namespace board {

namespace {

using namespace schema;
using namespace check;

template <uint64_t (Line::*M)[2]>
bool same_pair(const Line &a, const Line &b) {
  return std::equal(a.*M, a.*M + 2, b.*M);
}

// A pair [upstream, downstream] of bandwidths in bit/s.
template <uint64_t (Line::*M)[2], auto Get, auto Set>
Field<Line> pair_field(const char *key, const char *label, unsigned flags) {
  return Field<Line>::of(key, Kind::kBandwidths)
      .sized(2)
      .in_unit("bit/s")
      .labelled(label)
      .flagged(flags)
      .reading([](Line &line, int n, bool) { Get(n, &(line.*M)[0], &(line.*M)[1]); })
      .valued([](const Line &line) {
        return Value{(line.*M)[0], (line.*M)[1]};
      })
      .setting([](CheckedObject &o, const char *k, int n) -> LibCall {
        const auto bw = pair64(o.checker(), o.required(k), o.path_of(k));
        return [n, bw] { Set(n, bw.first, bw.second); };
      })
      .showing([](ShowLines &out, const Line &line, const char *l) { out.emplace_back(l, bw_pair(line.*M)); })
      .comparing((flags & kEventSubject) ? &same_pair<M> : nullptr);
}

// A flag and a pair of bandwidths: {"flag", "values": [up, down]} (the
// values also under their alias "bandwidth").
template <int Line::*F, uint64_t (Line::*M)[2], auto Get, auto Set>
Field<Line> flagged_field(const char *key, const char *label) {
  return {key,
          nullptr,
          Kind::kFlagged,
          2,
          "bit/s",
          label,
          kDetailsOnly,
          [](Line &line, int n, bool) { Get(n, &(line.*F), &(line.*M)[0], &(line.*M)[1]); },
          [](const Line &line) {
            return Value{{"flag", line.*F}, {"values", {(line.*M)[0], (line.*M)[1]}}};
          },
          nullptr,
          [](CheckedObject &o, const char *k, int n) -> LibCall {
            CheckedObject f(o.checker(), o.required(k), o.path_of(k), "a flagged bandwidth");
            const int32_t flag = int32(o.checker(), f.required("flag"), f.path_of("flag"));
            std::pair<uint64_t, uint64_t> bw{0, 0};
            const char *used = nullptr;
            if (const json *b = f.optional("values", "bandwidth", &used)) bw = pair64(o.checker(), *b, f.path_of(used));
            f.done();
            return [n, flag, bw] { Set(n, flag, bw.first, bw.second); };
          },
          [](ShowLines &out, const Line &line, const char *l) {
            out.emplace_back(l, line.*F ? bw_pair(line.*M) : "not set");
          },
          nullptr};
}

// A maximum rate in bytes per second.  A maximum of 0 would cap every rate
// at 0: a recording leaves it out, as the board of an idle line has none.
template <uint64_t Line::*M, auto Get, auto Set>
Field<Line> max_rate_field(const char *key, const char *label) {
  return Field<Line>::of(key, Kind::kUint)
      .in_unit("bytes/s")
      .labelled(label)
      .flagged(kEventSubject)
      .reading(get_member<M, Get>)
      .valued(member_value<M>)
      .recording([](const Line &line) { return line.*M ? Value(line.*M) : leave_out(); })
      .setting([](CheckedObject &o, const char *k, int n) -> LibCall {
        const uint64_t m = unsigned64(o.checker(), o.required(k), o.path_of(k), std::numeric_limits<uint64_t>::max());
        return [n, m] { Set(n, m); };
      })
      .comparing(same_member<M>);
}

// Both arguments are in bit/s. Byte rates have to pass through bits_of first, as the callers for
// histories and maxima do; the current bandwidth is in bits already.
std::string up_down(uint64_t up, uint64_t down) { return "up " + bandwidth(up) + ", down " + bandwidth(down); }

void show_max_rate(ShowLines &out, const Line &line, const char *label) {
  out.emplace_back(label, "up " + bandwidth(bits_of(line.max_us_bps)) + " (" + std::to_string(line.max_us_bps) +
                              " bytes/s), down " + bandwidth(bits_of(line.max_ds_bps)) + " (" +
                              std::to_string(line.max_ds_bps) + " bytes/s)");
}

void read_mode(Line &line, int n, bool) {
  line.mode = wanboard_get_mode_sg(n);
  line.mode_text = wanboard_mode2str(static_cast<unsigned>(line.mode));
}
Value mode_value(const Line &line) {
  return {{"mode", line.mode}, {"mode_text", line.mode_text ? Value(line.mode_text) : Value(nullptr)}};
}
Value mode_scenario(const Line &line) { return {{"mode", line.mode_text ? Value(line.mode_text) : Value(line.mode)}}; }
// "mode": its name or number; or "mode_text" alone, a name.
LibCall set_mode(CheckedObject &o, const char *, int n) {
  const json *v = o.optional("mode"), *t = o.optional("mode_text");
  if (!v && !t) return {};
  const int32_t m =
      v ? line_mode(o.checker(), *v, o.path_of("mode")) : line_mode(o.checker(), *t, o.path_of("mode_text"));
  return [n, m] { wanboard_set_mode_sg(n, m); };
}

void read_autodetect(Line &line, int n, bool) {
  wanboard_get_autodetect_state_sg_ex(n, &line.autodetect_state, &line.autodetect_state_ex);
}
Value autodetect_value(const Line &line) {
  return {{"autodetect_state", line.autodetect_state}, {"autodetect_state_ex", line.autodetect_state_ex}};
}
LibCall set_autodetect(CheckedObject &o, const char *, int n) {
  Checker &checker = o.checker();
  const json *state = o.optional("autodetect_state"), *ex = o.optional("autodetect_state_ex");
  if (ex && !state) checker.fail(o.path_of("autodetect_state_ex"), "give autodetect_state with autodetect_state_ex");
  if (!state) return {};
  const int32_t s = int32(checker, *state, o.path_of("autodetect_state"));
  if (!ex) return [n, s] { wanboard_set_autodetect_state_sg(n, s); };
  const int32_t e = int32(checker, *ex, o.path_of("autodetect_state_ex"));
  return [n, s, e] { wanboard_set_autodetect_state_sg_ex(n, s, e); };
}

void read_tr069(Line &line, int n, bool) {
  // Both texts come from one call.
  char t1[132] = {}, t2[132] = {};
  wanboard_get_ui_tr069_sg(n, t1, static_cast<int>(sizeof t1), t2, static_cast<int>(sizeof t2));
  line.ui_tr069_1 = text_from(t1, sizeof t1);
  line.ui_tr069_2 = text_from(t2, sizeof t2);
}
LibCall set_tr069(CheckedObject &o, const char *key, int n) {
  const std::string p = o.path_of(key);
  const json &v = array(o.checker(), o.required(key), p, 2, 2, "the two TR-069 texts");
  const std::string a = text(o.checker(), v[0], p + "/0", 131), b = text(o.checker(), v[1], p + "/1", 131);
  return [n, a, b] { wanboard_set_ui_tr069_sg(n, a.c_str(), b.c_str()); };
}

// A history read in place: its samples, or all zero when the getter fails.
template <typename Get>
void read_history(History &h, Get get) {
  h.samples.resize(WANBOARD_RATE_SAMPLES);
  if (get(h.samples.data()) != 0) std::fill(h.samples.begin(), h.samples.end(), wanboard_rate_sample{});
}

void read_rates(Line &line, int n, bool) {
  const auto of = [n](int rc_of(int, wanboard_rate_sample *, uint32_t)) {
    return [n, rc_of](wanboard_rate_sample *s) { return rc_of(n, s, WANBOARD_RATE_SAMPLES); };
  };
  read_history(line.upstream, of(wanboard_get_upstream_stat_cur_sg));
  read_history(line.downstream, of(wanboard_get_downstream_stat_cur_sg));
  read_history(line.mc_downstream, of(wanboard_get_mc_downstream_stat_cur_sg));
  read_history(line.guest_downstream, of(wanboard_get_guest_downstream_stat_cur_sg));
  for (unsigned t = 0; t < WANBOARD_TRAFFIC_CLASSES; ++t)
    read_history(line.tclass[t], [n, t](wanboard_rate_sample *s) {
      return wanboard_get_tclass_stat_cur_sg(n, t, s, WANBOARD_RATE_SAMPLES);
    });
}

// The samples of a history, newest first.
void samples_json(JsonWriter &w, const History &h) {
  w.begin_array();
  for (const wanboard_rate_sample &s : h.samples) {
    w.begin_object();
    w.key("bytes_delta");
    w.number(s.bytes_delta);
    w.key("bytes_rate");
    w.number(s.bytes_rate);
    w.key("second_delta");
    w.number(s.second_delta);
    w.key("second_rate");
    w.number(s.second_rate);
    w.key("third_delta");
    w.number(s.third_delta);
    w.end_object();
  }
  w.end_array();
}

// A line not in use has no histories (they are not read, kInUseOnly): null.
void rates_json(JsonWriter &w, const Line &line) {
  if (!line.in_use) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("downstream");
  samples_json(w, line.downstream);
  w.key("guest_downstream");
  samples_json(w, line.guest_downstream);
  w.key("mc_downstream");
  samples_json(w, line.mc_downstream);
  w.key("tclass");
  w.begin_array();
  for (const History &h : line.tclass) samples_json(w, h);
  w.end_array();
  w.key("upstream");
  samples_json(w, line.upstream);
  w.end_object();
}

// Looks at bytes_rate alone and gives bytes per second. Rates of 10, 40 and 25 give 40; no
// samples, or only zeros, give 0.
uint64_t highest_rate(const History &h) {
  uint64_t top = 0;
  for (const wanboard_rate_sample &s : h.samples) top = std::max(top, s.bytes_rate);
  return top;
}

void read_current(Line &line, int n, bool) {
  wanboard_get_us_bps_curr_max_sg(n, &line.us_bps_curr_max);
  wanboard_get_ds_bps_curr_max_sg(n, &line.ds_bps_curr_max);
  wanboard_get_current_bandwidth_sg(n, &line.current_us_bits, &line.current_ds_bits);
}

LibCall set_presence_line(CheckedObject &o, const char *key, int n) {
  if (boolean(o.checker(), o.required(key), o.path_of(key))) return {};
  return [n] {
    wanboard_reset_sync_group(n);
    wanboard_init_tc_sg(n);
  };
}

#define M(member) &Line::member
const Field<Line> kLineFields[] = {
    text_field<M(name), wanboard_get_sync_group_name, wanboard_set_sync_group_name, 128>("name", nullptr, "name",
                                                                                         kEventSubject),
    Field<Line>::of("in_use", Kind::kPresence)
        .labelled("in use")
        .flagged(kSetFirst | kEventSubject)
        .valued(member_value<M(in_use)>)
        .setting(set_presence_line)
        .comparing(same_member<M(in_use)>),
    Field<Line>::of("", Kind::kMode)
        .labelled("mode")
        .flagged(kEventSubject | kMembersSpread)
        .reading(read_mode)
        .valued(mode_value)
        .recording(mode_scenario)
        .setting(set_mode)
        .showing([](ShowLines &out, const Line &line, const char *label) {
          out.emplace_back(label, mode_name(line) + " (" + std::to_string(line.mode) + ")");
        })
        .comparing(same_member<M(mode)>),
    with_metric(number<M(syncstatus), wanboard_get_syncstatus, wanboard_set_syncstatus>("syncstatus", nullptr,
                                                                                        "sync status", kEventSubject),
                "wanboard_line_sync_status", "Sync status code of the line as the line daemon set it."),
    // The traffic action feeds the histories, which the current bandwidth
    // and the maxima of the last correction follow.
    Field<Line>::of("current_bandwidth", Kind::kDerived)
        .in_unit("bit/s")
        .labelled("current bandwidth")
        .flagged(kDetailsOnly)
        .reading(read_current)
        .valued([](const Line &line) {
          return Value{{"upstream_bps", line.current_us_bits}, {"downstream_bps", line.current_ds_bits}};
        })
        .showing([](ShowLines &out, const Line &line, const char *label) {
          out.emplace_back(label, up_down(line.current_us_bits, line.current_ds_bits));
        }),
    with_show(max_rate_field<M(max_us_bps), wanboard_get_max_us_bps_sg, wanboard_set_max_us_bps_sg>("max_us_rate",
                                                                                                    "maximum rate"),
              show_max_rate),
    max_rate_field<M(max_ds_bps), wanboard_get_max_ds_bps_sg, wanboard_set_max_ds_bps_sg>("max_ds_rate", nullptr),
    // The histories' line names their length; show prints their newest
    // samples after the lines (views.cpp).
    Field<Line>::of("rates", Kind::kHistory)
        .sized(WANBOARD_RATE_SAMPLES)
        .in_unit("bytes/s")
        .labelled("highest of last N")
        .flagged(kDetailsOnly | kInUseOnly)
        .reading(read_rates)
        .showing([](ShowLines &out, const Line &line, const char *) {
          out.emplace_back("highest of last " + std::to_string(WANBOARD_RATE_SAMPLES),
                           up_down(bits_of(highest_rate(line.upstream)), bits_of(highest_rate(line.downstream))));
        })
        .written<rates_json>(),
    // The stored current maxima change only when the line daemon corrects
    // the newest samples (wanboard_fix_max_us_bps_sg and its downstream twin).
    Field<Line>::of("us_rate_curr_max", Kind::kDerived)
        .in_unit("bytes/s")
        .labelled("highest at last correction")
        .flagged(kDetailsOnly)
        .valued(member_value<M(us_bps_curr_max)>)
        .showing([](ShowLines &out, const Line &line, const char *label) {
          out.emplace_back(label, up_down(bits_of(line.us_bps_curr_max), bits_of(line.ds_bps_curr_max)));
        }),
    Field<Line>::of("ds_rate_curr_max", Kind::kDerived)
        .in_unit("bytes/s")
        .flagged(kDetailsOnly)
        .valued(member_value<M(ds_bps_curr_max)>),
    pair_field<M(sync_bw), wanboard_get_sync_bandwidth_sg, wanboard_set_sync_bandwidth_sg>(
        "sync_bandwidth", "sync bandwidth", kEventSubject),
    pair_field<M(effective_brutto_bw), wanboard_get_effective_brutto_bandwidth_sg,
               wanboard_set_effective_brutto_bandwidth_sg>("effective_brutto_bandwidth", "effective gross bandwidth",
                                                           kDetailsOnly),
    pair_field<M(brutto_bw), wanboard_get_brutto_bandwidth_sg, wanboard_set_brutto_bandwidth_sg>(
        "brutto_bandwidth", "gross bandwidth", kDetailsOnly),
    flagged_field<M(manual_flag), M(manual_bw), wanboard_get_manual_brutto_bandwidth_sg,
                  wanboard_set_manual_brutto_bandwidth_sg>("manual_brutto_bandwidth", "manual gross bandwidth"),
    flagged_field<M(ui_flag), M(ui_bw), wanboard_get_ui_brutto_bandwidth_sg, wanboard_set_ui_brutto_bandwidth_sg>(
        "ui_brutto_bandwidth", "UI gross bandwidth"),
    number<M(max_frame_size), wanboard_get_max_frame_size, wanboard_set_max_frame_size>("max_frame_size", nullptr,
                                                                                        "max frame size", kDetailsOnly),
    text_field<M(docsis_initstate), wanboard_get_docsis_initstate, wanboard_set_docsis_initstate, 64>(
        "docsis_initstate", nullptr, "DOCSIS init state", kDetailsOnly),
    Field<Line>::of("", Kind::kObject)
        .labelled("autodetect")
        .flagged(kDetailsOnly | kMembersSpread)
        .reading(read_autodetect)
        .valued(autodetect_value)
        .setting(set_autodetect)
        .showing([](ShowLines &out, const Line &line, const char *label) {
          out.emplace_back(
              label, std::to_string(line.autodetect_state) + " (" + std::to_string(line.autodetect_state_ex) + ")");
        }),
    with_show(number<M(zerotouch_status), wanboard_get_zerotouch_status_sg, wanboard_set_zerotouch_status_sg>(
                  "zerotouch_status", nullptr, "zero touch", kDetailsOnly),
              [](ShowLines &out, const Line &line, const char *label) {
                out.emplace_back(
                    label, numbers_line({{"status", line.zerotouch_status}, {"failures", line.zerotouch_failcount}}));
              }),
    number<M(zerotouch_failcount), wanboard_get_zerotouch_failcount_sg, wanboard_set_zerotouch_failcount_sg>(
        "zerotouch_failcount", nullptr, nullptr, kDetailsOnly),
    text_field<M(ui_lineid), wanboard_get_ui_lineid_sg, wanboard_set_ui_lineid_sg, 47>("ui_lineid", nullptr,
                                                                                       "UI line id", kDetailsOnly),
    number<M(ui_dsbr), wanboard_get_ui_dsbr_sg, wanboard_set_ui_dsbr_sg>("ui_dsbr", nullptr, "UI DSBR", kDetailsOnly),
    number<M(ui_wg_code), wanboard_get_ui_wg_code_sg, wanboard_set_ui_wg_code_sg>("ui_wg_code", nullptr, "UI WG code",
                                                                                  kDetailsOnly),
    Field<Line>::of("ui_tr069", Kind::kTexts)
        .sized(131)
        .labelled("UI TR-069")
        .flagged(kDetailsOnly)
        .reading(read_tr069)
        .valued([](const Line &line) {
          return Value{line.ui_tr069_1, line.ui_tr069_2};
        })
        .setting(set_tr069)
        .showing([](ShowLines &out, const Line &line, const char *label) {
          out.emplace_back(label, printable_or_dash(line.ui_tr069_1) + " / " + printable_or_dash(line.ui_tr069_2));
        }),
};
#undef M

}  // namespace

Table<Line> line_fields() { return {std::begin(kLineFields), std::end(kLineFields)}; }

}  // namespace board
}  // namespace cli
