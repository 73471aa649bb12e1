/*
 * Turns the bytes waiting on a terminal into keys in two passes: it drains the descriptor into one
 * buffer, then walks that buffer, taking a plain byte or a whole escape sequence at a time.
 * Nothing is kept between calls, so a sequence must be complete in one buffer to count. Draining
 * relies on Screen::enter() having set VMIN and VTIME to 0, which makes a read with nothing
 * waiting return at once.
 */
#include "base/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

namespace cli {
inline namespace base {
namespace terminal {

std::vector<Key> read_keys(int fd) {
  std::string buf;
  char tmp[64];
  ssize_t n;
  while ((n = read(fd, tmp, sizeof tmp)) > 0) buf.append(tmp, static_cast<size_t>(n));
  // An ESC at the very end may be the key itself or the start of a sequence still arriving, so up
  // to 40 ms are allowed for more bytes.
  if (!buf.empty() && buf.back() == '\033') {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 40) > 0)
      while ((n = read(fd, tmp, sizeof tmp)) > 0) buf.append(tmp, static_cast<size_t>(n));
  }
  std::vector<Key> keys;
  for (size_t i = 0; i < buf.size();) {
    const char c = buf[i];
    if (c != '\033') {
      ++i;
      switch (c) {
        case 'q':
        case 'Q': keys.push_back(kQuit); break;
        case 'k': keys.push_back(kUp); break;
        case 'j': keys.push_back(kDown); break;
        case 'h': keys.push_back(kLeft); break;
        case 'l': keys.push_back(kRight); break;
        case ' ': keys.push_back(kPageDown); break;
        case 'g': keys.push_back(kHome); break;
        case 'G': keys.push_back(kEnd); break;
        case '\t': keys.push_back(kNext); break;
        case '\r':
        case '\n': keys.push_back(kEnter); break;
        case 0x7f:
        case 0x08: keys.push_back(kBack); break;
        case '?': keys.push_back(kHelp); break;
        case 0x0c: keys.push_back(kRedraw); break;
        case '+': keys.push_back(kSlower); break;
        case '-': keys.push_back(kFaster); break;
        default: keys.push_back(kOther); break;
      }
      continue;
    }
    // ESC [ parameters final, or ESC O final.
    if (i + 1 >= buf.size() || (buf[i + 1] != '[' && buf[i + 1] != 'O')) {
      // Only the ESC is consumed, so the byte after it is read as a key of its own: ESC q gives
      // kBack, then kQuit.
      keys.push_back(kBack);
      ++i;
      continue;
    }
    size_t j = i + 2;
    while (j < buf.size() && ((buf[j] >= '0' && buf[j] <= '9') || buf[j] == ';')) ++j;
    if (j >= buf.size()) break;  // cut off: dropped
    // For ESC [ 5 ~ this is "5", which gives kPageUp. Only the '~' case looks at it, so ESC [ 1 ;
    // 5 A is still kUp.
    const std::string params = buf.substr(i + 2, j - i - 2);
    const char fin = buf[j];
    i = j + 1;
    Key k = kOther;
    switch (fin) {
      case 'A': k = kUp; break;
      case 'B': k = kDown; break;
      case 'C': k = kRight; break;
      case 'D': k = kLeft; break;
      case 'H': k = kHome; break;
      case 'F': k = kEnd; break;
      case 'Z': k = kPrev; break;
      case '~':
        k = params == "5"                    ? kPageUp
            : params == "6"                  ? kPageDown
            : params == "1" || params == "7" ? kHome
            : params == "4" || params == "8" ? kEnd
                                             : kOther;
        break;
      default: break;
    }
    keys.push_back(k);
  }
  return keys;
}

}  // namespace terminal
}  // namespace base
}  // namespace cli
