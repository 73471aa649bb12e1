/* libwanboard: typed, locked access to the WAN status board, the shared
 * region "lnkd_statsimple" that the line daemon lnkd writes and every other
 * process on the device reads.
 *
 * Conventions that hold for every function below:
 * - A connection number is 0 to 8, a sync-group number 0 to 15; both are
 *   tested as unsigned, so every negative number is bad.  A bad number is
 *   reported once through the platform's bugmsg ("wanboard: connection %d out
 *   of range", "wanboard: sync_group %d out of range"), takes no lock and
 *   changes nothing.
 * - Getters of per-connection data take a selector: 0 to 8 name a connection,
 *   -1 to -10 the connection of a role (WANBOARD_SEL_*), below -10 connection 0.
 * - Setters return 0 for a bad number, otherwise the value of the platform's
 *   writer unlock (the "setter result").
 * - Every call is one lock section; nothing is allocated.  A call made before
 *   wanboard_init succeeded returns its bad result and touches nothing.
 */
#ifndef WANBOARD_H
#define WANBOARD_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define WANBOARD_API __attribute__((visibility("default")))
#else
#define WANBOARD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- shared types and constants ----------------------------------------- */

#define WANBOARD_REGION_NAME "lnkd_statsimple"
#define WANBOARD_REGION_SIZE 277744
#define WANBOARD_CONNECTIONS 9
#define WANBOARD_SYNC_GROUPS 16
#define WANBOARD_TRAFFIC_CLASSES 10
#define WANBOARD_RATE_SAMPLES 20
#define WANBOARD_ROUTES 170
#define WANBOARD_MC_ENTRIES 128
#define WANBOARD_MC_LOG_ENTRIES 20
#define WANBOARD_NQOS_BRIDGES 8
#define WANBOARD_IPV6_DNSSERVERS 3
#define WANBOARD_IPV6_NTPSERVERS 2
#define WANBOARD_CONN_STATISTIC_SIZE 112
#define WANBOARD_MC_LOG_ENTRY_SIZE 72

/* Connection selectors naming a role. */
#define WANBOARD_SEL_VOIP (-1)
#define WANBOARD_SEL_TR069 (-2)
#define WANBOARD_SEL_TV (-3)
#define WANBOARD_SEL_NTP (-4)
#define WANBOARD_SEL_IPV6IFACE (-5)
#define WANBOARD_SEL_IPV4IFACE (-6)
#define WANBOARD_SEL_IPSECIFACE (-7)
#define WANBOARD_SEL_WIREGUARDIFACE (-8)
#define WANBOARD_SEL_VOIP1 (-9)
#define WANBOARD_SEL_VOIP2 (-10)

/* One sample of a traffic-rate history, in host byte order. */
typedef struct wanboard_rate_sample {
  uint64_t bytes_delta, second_delta, third_delta, bytes_rate, second_rate;
} wanboard_rate_sample;

/* One DHCP or DHCPv6 option as delivered to the caller. */
typedef struct wanboard_dhcpoption {
  uint16_t code;
  uint16_t len;
  uint8_t data[512];
} wanboard_dhcpoption;

/* Walk callbacks: a negative result stops the walk and becomes its result. */
typedef int (*wanboard_route_cb)(int key, int state, int32_t v1, int32_t v2, int32_t v3, int32_t v4, void *user);
typedef int (*wanboard_mc_cb)(int key, int32_t group, int32_t value, void *user);
typedef int (*wanboard_nqos_cb)(const char *name1, const char *name2, int v1, int v2, int v3, int v4, void *user);

/* ---- attachment and the writer's stamp ----------------------------------- */

/* Maps the region (creating it zero-filled if needed); 0, or -1 when the
 * platform cannot map it.  Attached already: 0, nothing done. */
WANBOARD_API int wanboard_init(void);
/* Clears the writer stamp if it is the caller's own and unmaps; returns the
 * platform's unmap result, or 0 when not attached. */
WANBOARD_API int wanboard_exit(void);
/* Stamps the caller's process id as the writer's; setter result. */
WANBOARD_API int wanboard_set_my_pid(void);
/* 1 when a writer is stamped and its process exists, else 0. */
WANBOARD_API int wanboard_is_running(void);

/* ---- global registry and lookups ------------------------------------------ */
/* (registry: end) */

/* ---- IPv4 connection status ------------------------------------------------ */
/* (connstatus: end) */

/* ---- IPv6 connection status and dual stack --------------------------------- */
/* (ipv6status: end) */

/* ---- errors, redial and disconnect time ------------------------------------ */
/* (errors: end) */

/* ---- connection parameters ------------------------------------------------- */
/* (params: end) */

/* ---- DHCP and DHCPv6 option stores ----------------------------------------- */
/* (optstore: end) */

/* ---- routes, multicast, multicast log, NQoS bridges ------------------------ */
/* (tables: end) */

/* ---- sync groups and line modes -------------------------------------------- */
/* (syncgroup: end) */

/* ---- traffic rate histories and rate maxima -------------------------------- */
/* (rates: end) */

/* ---- IPv6 record basics ---------------------------------------------------- */
/* (ipv6basics: end) */

/* ---- delegated prefix, IPv6 server lists, transition parameters ------------ */
/* (ipv6params: end) */

#ifdef __cplusplus
}
#endif

#endif
