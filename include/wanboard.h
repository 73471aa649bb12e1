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
 *   writer unlock (the "setter result").  libfundus's unlock gives 0 when it
 *   succeeds (-1 when it fails), so with it a setter's 0 is the same for a
 *   bad number and for a value stored: only the diagnostic tells them apart.
 * - Every call is one lock section (none for a getter while the calling
 *   thread has a snapshot set, see wanboard_snapshot_take); nothing is
 *   allocated.  A call made before
 *   wanboard_init succeeded returns its bad result and touches nothing.
 * - What a setter's pointers point to (texts, addresses, MAC addresses,
 *   blocks, option payloads) is read before the writer lock, into a copy of
 *   at most the field's size, so no caller pointer can fault while the board
 *   is locked for writing.  A text is read up to its terminator and no
 *   further than its field holds characters (one byte more where a longer
 *   text is refused, not cut): an unterminated text is cut there.  Buffers
 *   are read for the size their function gives.
 * - NULL given to a setter: a text is the empty text or clears its field, an
 *   address, MAC address or block clears its field, as each function says.
 *   Where the value is required (the IPv6 address, both addresses of a
 *   delegated prefix, a DNS server, an NTP server name, a bridge's names, a
 *   log entry, an option payload of nonzero length) NULL is refused before
 *   any lock with the function's bad result and changes nothing.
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
/* Unmaps; returns the platform's unmap result, or 0 when not attached.  A
 * process that stamped itself (wanboard_set_my_pid) first clears the stamp
 * if it is still its own, in a writer section; any other process takes no
 * lock and leaves the stamp alone.  The calling thread's snapshot, if any,
 * is released. */
WANBOARD_API int wanboard_exit(void);
/* Stamps the caller's process id as the writer's; setter result. */
WANBOARD_API int wanboard_set_my_pid(void);
/* 1 when a writer is stamped and its process exists, else 0. */
WANBOARD_API int wanboard_is_running(void);
/* The process id stamped by the writer, 0 when none; what a status display
 * shows beside wanboard_is_running.  0 when not attached. */
WANBOARD_API int32_t wanboard_get_writer_pid(void);
/* 1 when the attached board is a saved image (a region file read as a
 * private copy without a lock: no writer works on it, so its stamp says
 * nothing about whether that writer runs, and stores stay in this process),
 * else 0; 0 when not attached or when the platform cannot tell. */
WANBOARD_API int wanboard_is_image(void);

/* ---- snapshots and changes (additions) ------------------------------------ */
/* A snapshot is the whole board as of one instant: the region copied in one
 * reader section (never the writer lock) into storage the caller provides,
 * which becomes the calling thread's view.  Until it is released, every
 * getter of that thread reads the snapshot, with no lock section, so a
 * board read through many getters is one consistent state, and a reader
 * stopped meanwhile holds no lock.  The statistics block
 * (wanboard_get_conn_statistic) is read from it too.  Setters and the
 * region's other threads are not affected: setters write the region itself
 * (the snapshot does not see what they store), and the reconnection queries
 * (wanboard_is_reconnected, wanboard_ipv6_is_reconnected) report from the
 * snapshot without consuming the interface-changed flag, which stays for a
 * query on the region itself.  The getters that count from the present
 * (remaining lifetimes, the calendar times made from stamps) count from
 * the moment the snapshot was taken, so every time read from one snapshot
 * belongs to that instant and the getters read no clock; setters stamp
 * with the clock.  The storage must stay valid, and must not be written,
 * while it is the view; one thread's snapshot is never another's. */
#define WANBOARD_SNAPSHOT_SIZE (WANBOARD_REGION_SIZE + 16)
typedef struct wanboard_snapshot {
  unsigned char opaque[WANBOARD_SNAPSHOT_SIZE];
} wanboard_snapshot;
/* Fills snap and makes it the calling thread's view (replacing an earlier
 * one, whose storage is no longer read); 0, or -1 for a NULL snap or when
 * not attached (the view then unchanged). */
WANBOARD_API int wanboard_snapshot_take(wanboard_snapshot *snap);
/* Ends the calling thread's view: getters read the region again.  1 when a
 * snapshot was set, 0 when none was. */
WANBOARD_API int wanboard_snapshot_release(void);
/* 1 when every byte of connection conn's records (its IPv4 and IPv6 sides
 * and its statistics block) is zero, as in a region just created, else 0;
 * -1 for a bad number (reported as by the setters).  Its getters then give
 * what they give for any other blank connection (but for the reconnection
 * queries, which look at the board's interface flags too), so a reader of
 * the whole board may read one blank connection and take what it read for
 * the others, their numbers and roles aside.  One reader section, or the
 * thread's snapshot. */
WANBOARD_API int wanboard_is_blank_conn(int conn);

/* A count that every write section of the board advances (it wraps); with
 * a snapshot set, the count of the moment it was taken.  Compare it, or
 * hand it to wanboard_wait_change, to learn whether the board changed
 * since.  0 when not attached, and always 0 where the platform keeps no
 * count (a read-only image keeps its count: it never changes). */
WANBOARD_API uint32_t wanboard_get_change_count(void);
/* Waits until the change count is no longer seen, or timeout_ms
 * milliseconds pass (a negative timeout is 0): 1 changed, 0 timed out, -1
 * interrupted by a signal.  No lock is taken; a writer's unlock wakes the
 * waiters.  Where the platform offers no such wait it sleeps timeout_ms and
 * returns 0 (or -1 when a signal ends the sleep), so a caller that reads the
 * board after every return polls at its timeout.  0 at once when not
 * attached. */
WANBOARD_API int wanboard_wait_change(uint32_t seen, int timeout_ms);

/* The library's version, "MAJOR.MINOR.PATCH" (a static text; no region and
 * no lock needed, attached or not).  A program built against one version can
 * show the one it runs with. */
WANBOARD_API const char *wanboard_version(void);

/* ---- global registry and lookups ------------------------------------------ */
/* Connection roles.  Each setter stores a connection number 0 to 8 and
 * returns the setter result (0 and a message for a bad number, nothing
 * stored); each getter returns the stored number. */
WANBOARD_API int wanboard_set_voip_connection(int conn);
WANBOARD_API int wanboard_get_voip_connection(void);
WANBOARD_API int wanboard_set_voip1_connection(int conn);
WANBOARD_API int wanboard_get_voip1_connection(void);
WANBOARD_API int wanboard_set_voip2_connection(int conn);
WANBOARD_API int wanboard_get_voip2_connection(void);
WANBOARD_API int wanboard_set_tr069_connection(int conn);
WANBOARD_API int wanboard_get_tr069_connection(void);
WANBOARD_API int wanboard_set_tv_connection(int conn);
WANBOARD_API int wanboard_get_tv_connection(void);
WANBOARD_API int wanboard_set_ntp_connection(int conn);
WANBOARD_API int wanboard_get_ntp_connection(void);
WANBOARD_API int wanboard_set_ipseciface(int conn);
WANBOARD_API int wanboard_get_ipseciface(void);
WANBOARD_API int wanboard_set_wireguardiface(int conn);
WANBOARD_API int wanboard_get_wireguardiface(void);
/* The IPv4 (IPv6) interface role; moving it to another connection raises its
 * changed flag, which the reconnection queries consume.  Setter result. */
WANBOARD_API int wanboard_set_ipv4iface(int conn);
WANBOARD_API int wanboard_get_ipv4iface(void);
WANBOARD_API int wanboard_set_ipv6iface(int conn);
WANBOARD_API int wanboard_get_ipv6iface(void);
/* The connection that carries the internet; setter result, 0 for a bad number. */
WANBOARD_API int wanboard_set_active_internet_connection(int conn);
WANBOARD_API int wanboard_get_active_internet_connection(void);
/* The sync group the primary-line functions act on; setter result, 0 and a
 * message for a bad sync-group number. */
WANBOARD_API int wanboard_set_primary_syncgroup(int sg);
WANBOARD_API int wanboard_get_primary_syncgroup(void);

/* Single values, stored unchecked and returned unchanged; setter result. */
WANBOARD_API int wanboard_set_carrier_targetarch(int value);
WANBOARD_API int wanboard_get_carrier_targetarch(void);
WANBOARD_API int wanboard_set_token(int value);
WANBOARD_API int wanboard_get_token(void);
WANBOARD_API int wanboard_set_voip_backup_state(int value);
WANBOARD_API int wanboard_get_voip_backup_state(void);
WANBOARD_API int wanboard_set_pppoefw_active(int value);
WANBOARD_API int wanboard_get_pppoefw_active(void);
WANBOARD_API int wanboard_set_hybrid_advanced_failure_backup_active(int value);
WANBOARD_API int wanboard_get_hybrid_advanced_failure_backup_active(void);
WANBOARD_API int wanboard_set_hybrid_enabled(int value);
WANBOARD_API int wanboard_get_hybrid_enabled(void);
WANBOARD_API int wanboard_set_hybrid_fallback_mode(int value);
WANBOARD_API int wanboard_get_hybrid_fallback_mode(void);

/* WAN manager texts (at most 127 characters kept); return 0. */
WANBOARD_API int wanboard_set_wandmanager_name(const char *text);
WANBOARD_API int wanboard_set_wandmanager_stateinfo(const char *text);
/* The active provider's name (at most 127 characters kept); setter result. */
WANBOARD_API int wanboard_set_active_provider(const char *text);
/* Copy the text into buf, size lowered to 128; 0, or -1 for a size below 2
 * (buf untouched). */
WANBOARD_API int wanboard_get_wandmanager_name(char *buf, unsigned int size);
WANBOARD_API int wanboard_get_wandmanager_stateinfo(char *buf, unsigned int size);
WANBOARD_API int wanboard_get_active_provider(char *buf, unsigned int size);

/* PPPoE forwarding configuration, all four values in one section; setter result. */
WANBOARD_API int wanboard_set_pppoefw_config(int32_t word1, int32_t word2, int16_t half1, int16_t half2);
/* Delivers the four values into the non-NULL pointers. */
WANBOARD_API void wanboard_get_pppoefw_config(int32_t *word1, int32_t *word2, int16_t *half1, int16_t *half2);
/* IP bridge configuration: the name keeps at most 15 characters, zero padded;
 * NULL stores an all-zero name.  Setter result. */
WANBOARD_API int wanboard_set_ipbridge_config(const char *ifname, int32_t word, int16_t half1, int16_t half2);
/* Copies the name into ifname (bounded by the smaller of size and 16) and the
 * values into the non-NULL pointers. */
WANBOARD_API void wanboard_get_ipbridge_config(char *ifname, unsigned int size, int32_t *word, int16_t *half1,
                                               int16_t *half2);

/* The connection a selector names: 0 and above unchanged (not checked), -1 to
 * -10 the role's connection, below -10 connection 0. */
WANBOARD_API int wanboard_get_connection(int sel);
/* The first connection whose name equals name exactly; -9 when none does or
 * name is NULL (test for a negative result: -9 as a selector names the VoIP 1
 * role). */
WANBOARD_API int wanboard_get_connection_for_name(const char *name);
/* The first connection whose name equals name ignoring letter case; -1 when
 * none does or name is NULL. */
WANBOARD_API int wanboard_get_nr_by_name(const char *name);
/* The lowest sync group whose name is the connection's sync-group name; -1
 * when none matches, the name is empty, or the selector is bad. */
WANBOARD_API int wanboard_get_sg(int sel);
/* (registry: end) */

/* ---- IPv4 connection status ------------------------------------------------ */
/* Connection status codes; the writer may store any int, only 3, 4 and 5
 * drive the status machine (5 is connected, everything else not). */
#define WANBOARD_CONNSTATUS_DISABLED 0
#define WANBOARD_CONNSTATUS_NO_SYNC 1
#define WANBOARD_CONNSTATUS_AUTODETECT 2
#define WANBOARD_CONNSTATUS_DISCONNECTED 3
#define WANBOARD_CONNSTATUS_CONNECTING 4
#define WANBOARD_CONNSTATUS_CONNECTED 5

/* Stores the IPv4 status, stamps attempts and connects, counts connects and
 * advances the change sequence word when the connected/not-connected state
 * moves.  1 when that state moved and conn is 0 or the active internet
 * connection, else 0 (also for a bad conn). */
WANBOARD_API int wanboard_set_connstatus(int conn, int status);
/* The last IPv4 status; 0 for a bad selector. */
WANBOARD_API int wanboard_get_connstatus(int sel);
/* Uptime stamp of the last connect (0 = never); 0 for a bad selector. */
WANBOARD_API uint32_t wanboard_get_connect_uptime(int sel);
/* Calendar time of the last connect; the boot time for a bad selector or a
 * connection that never connected. */
WANBOARD_API uint32_t wanboard_get_connecttime(int sel);
/* Calendar time of the start of the last attempt; boot time for a bad selector. */
WANBOARD_API uint32_t wanboard_get_connectstarttime(int sel);
/* Number of connects; 0 for a bad selector. */
WANBOARD_API int wanboard_get_connect_cnt(int sel);
/* 1 when the change sequence word differs from *seq (then stored there),
 * else 0.  Delivers the status (3 reads as 0 when the IPv4 mode is 4) and
 * the masquerading address into the non-NULL outputs.  0 without any
 * output written for a NULL seq or a bad selector. */
WANBOARD_API int wanboard_connstatus_changed(int sel, uint32_t *seq, int *status, uint32_t *addr);
/* 1 when the connect count differs from *cnt (one more than *cnt while the
 * region-wide IPv4-interface-changed flag, which this call clears, is set),
 * else 0; stores the count in *cnt and delivers status and masquerading
 * address.  0 without any output written for a NULL cnt or a bad selector. */
WANBOARD_API int wanboard_is_reconnected(int sel, int *cnt, int *status, uint32_t *addr);
/* 1 when the active internet connection is connected (IPv4 or IPv6), or
 * connecting or disconnected without staying always online; else 0. */
WANBOARD_API int wanboard_internet_usable(void);
/* The text of a status code; "????" for any value outside 0 to 5. */
WANBOARD_API const char *lnkd_connstatus2str(int status);
/* (connstatus: end) */

/* ---- IPv6 connection status and dual stack --------------------------------- */
/* The IPv6 twin of wanboard_set_connstatus, on the IPv6 status fields; 1 when
 * the connected/not-connected state moved and conn is 0 or the active
 * internet connection, else 0 (also for a bad conn). */
WANBOARD_API int wanboard_set_ipv6_connstatus(int conn, int status);
/* The last IPv6 status; 0 for a bad selector. */
WANBOARD_API int wanboard_get_ipv6_connstatus(int sel);
/* Uptime stamp of the last IPv6 connect (0 = never); 0 for a bad selector. */
WANBOARD_API uint32_t wanboard_get_ipv6_connect_uptime(int sel);
/* Calendar time of the last IPv6 connect; boot time for a bad selector. */
WANBOARD_API uint32_t wanboard_get_ipv6_connecttime(int sel);
/* Calendar time of the start of the last IPv6 attempt; boot time for a bad
 * selector. */
WANBOARD_API uint32_t wanboard_get_ipv6_connectstarttime(int sel);
/* Number of IPv6 connects; 0 for a bad selector. */
WANBOARD_API int wanboard_get_ipv6_connect_cnt(int sel);
/* 1 when the IPv6 change sequence word differs from *seq (then stored
 * there), else 0; delivers the IPv6 status unchanged and the 16-byte IPv6
 * address into the non-NULL outputs.  0 without any output written for a
 * NULL seq or a bad selector. */
WANBOARD_API int wanboard_ipv6_connstatus_changed(int sel, uint32_t *seq, int *status, uint8_t *addr);
/* 1 when the IPv6 connect count differs from *cnt (one more than *cnt while
 * the region-wide IPv6-interface-changed flag, which this call clears, is
 * set), else 0; stores the count in *cnt, delivers status and address.
 * 0 without any output written for a NULL cnt or a bad selector. */
WANBOARD_API int wanboard_ipv6_is_reconnected(int sel, int *cnt, int *status, uint8_t *addr);
/* 1 when connection 0 runs IPv4 and IPv6 together (IPv6 mode not 0 and an
 * active IPv4 mode of 0, 2, 7, 8, 9 or 11), else 0. */
WANBOARD_API int wanboard_is_dualstack_mode(void);
/* (ipv6status: end) */

/* ---- errors, redial and disconnect time ------------------------------------ */
/* Stores the IPv4 error values (only the 16 bits of detail) with the uptime
 * stamp; setter result, 0 for a bad conn. */
WANBOARD_API int wanboard_set_ipv4_errorstatus(int conn, int32_t code, int16_t detail, int32_t extra);
/* The same for the IPv6 side; setter result, 0 for a bad conn. */
WANBOARD_API int wanboard_set_ipv6_errorstatus(int conn, int32_t code, int16_t detail, int32_t extra);
/* Both of the above, one after the other; the IPv6 call's result. */
WANBOARD_API int wanboard_set_errorstatus(int conn, int32_t code, int16_t detail, int32_t extra);
/* Stores the IPv4 error text cut to 127 characters (NULL: empty); setter
 * result, 0 for a bad conn. */
WANBOARD_API int wanboard_set_ipv4_errorstring(int conn, const char *text);
/* The same for the IPv6 error text. */
WANBOARD_API int wanboard_set_ipv6_errorstring(int conn, const char *text);
/* Both of the above, one after the other; the IPv6 call's result. */
WANBOARD_API int wanboard_set_errorstring(int conn, const char *text);
/* Stores the access concentrator name cut to 127 characters (NULL: empty);
 * setter result, 0 for a bad conn. */
WANBOARD_API int wanboard_set_acname(int conn, const char *text);
/* Stores the two redial values with the uptime stamp; setter result, 0 for a
 * bad conn. */
WANBOARD_API int wanboard_set_redialinfo(int conn, int32_t first, int32_t second);
/* Stores the time of the next planned disconnection; setter result, 0 for a
 * bad conn. */
WANBOARD_API int wanboard_set_next_disconnect_time(int conn, int32_t time);
/* The three IPv4 error values (all outputs required); zeros for a bad
 * selector. */
WANBOARD_API void wanboard_get_errorstatus(int sel, int32_t *code, int16_t *detail, int32_t *extra);
/* The three IPv6 error values; zeros for a bad selector. */
WANBOARD_API void wanboard_get_ipv6_errorstatus(int sel, int32_t *code, int16_t *detail, int32_t *extra);
/* Calendar time of the last IPv4 error report (as int); the boot time for a
 * bad selector or when never reported. */
WANBOARD_API int wanboard_get_errortime(int sel);
/* Copies the IPv4 error text into buf, cut to size - 1 (at most 127)
 * characters and terminated; returns its length.  A bad selector gives the
 * empty text and 0; a size of 0 writes nothing and gives 0. */
WANBOARD_API int wanboard_get_errorstring(int sel, char *buf, unsigned int size);
/* The same for the IPv6 error text. */
WANBOARD_API int wanboard_get_ipv6_errorstring(int sel, char *buf, unsigned int size);
/* The same for the access concentrator name. */
WANBOARD_API int wanboard_get_acname(int sel, char *buf, unsigned int size);
/* Delivers the two redial values into the non-NULL outputs; 0, or -1 with
 * nothing written for a bad selector. */
WANBOARD_API int wanboard_get_redialinfo(int sel, int32_t *first, int32_t *second);
/* Uptime stamp of the last redial report; 0 for a bad selector. */
WANBOARD_API uint32_t wanboard_get_redial_report_uptime(int sel);
/* Time of the next planned disconnection; 0 for a bad selector. */
WANBOARD_API int wanboard_get_next_disconnect_time(int sel);
/* (errors: end) */

/* ---- connection parameters ------------------------------------------------- */
/* Nothing in a record says whether it is configured.  Status displays (the
 * wanboard command) take a connection as in use when it has a name or its
 * IPv4 or IPv6 status is not WANBOARD_CONNSTATUS_DISABLED, and a sync group
 * (line) as in use when it has a name. */
/* Sets the whole connection record and its IPv6 record to zero; setter result. */
WANBOARD_API int wanboard_reset_connection(int conn);
/* Stores the 112-byte statistics block (NULL: zeros); setter result. */
WANBOARD_API int wanboard_set_conn_statistic(int conn, const void *stat);
/* Copies the 112-byte statistics block into out (taken under the writer
 * lock); 0, or -1 for a bad selector (out untouched). */
WANBOARD_API int wanboard_get_conn_statistic(int sel, void *out);

/* Connection texts, cut to the field: name, sync-group name and SIP server
 * keep 127 characters, the interface name 15, the DNS domain 511.  NULL
 * clears the field (for every one of these setters).  Setter result. */
WANBOARD_API int wanboard_set_name(int conn, const char *name);
WANBOARD_API int wanboard_set_sg_name(int conn, const char *sg_name);
WANBOARD_API int wanboard_set_ifacename(int conn, const char *ifacename);
WANBOARD_API int wanboard_set_dnsdomain(int conn, const char *dnsdomain);
WANBOARD_API int wanboard_set_sipserver(int conn, const char *sipserver);
/* VCC interface and upstream master names, at most 15 characters; NULL
 * clears the field.  Setter result. */
WANBOARD_API int wanboard_set_vcc_ifname(int conn, const char *ifname);
WANBOARD_API int wanboard_set_vcc_net_us_master(int conn, const char *master);

/* Copy a connection text into buf, size lowered to the field's size (128;
 * 16 for the interface name, 512 for the DNS domain); 0, or -1 for a size
 * below 2 or a bad selector (buf untouched).  The DNS domain also gives -1
 * when it is empty (buf then holds the empty text). */
WANBOARD_API int wanboard_get_name(int sel, char *buf, unsigned int size);
WANBOARD_API int wanboard_get_sg_name(int sel, char *buf, unsigned int size);
WANBOARD_API int wanboard_get_sipserver(int sel, char *buf, unsigned int size);
WANBOARD_API int wanboard_get_ifacename(int sel, char *buf, unsigned int size);
WANBOARD_API int wanboard_get_dnsdomain(int sel, char *buf, unsigned int size);
/* Format the VCC name into buf bounded by size (a negative size counts as
 * 0); 0, or -1 with buf[0] set to NUL when the name is empty or the
 * selector is bad. */
WANBOARD_API int wanboard_get_vcc_ifname(int sel, char *buf, int size);
WANBOARD_API int wanboard_get_vcc_net_us_master(int sel, char *buf, int size);

/* MAC addresses of the connection and its gateway (6 bytes; NULL stores
 * zeros); setter result. */
WANBOARD_API int wanboard_set_macaddr(int conn, const uint8_t *mac);
WANBOARD_API int wanboard_set_gw_macaddr(int conn, const uint8_t *mac);
/* Copy the 6 bytes into mac; 0, or -1 for a bad selector (mac untouched). */
WANBOARD_API int wanboard_get_macaddr(int sel, uint8_t *mac);
WANBOARD_API int wanboard_get_gw_macaddr(int sel, uint8_t *mac);

/* Stores the IPv4 address set in one section; setter result.  The IPv4
 * addresses (here, the NTP servers and every IPv4 getter) are 32-bit words
 * stored as the writer passes them and handed back unchanged: the library
 * gives them no byte order.  The wanboard command prints a word most
 * significant byte first, 0xC0000201 as 192.0.2.1. */
WANBOARD_API int wanboard_set_ipaddresses(int conn, uint32_t ipaddress, uint32_t netmask, uint32_t masqaddr,
                                          uint32_t gateway, uint32_t mtu, uint32_t dns1, uint32_t dns2,
                                          int32_t dhcpflag);
/* Stores the MTU (all 32 bits); setter result. */
WANBOARD_API int wanboard_set_mtu(int conn, uint32_t mtu);
/* Stores the two NTP server addresses; setter result. */
WANBOARD_API int wanboard_set_ntp_servers(int conn, uint32_t ntp1, uint32_t ntp2);
/* IPv4 address set values, the words as stored; 0 for a bad selector. */
WANBOARD_API uint32_t wanboard_get_ipaddress(int sel);
WANBOARD_API uint32_t wanboard_get_netmask(int sel);
/* The masquerading address, or the IP address when it is 0; 0 for a bad selector. */
WANBOARD_API uint32_t wanboard_get_masqaddr(int sel);
WANBOARD_API uint32_t wanboard_get_gateway(int sel);
/* The low 16 bits of the MTU; 0 for a bad selector. */
WANBOARD_API int wanboard_get_mtu(int sel);
WANBOARD_API uint32_t wanboard_get_dns1(int sel);
WANBOARD_API uint32_t wanboard_get_dns2(int sel);
WANBOARD_API int wanboard_get_dhcpflag(int sel);
/* Sets both outputs to 0, then to the NTP server addresses; returns the
 * reader unlock's value, 0 for a bad selector (outputs stay 0). */
WANBOARD_API int wanboard_get_ntp_servers(int sel, uint32_t *ntp1, uint32_t *ntp2);

/* VLAN values 1 to 4 (the second is the VLAN id); setter result. */
WANBOARD_API int wanboard_set_vlaninfo(int conn, int32_t value1, int32_t value2, int32_t value3, int32_t value4);
/* Delivers the four VLAN values into the non-NULL pointers; 0, or -1 for a
 * bad selector (nothing written). */
WANBOARD_API int wanboard_get_vlaninfo(int sel, int32_t *out1, int32_t *out2, int32_t *out3, int32_t *out4);
/* The VLAN id; -1 for a bad selector. */
WANBOARD_API int wanboard_get_vlanid(int sel);
/* VCC values 1 to 4 (the fourth is the encapsulation length); setter result. */
WANBOARD_API int wanboard_set_vcc(int conn, uint16_t value1, uint16_t value2, uint16_t value3, uint16_t value4);
/* Delivers the four VCC values into the non-NULL pointers; a bad selector
 * stores 0 into them. */
WANBOARD_API void wanboard_get_vcc(int sel, uint16_t *out1, uint16_t *out2, uint16_t *out3, uint16_t *out4);
/* QoS values 1 to 3; setter result. */
WANBOARD_API int wanboard_set_qos(int conn, int32_t value1, int32_t value2, int32_t value3);
/* Delivers the three QoS values into the non-NULL pointers; a bad selector
 * stores 0 into them. */
WANBOARD_API void wanboard_get_qos(int sel, int32_t *out1, int32_t *out2, int32_t *out3);
/* The fourth VCC value of the VoIP connection; 0 (with a message) when the
 * VoIP role holds no connection number. */
WANBOARD_API int wanboard_get_voip_encaplen(void);

/* Single values of a connection; setters give the setter result, getters
 * return the value and 0 for a bad selector (-1 for voip_activated). */
WANBOARD_API int wanboard_set_voip_activated(int conn, int value);
WANBOARD_API int wanboard_get_voip_activated(int sel);
WANBOARD_API int wanboard_set_walled_garden_check_state(int conn, int value);
WANBOARD_API int wanboard_get_walled_garden_check_state(int sel);
WANBOARD_API int wanboard_set_conn_prop(int conn, int value);
WANBOARD_API int wanboard_get_conn_prop(int sel);
WANBOARD_API int wanboard_set_stay_always_online(int conn, int value);
WANBOARD_API int wanboard_get_stay_always_online(int sel);
WANBOARD_API int wanboard_set_iproute_routes_enabled(int conn, int value);
WANBOARD_API int wanboard_get_iproute_routes_enabled(int sel);
WANBOARD_API int wanboard_set_ip6_route_routes_enabled(int conn, int value);
WANBOARD_API int wanboard_get_ip6_route_routes_enabled(int sel);
WANBOARD_API int wanboard_set_iproute_control_automatic_enabled(int conn, int value);
WANBOARD_API int wanboard_get_iproute_control_automatic(int sel);
WANBOARD_API int wanboard_set_pppoeservice_connstatus(int conn, int value);
WANBOARD_API int wanboard_get_pppoeservice_connstatus(int sel);
/* Keeps the low 8 bits of value; the getter returns 0 to 255. */
WANBOARD_API int wanboard_set_pppoeservice_enabled(int conn, int value);
WANBOARD_API int wanboard_get_pppoeservice_enabled(int sel);
/* Stores 1 for a nonzero value, else 0. */
WANBOARD_API int wanboard_set_iface_attached(int conn, int value);
/* Takes a connection number, not a selector; 0 for a bad number. */
WANBOARD_API int wanboard_get_iface_attached(int conn);

/* Zero-touch values of a connection; a bad number is reported under the
 * function's own name ("<function>: connection %d out of range").  Setters
 * return 0, or -1 for a bad number; getters return the value, or 0. */
WANBOARD_API int wanboard_set_zerotouch_status(int conn, int32_t status);
WANBOARD_API int wanboard_set_zerotouch_failcount(int conn, int32_t count);
WANBOARD_API int wanboard_get_zerotouch_status(int conn);
WANBOARD_API int wanboard_get_zerotouch_failcount(int conn);
/* (params: end) */

/* ---- DHCP and DHCPv6 option stores ----------------------------------------- */
/* Each store holds at most 128 options in 2048 bytes; an option takes its
 * payload length, rounded up to even, plus 4 bytes.  The getters deliver
 * payloads of up to 512 bytes. */
#define WANBOARD_OPTSTORE_BYTES 2048
#define WANBOARD_OPTSTORE_ENTRIES 128
#define WANBOARD_DHCPOPTION_MAX 512

/* Appends an option (code, length, payload bytes) to the connection's DHCP
 * store; 0, or -1 when the store is full, payload is NULL with a nonzero
 * length, or conn is bad ("wanboard_add_dhcpoption: connection %d out of
 * range"). */
WANBOARD_API int wanboard_add_dhcpoption(int conn, int code, unsigned int length, const uint8_t *payload);
/* The same for the DHCPv6 store ("wanboard_add_dhcpv6option: ..."). */
WANBOARD_API int wanboard_add_dhcpv6option(int conn, int code, unsigned int length, const uint8_t *payload);
/* Empties the connection's DHCP store; setter result.  A bad conn changes
 * nothing, is reported as "wanboard_clear_dhcpoptions: connection %d out of
 * range" and returns -1. */
WANBOARD_API int wanboard_clear_dhcpoptions(int conn);
/* The same for the DHCPv6 store ("wanboard_clear_dhcpv6options: ..."). */
WANBOARD_API int wanboard_clear_dhcpv6options(int conn);
/* Copies option number index (0 = first appended) into *out; 0, or -1 when
 * there is no such option, out is NULL or conn is bad ("wanboard_get_dhcpoption:
 * connection %d out of range").  A payload above 512 bytes gives -1 with only
 * code and len written. */
WANBOARD_API int wanboard_get_dhcpoption(int conn, unsigned int index, wanboard_dhcpoption *out);
/* The same from the DHCPv6 store ("wanboard_get_dhcpv6option: ..."). */
WANBOARD_API int wanboard_get_dhcpv6option(int conn, unsigned int index, wanboard_dhcpoption *out);
/* (optstore: end) */

/* ---- routes, multicast, multicast log, NQoS bridges ------------------------ */
/* Tables hold no connection numbers to validate: nothing is reported, and
 * the mutators return the setter result.  A negative key marks a free slot;
 * a region that was never cleared shows every slot used with key 0, so the
 * writer clears each table before its first add.  Walks run the callback on
 * a copy after the lock is released (the callback may call the library) and
 * return the number of callbacks made, the first negative callback result,
 * or -1 for a NULL callback. */

/* A route is four 32-bit values that identify it, a key that groups routes
 * for clearing, state changes and walks, and a state (0 when inserted).  The
 * library gives the values no meaning of its own (which is the destination,
 * the mask or the gateway is the writer's convention) and only matches
 * them; its one rule about states is that adding a route already present
 * turns state 1 into state 2. */
/* Frees the routes of key (every key when negative) in state (every state
 * when negative); both negative rewrites the whole table as free. */
WANBOARD_API int wanboard_clear_routes(int key, int state);
/* Sets the state of every route of key (every route when key is negative). */
WANBOARD_API int wanboard_setstate_routes(int key, int state);
/* Updates the route with these four values (new key; state 1 becomes 2) or
 * inserts it with state 0 in the first free slot; a full table stores nothing. */
WANBOARD_API int wanboard_add_route(int key, int32_t value1, int32_t value2, int32_t value3, int32_t value4);
/* Calls callback for every route of key (every route when key is negative). */
WANBOARD_API int wanboard_walk_routes(int key, wanboard_route_cb callback, void *user);

/* Frees the memberships of key (every slot when key is negative). */
WANBOARD_API int wanboard_clear_mc_from_wan(int key);
/* The same on the to-WAN table. */
WANBOARD_API int wanboard_clear_mc_to_wan(int key);
/* Replaces the value of membership (key, group) or stores it in the first
 * free slot; a full table stores nothing. */
WANBOARD_API int wanboard_add_mc_from_wan(int key, int32_t group, int32_t value);
/* The same on the to-WAN table. */
WANBOARD_API int wanboard_add_mc_to_wan(int key, int32_t group, int32_t value);
/* Frees membership (key, group) of the to-WAN table, if there is one. */
WANBOARD_API int wanboard_del_mc_to_wan(int key, int32_t group);
/* Calls callback for every slot of key; a negative key visits all 128 slots,
 * free ones included. */
WANBOARD_API int wanboard_walk_mc_from_wan(int key, wanboard_mc_cb callback, void *user);
/* The same on the to-WAN table. */
WANBOARD_API int wanboard_walk_mc_to_wan(int key, wanboard_mc_cb callback, void *user);
/* Selects, among the from-WAN memberships with a nonzero group of the
 * connected connections (key = connection number), the one with the largest
 * value, 0 or more (on a tie the one met last).  Stores it into the non-NULL
 * outputs (zeros when none); 1 when one was selected, else 0.  Not one
 * snapshot: each step takes its own lock. */
WANBOARD_API int wanboard_get_iptv(int *key_out, int *group_out, int *value_out);

/* Appends a 72-byte entry to the multicast log ring (the oldest of 20 is
 * overwritten); setter result, or -1 for a NULL entry. */
WANBOARD_API int wanboard_add_mc_log_entry(const void *entry);
/* Copies the log entry of the given age (0 = oldest held; ages wrap modulo
 * 20; ages not yet written read as zeros) into the 72 bytes at out and
 * returns out.  A negative age is out of range: out receives 72 zero bytes. */
WANBOARD_API void *wanboard_get_mc_log_entry(void *out, int age);
/* Number of log entries held, 0 to 20. */
WANBOARD_API int wanboard_get_mc_log_len(void);

/* Stores a bridge in the first free slot: names cut to 127 characters,
 * values below -1 stored as -1, value3 and value4 stored as -1 when value2
 * is negative.  0, 1 when the table is full, -1 for a NULL name. */
WANBOARD_API int wanboard_add_nqosbridge(const char *name1, const char *name2, int value1, int value2, int value3,
                                         int value4);
/* Empties the bridge table; setter result. */
WANBOARD_API int wanboard_clear_nqosbridges(void);
/* Calls callback for every stored bridge; the names are valid during the call only. */
WANBOARD_API int wanboard_walk_nqosbridges(wanboard_nqos_cb callback, void *user);
/* (tables: end) */

/* ---- sync groups and line modes -------------------------------------------- */
/* Line modes (the mode field of a sync group). */
#define WANBOARD_MODE_UNSET 0
#define WANBOARD_MODE_DSL 1
#define WANBOARD_MODE_IP_CLIENT 2
#define WANBOARD_MODE_ATA 3
#define WANBOARD_MODE_VDSL 4
#define WANBOARD_MODE_VDSL_FULL_BRIDGE 5
#define WANBOARD_MODE_UMTS 6
#define WANBOARD_MODE_CABLE 7
#define WANBOARD_MODE_LTE 8
#define WANBOARD_MODE_FIBER 9
#define WANBOARD_MODE_NETIF 10
#define WANBOARD_MODE_MESHWAN 11

/* Zeroes all sixteen sync-group records (not the traffic histories); the
 * writer unlock's value. */
WANBOARD_API int wanboard_reset_sync_groups(void);
/* Zeroes record sg; 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_reset_sync_group(int sg);

/* Setters of record sg: setter result, 0 for a bad sg.  Texts longer than
 * their field are cut. */
/* Line name, at most 127 characters; NULL clears it. */
WANBOARD_API int wanboard_set_sync_group_name(int sg, const char *name);
/* Sync status code. */
WANBOARD_API int wanboard_set_syncstatus(int sg, int32_t status);
/* DOCSIS initialisation state, at most 63 characters; NULL stores "*UNKNOWN*". */
WANBOARD_API int wanboard_set_docsis_initstate(int sg, const char *state);
/* Maximum frame size. */
WANBOARD_API int wanboard_set_max_frame_size(int sg, int32_t size);
/* Sync bandwidth pair. */
WANBOARD_API int wanboard_set_sync_bandwidth_sg(int sg, uint64_t first, uint64_t second);
/* Effective gross bandwidth pair. */
WANBOARD_API int wanboard_set_effective_brutto_bandwidth_sg(int sg, uint64_t first, uint64_t second);
/* Gross bandwidth pair. */
WANBOARD_API int wanboard_set_brutto_bandwidth_sg(int sg, uint64_t first, uint64_t second);
/* Manual gross bandwidth: flag (nonzero = in force) and pair. */
WANBOARD_API int wanboard_set_manual_brutto_bandwidth_sg(int sg, int32_t flag, uint64_t first, uint64_t second);
/* Gross bandwidth for the user interface: flag and pair. */
WANBOARD_API int wanboard_set_ui_brutto_bandwidth_sg(int sg, int32_t flag, uint64_t first, uint64_t second);
/* User-interface DSBR value. */
WANBOARD_API int wanboard_set_ui_dsbr_sg(int sg, int32_t value);
/* Line id for the user interface, at most 46 characters; NULL stores "". */
WANBOARD_API int wanboard_set_ui_lineid_sg(int sg, const char *lineid);
/* Two TR-069 texts for the user interface, at most 131 characters each; NULL stores "". */
WANBOARD_API int wanboard_set_ui_tr069_sg(int sg, const char *text1, const char *text2);
/* User-interface code value. */
WANBOARD_API int wanboard_set_ui_wg_code_sg(int sg, int32_t code);
/* Line mode; any value is stored. */
WANBOARD_API int wanboard_set_mode_sg(int sg, int32_t mode);
/* Autodetection state; the second autodetection value is left alone. */
WANBOARD_API int wanboard_set_autodetect_state_sg(int sg, int32_t state);
/* Autodetection state and second value together. */
WANBOARD_API int wanboard_set_autodetect_state_sg_ex(int sg, int32_t state, int32_t ex);
/* Zero-touch provisioning status. */
WANBOARD_API int wanboard_set_zerotouch_status_sg(int sg, int32_t status);
/* Zero-touch failure count. */
WANBOARD_API int wanboard_set_zerotouch_failcount_sg(int sg, int32_t count);

/* Getters of record sg.  NULL outputs are skipped; a bad sg writes nothing. */
/* Sync status; 0 for a bad sg. */
WANBOARD_API int wanboard_get_syncstatus(int sg);
/* Maximum frame size; -1 for a bad sg. */
WANBOARD_API int wanboard_get_max_frame_size(int sg);
/* Line mode; 0 for a bad sg, without a message. */
WANBOARD_API int wanboard_get_mode_sg(int sg);
/* Autodetection state; 0 for a bad sg. */
WANBOARD_API int wanboard_get_autodetect_state_sg(int sg);
/* Autodetection state and second value; 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_get_autodetect_state_sg_ex(int sg, int32_t *state, int32_t *ex);
/* Zero-touch status; 0 for a bad sg. */
WANBOARD_API int wanboard_get_zerotouch_status_sg(int sg);
/* Zero-touch failure count; 0 for a bad sg. */
WANBOARD_API int wanboard_get_zerotouch_failcount_sg(int sg);
/* User-interface code value; 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_get_ui_wg_code_sg(int sg, int32_t *code);
/* User-interface DSBR value. */
WANBOARD_API void wanboard_get_ui_dsbr_sg(int sg, int32_t *value);
/* Sync bandwidth pair. */
WANBOARD_API void wanboard_get_sync_bandwidth_sg(int sg, uint64_t *first, uint64_t *second);
/* Effective gross bandwidth pair. */
WANBOARD_API void wanboard_get_effective_brutto_bandwidth_sg(int sg, uint64_t *first, uint64_t *second);
/* Gross bandwidth pair. */
WANBOARD_API void wanboard_get_brutto_bandwidth_sg(int sg, uint64_t *first, uint64_t *second);
/* Manual gross bandwidth: the flag, and the pair (0, 0 while the flag is 0). */
WANBOARD_API void wanboard_get_manual_brutto_bandwidth_sg(int sg, int32_t *flag, uint64_t *first, uint64_t *second);
/* User-interface gross bandwidth: the flag, and the pair (0, 0 while the flag is 0). */
WANBOARD_API void wanboard_get_ui_brutto_bandwidth_sg(int sg, int32_t *flag, uint64_t *first, uint64_t *second);
/* Line name into dst (size above 128 taken as 128); 0, or -1 for a size
 * below 2 (checked first, no message) or a bad sg. */
WANBOARD_API int wanboard_get_sync_group_name(int sg, char *dst, unsigned int size);
/* DOCSIS state formatted into buf (size bytes, buf[0] emptied first; a size
 * of 0 or below formats nothing); 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_get_docsis_initstate(int sg, char *buf, int size);
/* Line id, as wanboard_get_docsis_initstate. */
WANBOARD_API int wanboard_get_ui_lineid_sg(int sg, char *buf, int size);
/* Both TR-069 texts, as wanboard_get_docsis_initstate; 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_get_ui_tr069_sg(int sg, char *buf1, int size1, char *buf2, int size2);

/* Text of a line mode (static), NULL for a value outside 0 to 11. */
WANBOARD_API const char *wanboard_mode2str(unsigned int mode);
/* Text of the mode of sg; "unset" for a bad sg, without a message. */
WANBOARD_API const char *wanboard_get_mode_str_sg(int sg);

/* Wrappers on the primary sync group (wanboard_get_primary_syncgroup): each
 * returns what its _sg function returns for that number. */
/* wanboard_get_mode_sg on the primary sync group. */
WANBOARD_API int wanboard_get_mode(void);
/* wanboard_set_autodetect_state_sg on the primary sync group. */
WANBOARD_API int wanboard_set_autodetect_state(int32_t state);
/* wanboard_get_autodetect_state_sg on the primary sync group. */
WANBOARD_API int wanboard_get_autodetect_state(void);
/* wanboard_get_brutto_bandwidth_sg on the primary sync group. */
WANBOARD_API void wanboard_get_brutto_bandwidth(uint64_t *first, uint64_t *second);
/* wanboard_get_ui_brutto_bandwidth_sg on the primary sync group. */
WANBOARD_API void wanboard_get_ui_brutto_bandwidth(int32_t *flag, uint64_t *first, uint64_t *second);
/* wanboard_set_ui_dsbr_sg on the primary sync group. */
WANBOARD_API int wanboard_set_ui_dsbr(int32_t value);
/* wanboard_get_ui_dsbr_sg on the primary sync group. */
WANBOARD_API void wanboard_get_ui_dsbr(int32_t *value);
/* (syncgroup: end) */

/* ---- traffic rate histories and rate maxima -------------------------------- */
/* Every line keeps fourteen histories of the last 20 samples: upstream, ten
 * traffic classes (0 to 9), downstream, multicast and guest downstream.  An
 * update takes the milliseconds since the previous update of the same
 * history and the running totals of three counters; it records the
 * increases, the per-second rates of the first two (0 when the previous
 * total was 0 or the interval is 0), and raises the history's maximum or,
 * once a maximum is fixed, caps the byte rate at it.  A byte counter smaller
 * than the previous one repeats the previous sample.  A stored ring position
 * of 20 or more (written by another process) is taken modulo 20, and the
 * next update stores it in range again. */

/* Updates the upstream history of sg; setter result, 0 for a bad sg. */
WANBOARD_API int wanboard_set_upstream_stat_sg(int sg, uint32_t interval, uint64_t bytes, uint64_t second,
                                               uint64_t third);
/* Updates traffic class tclass of sg (a tclass above 9 changes nothing);
 * setter result, 0 for a bad sg. */
WANBOARD_API int wanboard_set_tclass_stat_sg(int sg, uint32_t tclass, uint32_t interval, uint64_t bytes,
                                             uint64_t second, uint64_t third);
/* Updates the downstream history of sg; setter result, 0 for a bad sg. */
WANBOARD_API int wanboard_set_downstream_stat_sg(int sg, uint32_t interval, uint64_t bytes, uint64_t second,
                                                 uint64_t third);
/* Updates the multicast downstream history of sg; setter result, 0 for a bad sg. */
WANBOARD_API int wanboard_set_mc_downstream_stat_sg(int sg, uint32_t interval, uint64_t bytes, uint64_t second,
                                                    uint64_t third);
/* Updates the guest downstream history of sg; setter result, 0 for a bad sg. */
WANBOARD_API int wanboard_set_guest_downstream_stat_sg(int sg, uint32_t interval, uint64_t bytes, uint64_t second,
                                                       uint64_t third);
/* Zeroes all fourteen histories of sg, fixed maxima included; 0, or -1 for
 * a bad sg or a process that is not attached. */
WANBOARD_API int wanboard_init_tc_sg(int sg);
/* wanboard_init_tc_sg on the primary sync group. */
WANBOARD_API int wanboard_init_tc(void);

/* Readers: copy the newest min(count, 20) samples, newest first, into buf
 * (elements from there on untouched); 0, 1 for a NULL buf, -1 for a bad sg. */
/* Upstream history of sg. */
WANBOARD_API int wanboard_get_upstream_stat_cur_sg(int sg, wanboard_rate_sample *buf, uint32_t count);
/* Traffic class tclass of sg; also -1 for a tclass above 9. */
WANBOARD_API int wanboard_get_tclass_stat_cur_sg(int sg, uint32_t tclass, wanboard_rate_sample *buf, uint32_t count);
/* Downstream history of sg. */
WANBOARD_API int wanboard_get_downstream_stat_cur_sg(int sg, wanboard_rate_sample *buf, uint32_t count);
/* Multicast downstream history of sg. */
WANBOARD_API int wanboard_get_mc_downstream_stat_cur_sg(int sg, wanboard_rate_sample *buf, uint32_t count);
/* Guest downstream history of sg. */
WANBOARD_API int wanboard_get_guest_downstream_stat_cur_sg(int sg, wanboard_rate_sample *buf, uint32_t count);
/* Newest upstream and downstream byte rates of sg in bits per second (NULL
 * outputs skipped); 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_get_current_bandwidth_sg(int sg, uint64_t *us, uint64_t *ds);

/* Fixes the maximum of the upstream and its ten classes (bytes per second);
 * later updates cap their rate at it.  0, or -1 for a bad sg. */
WANBOARD_API int wanboard_set_max_us_bps_sg(int sg, uint64_t max);
/* Fixes the maximum of the three downstream histories; 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_set_max_ds_bps_sg(int sg, uint64_t max);
/* Upstream maximum into out; 0, -1 for a bad sg, -2 for a NULL out. */
WANBOARD_API int wanboard_get_max_us_bps_sg(int sg, uint64_t *out);
/* Downstream maximum into out; 0, -1 for a bad sg, -2 for a NULL out. */
WANBOARD_API int wanboard_get_max_ds_bps_sg(int sg, uint64_t *out);
/* Upstream current maximum (as of the last correction); 0, -1 for a bad sg, -2 for a NULL out. */
WANBOARD_API int wanboard_get_us_bps_curr_max_sg(int sg, uint64_t *out);
/* Downstream current maximum (as of the last correction); 0, -1 for a bad sg, -2 for a NULL out. */
WANBOARD_API int wanboard_get_ds_bps_curr_max_sg(int sg, uint64_t *out);
/* Cuts the newest class rates (class 9 first) until their sum fits the
 * upstream maximum, makes the sum the newest upstream rate and recomputes
 * the upstream current maximum; 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_fix_max_us_bps_sg(int sg);
/* Cuts the newest guest, then multicast rate until together they fit the
 * newest downstream rate and recomputes the downstream current maximum;
 * 0, or -1 for a bad sg. */
WANBOARD_API int wanboard_fix_max_ds_bps_sg(int sg);
/* (rates: end) */

/* ---- IPv6 record basics ---------------------------------------------------- */
/* Value setters of the IPv6 record, each storing its value unchanged:
 * setter result, 0 for a bad conn. */
WANBOARD_API int wanboard_set_ipv6mode(int conn, int32_t value);
WANBOARD_API int wanboard_set_ipv6actmode(int conn, int32_t value);
WANBOARD_API int wanboard_set_ipv4mode(int conn, int32_t value);
WANBOARD_API int wanboard_set_ipv4actmode(int conn, int32_t value);
WANBOARD_API int wanboard_set_ipv6_conn_prop(int conn, int32_t value);
WANBOARD_API int wanboard_set_ipv6_addr_learned(int conn, int32_t value);
WANBOARD_API int wanboard_set_ipv6_mtu(int conn, int32_t value);
WANBOARD_API int wanboard_set_pppoeservice_ipv6_connstatus(int conn, int32_t value);
/* Stores the 6-byte MAC address of the IPv6 gateway (NULL: zeros); setter
 * result, 0 for a bad conn. */
WANBOARD_API int wanboard_set_ipv6_gw_macaddr(int conn, const uint8_t *mac);
/* Value getters of the IPv6 record: the stored value, 0 for a bad selector. */
WANBOARD_API int wanboard_get_ipv6mode(int sel);
WANBOARD_API int wanboard_get_ipv6actmode(int sel);
WANBOARD_API int wanboard_get_ipv4mode(int sel);
WANBOARD_API int wanboard_get_ipv4actmode(int sel);
WANBOARD_API int wanboard_get_ipv6_conn_prop(int sel);
WANBOARD_API int wanboard_get_ipv6_addr_learned(int sel);
WANBOARD_API int wanboard_get_pppoeservice_ipv6_connstatus(int sel);
/* Delivers the IPv6 MTU into *mtu; a NULL mtu returns at once, a bad
 * selector writes nothing. */
WANBOARD_API void wanboard_get_ipv6_mtu(int sel, int32_t *mtu);
/* Copies the IPv6 gateway's 6-byte MAC address into mac (required); 0, or
 * -1 with nothing written for a bad selector. */
WANBOARD_API int wanboard_get_ipv6_gw_macaddr(int sel, uint8_t *mac);
/* Stores the connection's IPv6 address (16 bytes, required), prefix length
 * and two lifetimes in seconds (0xFFFFFFFF = infinite), stamped with the
 * uptime; setter result, 0 for a bad conn.  A NULL address is refused before
 * any lock: 0, nothing changed, no message. */
WANBOARD_API int wanboard_set_ipv6_addrinfo(int conn, const uint8_t *address, int32_t prefix_len, uint32_t lifetime1,
                                            uint32_t lifetime2);
/* Marks the address information as not set (stamp, prefix length and
 * lifetimes 0; the address bytes stay); setter result, 0 for a bad conn. */
WANBOARD_API int wanboard_clr_ipv6_addrinfo(int conn);
/* Delivers address, prefix length and the remaining lifetimes (0 when used
 * up or never set, 0xFFFFFFFF kept) into the non-NULL outputs after the
 * lock is released; a bad selector writes nothing. */
WANBOARD_API void wanboard_get_ipv6_addrinfo(int sel, uint8_t *address, int32_t *prefix_len, uint32_t *lifetime1,
                                             uint32_t *lifetime2);
/* Delivers the address information as stored: the uptime stamp of its last
 * set (0 = not set) and the two lifetimes given then, into the non-NULL
 * outputs.  For a reader whose clock is not the writer's (a region saved on
 * another device), which counts the remaining lifetimes from a time of its
 * own.  0, or -1 with nothing written for a bad selector. */
WANBOARD_API int wanboard_get_ipv6_addrinfo_stamped(int sel, uint32_t *stamp, uint32_t *lifetime1, uint32_t *lifetime2);
/* (ipv6basics: end) */

/* ---- delegated prefix, IPv6 server lists, transition parameters ------------ */
/* Delegated prefix.  Remaining lifetimes count down from the stamp of the
 * last set; 0xFFFFFFFF stays infinite. */

/* Stores the prefix with its length, lifetimes and second value, stamped with
 * the uptime; the flag is stored as 0 or 1 and the status code reset to 0.
 * Both addresses (16 bytes each) are required: a NULL one is refused before
 * any lock (0, the block unchanged, no message).  Setter result; 0 for a bad
 * number. */
WANBOARD_API int wanboard_set_deligated_prefix(int conn, int32_t prefix_flag, const uint8_t *prefix, int32_t prefix_len,
                                               uint32_t lifetime1, uint32_t lifetime2, const uint8_t *second_address,
                                               int32_t second_value);
/* Sets the status code only; setter result, 0 for a bad number. */
WANBOARD_API int wanboard_set_deligated_prefix_scode(int conn, int32_t scode);
/* Marks the prefix as not set (stamp and lifetimes 0, prefix bytes and length
 * kept) and stores the status code; setter result, 0 for a bad number. */
WANBOARD_API int wanboard_clr_deligated_prefix(int conn, int32_t scode);
/* Reports the prefix block into the non-NULL outputs: remaining lifetimes,
 * and the status code only while no prefix is set (else 0).  A bad selector
 * writes nothing. */
WANBOARD_API void wanboard_get_deligated_prefix(int sel, int32_t *prefix_flag, uint8_t *prefix, int32_t *prefix_len,
                                                uint32_t *lifetime1, uint32_t *lifetime2, uint8_t *second_address,
                                                int32_t *second_value, int32_t *scode);
/* The prefix block's stamp (0 = not set) and the two lifetimes as stored, as
 * wanboard_get_ipv6_addrinfo_stamped gives them for the address; 0, or -1
 * with nothing written for a bad selector. */
WANBOARD_API int wanboard_get_deligated_prefix_stamped(int sel, uint32_t *stamp, uint32_t *lifetime1,
                                                       uint32_t *lifetime2);
/* 1 when a prefix with a nonzero length is set, else 0; 0 for a bad selector. */
WANBOARD_API int wanboard_deligated_prefix_is_set(int sel);

/* IPv6 DNS servers: up to three, each live for its lifetime.  Every add and
 * clear by tag drops entries that have run out and moves the rest forward. */

/* Adds the address, or renews tag, stamp and lifetime of the entry holding it;
 * 0, or -1 for a bad number, a NULL address or a full list. */
WANBOARD_API int wanboard_add_ipv6_dnsserver(int conn, int32_t tag, const uint8_t *address, uint32_t lifetime);
/* Removes the entries with this tag; 0, or -1 for a bad number. */
WANBOARD_API int wanboard_clr_ipv6_dnsserver(int conn, int32_t tag);
/* Empties the list; 0, or -1 for a bad number. */
WANBOARD_API int wanboard_clrall_ipv6_dnsserver(int conn);
/* Reports slot index (0 to 2) with its remaining lifetime into the non-NULL
 * outputs; 0, or -1 for a bad index, a bad selector or a free slot. */
WANBOARD_API int wanboard_get_ipv6_dnsserver(int sel, unsigned int index, int32_t *tag, uint8_t *address,
                                             uint32_t *lifetime);
/* Reports slot index's stamp (nonzero) and the lifetime given with it, as
 * stored, into the non-NULL outputs; 0, or -1 with nothing written for a bad
 * index, a bad selector or a free slot. */
WANBOARD_API int wanboard_get_ipv6_dnsserver_stamped(int sel, unsigned int index, uint32_t *stamp, uint32_t *lifetime);

/* IPv6 NTP servers: up to two names of at most 127 characters. */

/* Adds the name, or sets the tag of the entry holding it; 0, or -1 for a bad
 * number, a NULL or over-long name (refused, not cut) or a full list. */
WANBOARD_API int wanboard_add_ipv6_ntpserver(int conn, int32_t tag, const char *name);
/* Removes the entries with this tag; 0, or -1 for a bad number. */
WANBOARD_API int wanboard_clr_ipv6_ntpserver(int conn, int32_t tag);
/* Empties the list; returns 0, also for a bad number (which is reported and
 * changes nothing). */
WANBOARD_API int wanboard_clrall_ipv6_ntpserver(int conn);
/* Reports slot index (0 or 1): the tag, and the name formatted into buf
 * bounded by size (either may be NULL); 0, or -1 for a bad index, a bad
 * selector or a free slot. */
WANBOARD_API int wanboard_get_ipv6_ntpserver(int sel, unsigned int index, int32_t *tag, char *buf, unsigned int size);

/* Transition parameters: DS-Lite, AFTR, 464XLAT, IPv4 port restriction. */

/* Stores the DS-Lite value; setter result, 0 for a bad number. */
WANBOARD_API int wanboard_set_ipv6_ds_lite_active(int conn, int32_t active);
/* The DS-Lite value; 0 for a bad selector. */
WANBOARD_API int wanboard_get_ds_lite_active(int sel);
/* Stores the AFTR address (NULL: 16 zero bytes); setter result, 0 for a bad
 * number. */
WANBOARD_API int wanboard_set_ipv6_aftr(int conn, const uint8_t *address);
/* Copies the AFTR address into address; a bad selector (or a NULL address)
 * writes nothing. */
WANBOARD_API void wanboard_get_ipv6_aftr(int sel, uint8_t *address);
/* Stores the AFTR host name cut to 127 characters (NULL: empty); setter
 * result, 0 for a bad number. */
WANBOARD_API int wanboard_set_ipv6_aftrfqdn(int conn, const char *name);
/* Formats the AFTR host name into buf bounded by size; returns the stored
 * name's length even when buf is too small.  0 for a bad selector, buf
 * untouched; a NULL buf is treated as size 0. */
WANBOARD_API int wanboard_get_ipv6_aftrfqdn(int sel, char *buf, unsigned int size);
/* Stores the 464XLAT prefix (NULL: 16 zero bytes) with its two values; setter
 * result, 0 for a bad number. */
WANBOARD_API int wanboard_set_ip4_464xlat_prefix(int conn, const uint8_t *prefix, int32_t first, int32_t second);
/* Reports the 464XLAT prefix and values into the non-NULL outputs; a bad
 * selector writes zeros into them. */
WANBOARD_API void wanboard_get_ip4_464xlat_prefix(int sel, uint8_t *prefix, int32_t *first, int32_t *second);
/* Stores the port restriction's three bytes and 16-bit value; setter result,
 * 0 for a bad number. */
WANBOARD_API int wanboard_set_ip4_port_restriction(int conn, uint8_t first, uint8_t second, uint8_t third,
                                                   uint16_t value);
/* Returns the first byte (0 to 255) and reports the others into the non-NULL
 * outputs; 0 and nothing written for a bad selector. */
WANBOARD_API int wanboard_get_ip4_port_restriction(int sel, uint8_t *second, uint8_t *third, uint16_t *value);
/* (ipv6params: end) */

#ifdef __cplusplus
}
#endif

#endif
