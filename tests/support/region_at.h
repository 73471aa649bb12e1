// Where things lie in the region, for tests that read or write its bytes:
// every offset and size comes from the library's own layout (layout.h), so
// no test retypes a number of the storage format.
//   conn_at(5, FIELD(conn, connstatus))   connection 5's status
//   sizeof(wb::wanboard_conn::name)       the size of a connection's name
#ifndef WANBOARD_REGION_AT_H
#define WANBOARD_REGION_AT_H

#include <stddef.h>

#include "layout.h"

// The offset of field in a record of layout.h (wanboard_<record>).
#define FIELD(record, field) offsetof(wb::wanboard_##record, field)

// Where element n of the region's array member begins.
#define REGION_NTH(member, n) \
  (offsetof(wb::wanboard_region, member) + sizeof(wb::wanboard_region::member[0]) * static_cast<size_t>(n))

// The region's offset of field (an offset in the record named) of record n.
constexpr size_t header_at(size_t field) { return offsetof(wb::wanboard_region, header) + field; }
constexpr size_t header_ext_at(size_t field) { return offsetof(wb::wanboard_region, header_ext) + field; }
constexpr size_t tail_at(size_t field) { return offsetof(wb::wanboard_region, tail) + field; }
constexpr size_t sg_at(int n, size_t field = 0) { return REGION_NTH(syncgroups, n) + field; }
constexpr size_t conn_at(int n, size_t field = 0) { return REGION_NTH(conns, n) + field; }
constexpr size_t ipv6_at(int n, size_t field = 0) { return REGION_NTH(ipv6conns, n) + field; }
constexpr size_t statistic_at(int n) { return REGION_NTH(conn_statistics, n); }
constexpr size_t route_at(int n, size_t field = 0) { return REGION_NTH(routes, n) + field; }
constexpr size_t mc_from_wan_at(int n, size_t field = 0) { return REGION_NTH(mc_from_wan, n) + field; }
constexpr size_t mc_to_wan_at(int n, size_t field = 0) { return REGION_NTH(mc_to_wan, n) + field; }
constexpr size_t mc_log_at(int n) { return REGION_NTH(mc_log, n); }
constexpr size_t nqos_at(int n, size_t field = 0) { return REGION_NTH(nqos, n) + field; }

// Sync group sg's traffic block, and its rate history h in the order of
// wanboard_traffic: 0 upstream, 1 to 10 the traffic classes, then
// downstream, multicast downstream and guest downstream.
constexpr size_t traffic_at(int sg, size_t field = 0) { return REGION_NTH(traffic, sg) + field; }
constexpr size_t history_at(int sg, int h, size_t field = 0) {
  return traffic_at(sg, sizeof(wb::wanboard_rate_history) * static_cast<size_t>(h)) + field;
}
static_assert(FIELD(traffic, traffic_class) == sizeof(wb::wanboard_rate_history) &&
                  FIELD(traffic, downstream) == (1 + wb::kTrafficClasses) * sizeof(wb::wanboard_rate_history) &&
                  FIELD(traffic, guest_downstream) + sizeof(wb::wanboard_rate_history) == sizeof(wb::wanboard_traffic),
              "the rate histories of a traffic block follow each other");

#endif
