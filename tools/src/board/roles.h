// The roles a connection can carry, one table: the name shown and written,
// the member of the snapshot's Roles, and the library's getter and setter.
#ifndef WANBOARD_TOOLS_BOARD_ROLES_H
#define WANBOARD_TOOLS_BOARD_ROLES_H

#include <stddef.h>

#include "board/board.h"

namespace cli {
inline namespace board {

struct Role {
  const char *name;  // "internet", "VoIP", ...
  int Roles::*member;
  int (*get)(void);
  int (*set)(int conn);
};

// Every role, the active internet connection first, then in the order the
// views list them.
extern const Role kRoleTable[];
extern const size_t kRoleCount;

}  // namespace board
}  // namespace cli

#endif
