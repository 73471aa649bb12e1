/*
 * Ties each role's name to its member in Roles and to the library calls that read and write it, so
 * other code can loop over the roles instead of naming them. A row follows the field order of
 * Role: name, member, get, set.
 */
#include "board/roles.h"

#include "wanboard.h"

namespace cli {
inline namespace board {

const Role kRoleTable[] = {
    {"internet", &Roles::active_internet, wanboard_get_active_internet_connection,
     wanboard_set_active_internet_connection},
    {"VoIP", &Roles::voip, wanboard_get_voip_connection, wanboard_set_voip_connection},
    {"VoIP1", &Roles::voip1, wanboard_get_voip1_connection, wanboard_set_voip1_connection},
    {"VoIP2", &Roles::voip2, wanboard_get_voip2_connection, wanboard_set_voip2_connection},
    {"TR-069", &Roles::tr069, wanboard_get_tr069_connection, wanboard_set_tr069_connection},
    {"TV", &Roles::tv, wanboard_get_tv_connection, wanboard_set_tv_connection},
    {"NTP", &Roles::ntp, wanboard_get_ntp_connection, wanboard_set_ntp_connection},
    {"IPv4", &Roles::ipv4iface, wanboard_get_ipv4iface, wanboard_set_ipv4iface},
    {"IPv6", &Roles::ipv6iface, wanboard_get_ipv6iface, wanboard_set_ipv6iface},
    {"IPsec", &Roles::ipseciface, wanboard_get_ipseciface, wanboard_set_ipseciface},
    {"WireGuard", &Roles::wireguardiface, wanboard_get_wireguardiface, wanboard_set_wireguardiface},
};
// Computed here because other files see kRoleTable without its bound; a new row is counted
// automatically.
const size_t kRoleCount = sizeof kRoleTable / sizeof kRoleTable[0];

}  // namespace board
}  // namespace cli
