/*
 * Turns raw numbers, address bytes and strings into display text, and measures how many terminal
 * columns a string takes. The UTF-8 work rests on one scanner, utf8_sequence: escaping uses it to
 * decide which bytes may pass, and the width code uses it to step through code points. Text is
 * meant to be escaped first and measured afterwards. The functions keep no state between calls
 * except one flag, which delays loading the locale until a width first needs it.
 */
#include "base/format.h"

#include <arpa/inet.h>
#include <locale.h>
#include <stdio.h>
#include <time.h>
#include <wchar.h>

namespace cli {
inline namespace base {

std::string ipv4(uint32_t a) {
  char buf[16];
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
  return buf;
}

std::string word_text(int32_t v) {
  return v > -65536 && v < 65536 ? std::to_string(v) : ipv4(static_cast<uint32_t>(v)) + " (" + std::to_string(v) + ")";
}

uint32_t ipv4_word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // Each octet is widened before its shift, because a uint8_t promotes to int and an octet from
  // 128 shifted by 24 would not fit one.
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

std::string ipv6(const uint8_t *addr16) {
  char buf[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, addr16, buf, sizeof buf)) return "?";
  return buf;
}

std::string ipv6_prefix(const uint8_t *addr16, int prefix_len) {
  return ipv6(addr16) + "/" + std::to_string(prefix_len);
}

bool ipv6_is_zero(const uint8_t *a) {
  for (int i = 0; i < 16; ++i)
    if (a[i]) return false;
  return true;
}

std::string mac(const uint8_t *m) {
  char buf[18];
  snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

bool mac_is_zero(const uint8_t *m) {
  for (int i = 0; i < 6; ++i)
    if (m[i]) return false;
  return true;
}

std::string utc_time(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  // gmtime_r gives null when the year does not fit an int, so extreme inputs end as "?".
  if (!gmtime_r(&tt, &tm)) return "?";
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string duration(uint64_t s) {
  // Days are not wrapped, the smaller units are: 93784 gives d=1, h=26%24=2, m=1563%60=3, sec=4,
  // printed "1d 2h 3m 4s".
  const uint64_t d = s / 86400, h = s / 3600 % 24, m = s / 60 % 60, sec = s % 60;
  char buf[64];
  if (d)
    snprintf(buf, sizeof buf, "%llud %lluh %llum %llus", (unsigned long long)d, (unsigned long long)h,
             (unsigned long long)m, (unsigned long long)sec);
  else if (h)
    snprintf(buf, sizeof buf, "%lluh %llum %llus", (unsigned long long)h, (unsigned long long)m,
             (unsigned long long)sec);
  else if (m) snprintf(buf, sizeof buf, "%llum %llus", (unsigned long long)m, (unsigned long long)sec);
  else snprintf(buf, sizeof buf, "%llus", (unsigned long long)sec);
  return buf;
}

std::string lifetime(uint32_t s) { return s == kInfinite ? "infinite" : duration(s); }

std::string bandwidth(uint64_t bps) {
  static const char *const units[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s", "Ebit/s"};
  if (bps < 1000) return std::to_string(bps) + " bit/s";
  double v = static_cast<double>(bps);
  int u = 0;
  // Capping u at 6 keeps the index inside units; the largest uint64_t is about 18.4 Ebit/s, so no
  // larger unit is needed.
  while (v >= 999.95 && u < 6) {
    v /= 1000.0;
    ++u;
  }
  char buf[32];
  snprintf(buf, sizeof buf, v >= 99.95 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return buf;
}

size_t utf8_sequence(const std::string &s, size_t i, bool &whole) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  // The lead byte fixes the length and the range of the second byte (which
  // excludes overlongs, surrogates and code points above U+10FFFF); later
  // bytes are 80..BF.
  size_t n = 0;
  // Lead bytes matching no case below (80..C1 and F5..FF) leave n at 0, so the loop is skipped and
  // the result is length 1, not whole.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  size_t k = 1;
  // Stops at the first byte that does not fit: E2 82 41 returns 2 with whole false, leaving 41 to
  // be read on its own.
  while (n && k < n && i + k < s.size()) {
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    ++k;
  }
  whole = n && k == n;
  return k;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], a byte from 0x80, or 0 for an
// invalid one and for a C1 control (U+0080..U+009F, C2 80..C2 9F).
size_t utf8_len(const std::string &s, size_t i) {
  bool whole = false;
  const size_t n = utf8_sequence(s, i, whole);
  if (!whole) return 0;
  // Reading s[i + 1] is in range here, since a whole sequence led by C2 has two bytes.
  const bool c1 = static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
  return c1 ? 0 : n;
}

}  // namespace

std::string printable(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\\') {
      // Doubling the backslash keeps a literal "\x41" in the text distinct from an escape written
      // below.
      out += "\\\\";
      ++i;
    } else if (size_t n = c >= 0x80 ? utf8_len(s, i) : 0) {
      out.append(s, i, n);
      i += n;
    } else {
      // Only one byte is consumed, so the next is examined afresh: the C1 control C2 9B comes out
      // as "\xc2\x9b".
      char buf[5];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    }
  }
  return out;
}

std::string json_safe(std::string s) {
  size_t i = 0;
  while (i < s.size() && s[i] != '\x7f' && s[i] != '\xc2') ++i;
  // Text with neither DEL nor a C2 byte is returned unchanged, without building a second string.
  if (i == s.size()) return s;
  std::string out(s, 0, i);
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (c == 0x7F || c1) {
      char buf[7];
      snprintf(buf, sizeof buf, "\\u%04x", c1 ? static_cast<unsigned char>(s[++i]) : c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {
bool locale_widths_wanted = false;
}  // namespace

void use_locale_widths() { locale_widths_wanted = true; }

// Width in columns of the UTF-8 code point at s[i], and its length in bytes.
// The texts come through printable() or from this file, so they are valid
// UTF-8; a stray byte still counts as one column of one byte.  Where the
// locale gives no width (not UTF-8, or not set) a code point is one column.
size_t display_cell(const std::string &s, size_t i, bool utf8, int &columns) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  columns = 1;
  if (c < 0x80) return 1;
  bool whole = false;
  size_t n = utf8_sequence(s, i, whole);
  if (!whole) n = 1;
  // The mask strips the length bits of the lead byte: for E2 82 AC, n is 3, the mask is 0x0F, and
  // the loop builds 0x20AC.
  uint32_t cp = n == 1 ? c : c & (0x7Fu >> n);
  for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  if (utf8) {
    if (locale_widths_wanted) {
      // Cleared before the call, so the locale is loaded once per request, whether or not
      // setlocale succeeds.
      locale_widths_wanted = false;
      setlocale(LC_CTYPE, "");
    }
    const int w = wcwidth(static_cast<wchar_t>(cp));
    // wcwidth gives -1 for a character it cannot print, counted as one column; a width of 0, as
    // for combining marks, is kept.
    columns = w < 0 ? 1 : w;
  }
  return n;
}

size_t display_width(const std::string &s, bool utf8) {
  size_t w = 0;
  int cols;
  for (size_t i = 0; i < s.size();) {
    i += display_cell(s, i, utf8, cols);
    w += static_cast<size_t>(cols);
  }
  return w;
}

std::string hex(const uint8_t *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string join(const std::vector<std::string> &texts, const char *sep) {
  std::string out;
  // The test is on the output so far, not on t, so later empty texts still get a separator: "",
  // "a", "", "b" with "," gives "a,,b".
  for (const std::string &t : texts) out += (out.empty() ? "" : sep) + t;
  return out;
}

}  // namespace base
}  // namespace cli
