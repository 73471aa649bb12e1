#include "base/options.h"

#include <algorithm>
#include <iostream>

#include "base/failure.h"
#include "base/args.h"
#include "base/format.h"
#include "base/nearest.h"

namespace cli {
inline namespace base {

namespace {

constexpr size_t kWidth = 80;
const char kUsagePrefix[] = "usage: wanboard [--region DIR] ";
constexpr size_t kUsageIndent = 16;  // continued usage lines start under "wanboard"'s end

CommandOption entry(const std::string &name, const std::string &arg, OptionKind kind, const std::string &help,
                    long long *number = nullptr, long long lo = 0, long long hi = 0) {
  CommandOption o;
  o.name = name;
  o.arg = arg;
  o.kind = kind;
  o.help = help;
  o.number = number;
  o.lo = lo;
  o.hi = hi;
  return o;
}

// "1", "0.5", ".25", "2.125": milliseconds; false for anything else, also
// for more than three decimals (finer than the loops can tell).
bool parse_seconds(const std::string &s, long long &ms) {
  const size_t dot = s.find('.');
  const std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  long long w = 0, f = 0;
  if (whole.empty() ? frac.empty() : (whole[0] == '-' || !parse_int(whole, 0, 100000000LL, w))) return false;
  if (dot != std::string::npos && (frac.empty() || frac.size() > 3 || frac[0] == '-' || !parse_int(frac, 0, 999, f)))
    return false;
  for (size_t k = frac.size(); k < 3; ++k) f *= 10;
  ms = w * 1000 + f;
  return true;
}

std::string option_with_arg(const CommandOption &o) { return o.arg.empty() ? o.name : o.name + " " + o.arg; }

bool among(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The option the argument names (by its long name, an alias or its short
// name), or null; millis is set for an old name in milliseconds.
const CommandOption *find_option(const OptionSpec &line, const std::string &arg, bool &millis) {
  for (const CommandOption &o : line.options) {
    millis = among(o.millis_aliases, arg);
    if (millis || arg == o.name || among(o.aliases, arg)) return &o;
    if (o.short_name && arg.size() == 2 && arg[0] == '-' && arg[1] == o.short_name) return &o;
  }
  millis = false;
  return nullptr;
}

// An argument the command line does not take: an option it does not know
// ("unknown option '--bogus': status takes no arguments", with the nearest
// of its options when one is near), or a word.
[[noreturn]] void unknown(const OptionSpec &line, const std::string &arg) {
  // "-1" is a word: a number out of range, said as the command's words are.
  const bool option = arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
  std::string head = option ? "unknown option '" + printable(arg) + "'" : "";
  if (option) {
    std::vector<std::string> names;
    for (const CommandOption &o : line.options) names.push_back(o.name);
    const std::string meant = nearest(arg, names);
    if (!meant.empty()) head += " (did you mean " + meant + "?)";
    head += ": ";
  }
  const std::string got = option ? "" : ", got '" + printable(arg) + "'";
  if (!line.takes.empty()) usage_error(head + line.name + " takes " + line.takes + got);
  if (line.has_words || line.options.size() > 3)
    usage_error(option ? head + "see wanboard " + line.name + " --help"
                       : line.name + " does not take '" + printable(arg) + "': see wanboard " + line.name + " --help");
  std::string list;
  for (size_t i = 0; i < line.options.size(); ++i)
    list += (i == 0 ? "" : i + 1 == line.options.size() ? " and " : ", ") + option_with_arg(line.options[i]);
  usage_error(head + line.name + " takes only " + list + got);
}

// "a whole number from 10 to 60000": what a number takes, and an old name
// in milliseconds.
std::string whole_range(const CommandOption &o) {
  return "a whole number from " + std::to_string(o.lo) + " to " + std::to_string(o.hi);
}

// Puts the value v of option o (spelled as `as`; millis: an old name in
// milliseconds) where it goes.
void take(const CommandOption &o, const std::string &as, bool millis, const std::string &v) {
  const auto bad = [&]() {
    usage_error("bad " + as + " '" + printable(v) + "': give " + (millis ? whole_range(o) : o.give));
  };
  long long n = 0;
  switch (millis ? OptionKind::kNumber : o.kind) {
    case OptionKind::kFlag: *o.flag = true; return;
    case OptionKind::kNumber:
      if (!parse_int(v, o.lo, o.hi, n)) bad();
      *o.number = n;
      return;
    case OptionKind::kSeconds:
      if (!parse_seconds(v, n) || n < o.lo || n > o.hi) bad();
      *o.number = n;
      return;
    case OptionKind::kText:
      if (v.empty()) usage_error(as + " needs " + o.needs);
      *o.text = v;
      return;
    case OptionKind::kCustom: o.custom(v); return;
  }
}

// The help lines of one option, its names in a column of `col` columns,
// and a line for each alias.
std::string option_help(const CommandOption &o, size_t col) {
  const auto row = [col](const std::string &names, const std::string &help) {
    std::string out = "  " + names;
    out += std::string(names.size() + 2 < col ? col - names.size() - 2 : 2, ' ');
    for (char c : help) out += c == '\n' ? "\n" + std::string(col, ' ') : std::string(1, c);
    return out + "\n";
  };
  std::string out =
      row((o.short_name ? std::string("-") + o.short_name + ", " : std::string()) + option_with_arg(o), o.help);
  for (const std::string &a : o.aliases) out += row(o.arg.empty() ? a : a + " " + o.arg, "the same as " + o.name);
  for (const std::string &a : o.millis_aliases)
    out += row(a + " MS", o.name + " in milliseconds, " + std::to_string(o.lo) + " to " + std::to_string(o.hi) +
                              " (the old form)");
  return out;
}

}  // namespace

CommandOption flag_option(const std::string &name, bool &to, const std::string &help) {
  CommandOption o = entry(name, "", OptionKind::kFlag, help);
  o.flag = &to;
  return o;
}

CommandOption whole_option(const std::string &name, const std::string &arg, long long &to, long long lo, long long hi,
                           const std::string &help) {
  CommandOption o = entry(name, arg, OptionKind::kNumber, help, &to, lo, hi);
  o.needs = "a number";
  o.give = whole_range(o);
  return o;
}

CommandOption seconds_option(const std::string &name, long long &ms, long long lo_ms, long long hi_ms,
                             const std::string &help) {
  CommandOption o = entry(name, "S", OptionKind::kSeconds, help, &ms, lo_ms, hi_ms);
  o.needs = "a number of seconds";
  o.give = "seconds from " + seconds_text(lo_ms) + " to " + seconds_text(hi_ms);
  return o;
}

CommandOption interval_option(long long &ms, const std::string &help) {
  return seconds_option("--interval", ms, 10, 60000, help).in_millis_as("--interval-ms");
}

CommandOption run_seconds_option(long long &seconds, const std::string &help) {
  return whole_option("--seconds", "N", seconds, 0, 100000000LL, help).giving("a whole number of 0 or more");
}

CommandOption text_option(const std::string &name, const std::string &arg, std::string &to, const std::string &needs,
                          const std::string &help) {
  CommandOption o = entry(name, arg, OptionKind::kText, help);
  o.text = &to;
  o.needs = needs;
  return o;
}

CommandOption custom_option(const std::string &name, const std::string &arg, const std::string &needs,
                            std::function<void(const std::string &)> take_value, const std::string &help) {
  CommandOption o = entry(name, arg, OptionKind::kCustom, help);
  o.custom = std::move(take_value);
  o.needs = needs;
  return o;
}

std::string seconds_text(long long ms) {
  std::string s = std::to_string(ms / 1000);
  if (ms % 1000) {
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    frac.erase(frac.find_last_not_of('0') + 1);
    s += "." + frac;
  }
  return s;
}

bool parse_options(const OptionSpec &line, const std::vector<std::string> &args, std::vector<std::string> *words) {
  for (const std::string &a : args)
    if (is_help(a)) {
      std::cout << help_text(line);
      return false;
    }
  std::vector<const CommandOption *> flags;  // those given so far
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // --name=VALUE as well as --name VALUE.
    const size_t eq = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
    const std::string as = eq == std::string::npos ? a : a.substr(0, eq);
    bool millis = false;
    const CommandOption *o = a.size() > 1 && a[0] == '-' ? find_option(line, as, millis) : nullptr;
    if (!o) {
      const bool word = a.empty() || a[0] != '-' || a == "-" || line.dash_words;
      if (!word || !line.has_words || !words) unknown(line, a);
      words->push_back(a);
    } else if (o->kind == OptionKind::kFlag) {
      if (eq != std::string::npos) unknown(line, a);
      // A flag says yes once; given again, it is a mistake of the command line.
      if (std::find(flags.begin(), flags.end(), o) != flags.end()) usage_error(as + " given twice: give it once");
      flags.push_back(o);
      take(*o, as, false, "");
    } else if (eq != std::string::npos) {
      take(*o, as, millis, a.substr(eq + 1));
    } else {
      if (i + 1 >= args.size()) usage_error(as + " needs " + (millis ? "a number" : o->needs));
      take(*o, as, millis, args[++i]);
    }
  }
  return true;
}

std::string usage_line(const OptionSpec &line) {
  std::vector<std::string> parts;
  for (const CommandOption &o : line.options) parts.push_back("[" + option_with_arg(o) + "]");
  if (!line.words.empty()) parts.push_back(line.words);
  std::string out = kUsagePrefix + line.name;
  size_t col = out.size();
  for (const std::string &p : parts) {
    if (col + 1 + p.size() > kWidth && col > kUsageIndent) {
      out += "\n" + std::string(kUsageIndent, ' ') + p;
      col = kUsageIndent + p.size();
    } else {
      out += " " + p;
      col += 1 + p.size();
    }
  }
  return out + "\n";
}

std::string help_text(const OptionSpec &line) {
  std::string out = usage_line(line) + line.about;
  // The options stand apart from the description, as a paragraph of their own.
  const bool blank = out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0;
  if (!line.about.empty() && !line.options.empty() && !blank) out += "\n";
  size_t col = 0;
  for (const CommandOption &o : line.options) {
    col = std::max(col, option_with_arg(o).size() + (o.short_name ? 4 : 0));
    for (const std::string &a : o.aliases) col = std::max(col, a.size() + 1 + o.arg.size());
    for (const std::string &a : o.millis_aliases) col = std::max(col, a.size() + 3);
  }
  col += 4;
  for (const CommandOption &o : line.options) out += option_help(o, col);
  return out + line.more;
}

std::vector<std::string> option_names(const OptionSpec &line) {
  std::vector<std::string> names;
  for (const CommandOption &o : line.options) names.push_back(o.name);
  return names;
}

}  // namespace base
}  // namespace cli
