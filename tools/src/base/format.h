// Text forms of the values the board holds: addresses in their usual
// notation, calendar times and durations, bandwidths in human units, and
// region texts made safe for a terminal.
#ifndef WANBOARD_TOOLS_BASE_FORMAT_H
#define WANBOARD_TOOLS_BASE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace cli {
inline namespace base {

// The library hands IPv4 addresses out as the 32-bit words the writer stored.
// They are taken as host-order numbers whose most significant byte is the
// first octet: 0xC0000201 is 192.0.2.1.
std::string ipv4(uint32_t addr);
uint32_t ipv4_word(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// A 32-bit value that the scenario format may write as an IPv4 address (a
// route value, a multicast group) but to which the interface gives no
// meaning: the number alone when it is small (within +-65535, where an
// address would be 0.0.x.x or 255.255.x.x), else the address with the
// number beside, "203.0.113.1 (-889163519)".
std::string word_text(int32_t v);
// RFC 5952 text of 16 raw bytes, and the same with "/len".
std::string ipv6(const uint8_t *addr16);
inline std::string ipv6(const std::array<uint8_t, 16> &addr) { return ipv6(addr.data()); }
std::string ipv6_prefix(const uint8_t *addr16, int prefix_len);
bool ipv6_is_zero(const uint8_t *addr16);
// "aa:bb:cc:dd:ee:ff".
std::string mac(const uint8_t *mac6);
bool mac_is_zero(const uint8_t *mac6);

// UTC ISO 8601, "2024-05-01T12:00:00Z".
std::string utc_time(int64_t calendar_seconds);
// "0s", "45s", "3m 12s", "2h 5m 0s", "3d 4h 5m 6s".
std::string duration(uint64_t seconds);
// A lifetime in seconds where 0xFFFFFFFF is infinite.
std::string lifetime(uint32_t seconds);
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Bits per second in decimal units: "950 bit/s", "12.5 kbit/s", "250 Mbit/s".
std::string bandwidth(uint64_t bits_per_second);
// A rate in bytes per second as bits per second, UINT64_MAX when it does not fit.
inline uint64_t bits_of(uint64_t bytes_per_second) {
  return bytes_per_second > UINT64_MAX / 8 ? UINT64_MAX : bytes_per_second * 8;
}

// At s[i], a byte from 0x80: the length of a well-formed UTF-8 sequence
// (whole), else of the well-formed start of one that breaks off (at least 1).
size_t utf8_sequence(const std::string &s, size_t i, bool &whole);
// A text from the region, safe to print: control characters, DEL, C1
// controls and bytes that are not valid UTF-8 become \xNN.
std::string printable(const std::string &text);
// A JSON text as the writer made it (valid UTF-8, C0 controls escaped),
// with DEL and the C1 controls (U+0080..U+009F) escaped as \u too: no
// byte of it can move a terminal.  They occur only inside strings, where
// the escape means the same character.
std::string json_safe(std::string json_text);
// The same, and "-" for an empty text.
inline std::string printable_or_dash(const std::string &text) { return text.empty() ? "-" : printable(text); }
// The texts with sep between them; empty texts at the start add no
// separator (an IPv6 NTP server's name may be empty).
std::string join(const std::vector<std::string> &texts, const char *sep);
// Columns on a terminal: of the code point at s[i] (its length in bytes is
// returned, its columns put into columns), and of a whole text.  With utf8
// the locale's wcwidth decides, else (and where it gives none) a code point
// is one column.
size_t display_cell(const std::string &s, size_t i, bool utf8, int &columns);
size_t display_width(const std::string &s, bool utf8 = true);
// The locale of the environment for those widths (setlocale(LC_CTYPE,
// "")), set when the first code point outside ASCII is measured: a short
// command whose texts are all ASCII never loads a locale.
void use_locale_widths();
// Lower-case hex of n bytes.
std::string hex(const uint8_t *data, size_t n);

}  // namespace base
}  // namespace cli

#endif
