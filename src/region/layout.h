// The status region "lnkd_statsimple" as a storage format: 277744 bytes,
// big-endian, no padding.  Every record is made of the alignment-1 field
// types of be.h, and every offset and size is checked at compile time, so
// the bytes mapped here are the target's bytes on any host.
#ifndef WANBOARD_LAYOUT_H
#define WANBOARD_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "be.h"
#include "wanboard.h"

namespace wb {

// Describes the shared status region as nested plain records, so that naming a member is enough to
// find its bytes. The lock sections of frame.h cast the mapped address to wanboard_region and use
// one index to pick the records that belong together: conns, conn_statistics and ipv6conns by
// connection, syncgroups and traffic by sync group. Numbers pass through the be types, which
// convert on each access, and strings through text, which stays inside its field. Processes that
// map the region share nothing but these positions, so widening, moving or dropping a member
// shifts what lies behind it for all of them. The assertions in the second half stop the build
// when that happens.
constexpr int kConnections = 9;
// Sizes both syncgroups and traffic, so a number that passed is_sync_group (0 to 15) is a valid
// index into either. The test casts to unsigned, which turns -1 into 4294967295 and rejects it
// with the same comparison.
constexpr int kSyncGroups = 16;
constexpr int kTrafficClasses = 10;
constexpr int kRateSamples = 20;
constexpr int kRoutes = 170;
constexpr int kMcEntries = 128;
constexpr int kMcLogEntries = 20;
constexpr int kNqosBridges = 8;
constexpr int kIpv6DnsServers = 3;
constexpr int kIpv6NtpServers = 2;
constexpr int kOptstoreBytes = 2048;
constexpr int kOptstoreEntries = 128;
// Also the length that wanboard_init maps and take_snapshot copies. A snapshot keeps its change
// count directly behind these bytes, at 277744 to 277747, so a larger region needs a larger
// WANBOARD_SNAPSHOT_SIZE too.
constexpr size_t kRegionSize = 277744;
constexpr const char *kRegionName = "lnkd_statsimple";

// ---- global fields -------------------------------------------------------

struct wanboard_header {
  // 0 means that no writer is stamped, and wanboard_is_running then answers 0 without asking about
  // a process. wanboard_exit clears the field only while it still holds the caller's own pid, so a
  // later writer's stamp survives.
  bei32 writer_pid;
  // Holds at most 127 characters when stored through text or text_arg. Another process may have
  // left out the terminator, so read it with length() or copy_to() and not with the C string
  // functions.
  text<128> wandmanager_name;
  text<128> wandmanager_stateinfo;
  // First of the ten role fields that resolve_role reads for the selectors -1 to -10. The selector
  // order is not the field order: -1 is this field, -2 is tr069_connection, and voip1_connection
  // is only reached with -9. A stored 4 selects connection 4. A stored 12 makes lock_selected
  // release the lock, report the number and return null. A field of zero bytes names connection 0.
  bei32 voip_connection;
  bei32 voip1_connection;
  bei32 voip2_connection;
  bei32 tr069_connection;
  bei32 tv_connection;
  bei32 ntp_connection;
  bei32 ipv6iface;
  bei32 ipv4iface;
  bei32 ipseciface;
  bei32 wireguardiface;
  bei32 primary_syncgroup;
  bei32 carrier_targetarch;
  // Brings the header to 312 bytes, a multiple of 8. Without these four bytes the sync groups
  // would start at 308 and their 64-bit fields would lose the 8-byte alignment asserted at the
  // end.
  reserved<4> reserved_308;
};

// Has no size check of its own. Its four fields are checked through wanboard_header_ext, and its
// 12 bytes are confirmed by ipbridge_config starting at 10704, which is 10692 + 12.
struct wanboard_pppoefw_config {
  bei32 word1;
  bei32 word2;
  bei16 half1;
  bei16 half2;
};

struct wanboard_ipbridge_config {
  text<16> ifname;
  bei32 word;
  bei16 half1;
  bei16 half2;
};

// A second group of global fields, separated from the header by the 16 sync groups (312 + 16 * 640
// = 10552). A global_field reaches it with two member pointers, the part and then the field, so
// callers never add the 10552 themselves.
struct wanboard_header_ext {
  bei32 token;
  bei32 voip_backup_state;
  text<128> active_provider;
  bei32 pppoefw_active;
  wanboard_pppoefw_config pppoefw_config;
  wanboard_ipbridge_config ipbridge_config;
};

// Ends the region: 277716 + 28 = 277744. A field added here would change kRegionSize and the
// public WANBOARD_REGION_SIZE with it.
struct wanboard_tail {
  bei32 active_internet_connection;
  bei32 ipv4iface_changed;
  bei32 ipv6iface_changed;
  bei32 hybrid_advanced_failure_backup_active;
  bei32 hybrid_enabled;
  bei32 hybrid_fallback_mode;
  // Named after its offset in the whole region, unlike the reserved fields of the repeated
  // records, which carry the offset inside their record. Here that offset is 277740 - 277716 = 24.
  reserved<4> reserved_277740;
};

// ---- sync groups and traffic -----------------------------------------------

struct wanboard_bandwidth {
  // Embedded five times in wanboard_syncgroup, so a change of these 16 bytes moves every field
  // from effective_brutto_bandwidth on.
  be64 value[2];
};

struct wanboard_syncgroup {
  text<128> sync_group_name;
  bei32 syncstatus;
  text<64> docsis_initstate;
  bei32 max_frame_size;
  wanboard_bandwidth sync_bandwidth;
  wanboard_bandwidth effective_brutto_bandwidth;
  wanboard_bandwidth brutto_bandwidth;
  bei32 manual_brutto_bandwidth_flag;
  // Explicit filler, because the byte-array field types have alignment 1 and the compiler inserts
  // none. The flag ends at 252, and the next 64-bit pair has to start at 256 to lie on a multiple
  // of 8 in the region (312 + 256 = 568 = 71 * 8). reserved_276 does the same for
  // ui_brutto_bandwidth.
  reserved<4> reserved_252;
  wanboard_bandwidth manual_brutto_bandwidth;
  bei32 ui_brutto_bandwidth_flag;
  reserved<4> reserved_276;
  wanboard_bandwidth ui_brutto_bandwidth;
  bei32 ui_dsbr;
  // An odd capacity: 46 characters and the terminator. The reserved byte behind it completes 48
  // bytes and keeps ui_wg_code at 348.
  text<47> ui_lineid;
  reserved<1> reserved_347;
  bei32 ui_wg_code;
  text<132> ui_tr069_text1;
  text<132> ui_tr069_text2;
  bei32 mode;
  bei32 autodetect_state;
  bei32 autodetect_state_ex;
  bei32 zerotouch_status;
  bei32 zerotouch_failcount;
  // Rounds the record up to 640, a multiple of 8, so that the alignment holds for every element of
  // the array and not just the first. In group 1 sync_bandwidth lies at 312 + 640 + 200 = 1152 =
  // 144 * 8.
  reserved<4> reserved_636;
};

// The stored form of the public wanboard_rate_sample: the same five values,
// big-endian.
struct wanboard_rate_sample_be {
  be64 bytes_delta;
  be64 second_delta;
  be64 third_delta;
  be64 bytes_rate;
  be64 second_rate;
};

// The same record serves each direction and each traffic class, so code written for one history
// works on any of them. The samples take 20 * 40 = 800 bytes, and the running values follow.
struct wanboard_rate_history {
  wanboard_rate_sample_be samples[kRateSamples];
  be64 last_bytes;
  be64 last_second;
  be64 last_third;
  reserved<16> reserved_824;
  be64 max_rate;
  be64 cur_max_rate;
  // This field and next_index are 32 bits wide and fill one 8-byte slot together, which ends the
  // record at 864. Changing only one of them to 64 bits would break the multiple of 8 that the
  // next history depends on.
  be32 max_fixed;
  be32 next_index;
};

// Fourteen histories in a row, 14 * 864 = 12096 bytes. Class c starts at 864 + c * 864, so class
// 9, the last, starts at 8640 and ends at 9504, where downstream begins.
struct wanboard_traffic {
  wanboard_rate_history upstream;
  wanboard_rate_history traffic_class[kTrafficClasses];
  wanboard_rate_history downstream;
  wanboard_rate_history mc_downstream;
  wanboard_rate_history guest_downstream;
};

// ---- connections -------------------------------------------------------------

struct wanboard_errorstatus {
  // Shared by the connection record and the IPv6 record, so a change here moves fields in both.
  // The two reserved bytes after detail keep extra at offset 8.
  bei32 code;
  bei16 detail;
  reserved<2> reserved_detail;
  bei32 extra;
};

// A byte area with a 16-bit position table of 128 entries. Sixteen bits can express every position
// in data as well as the full length 2048. Each connection holds two such stores of 2048 + 2 + 2 +
// 256 = 2308 bytes, which makes up most of its record.
struct wanboard_optstore {
  uint8_t data[kOptstoreBytes];
  be16 used;
  be16 count;
  be16 offsets[kOptstoreEntries];
};

struct wanboard_conn {
  // Stored most significant byte first on every host: the value 0xC0A80101 is the bytes C0 A8 01
  // 01. Go through get() and set(), since copying the bytes straight into an integer gives a
  // reversed value on a little-endian host.
  be32 ipaddress;
  be32 netmask;
  be32 masqaddr;
  be32 gateway;
  be32 mtu;
  be32 dns1;
  be32 dns2;
  // The signed and unsigned field types have the same width and differ only in how the bytes are
  // read: FF FF FF FF is -1 here and 4294967295 in a be32. Swapping one for the other passes all
  // the layout checks, so negative values need care.
  bei32 dhcpflag;
  be32 ntp_servers[2];
  // A single byte, so it has no byte order and is accessed directly. The three reserved bytes
  // bring the next field to 44.
  uint8_t iface_attached;
  reserved<3> reserved_41;
  bei32 conn_prop;
  bei32 connstatus;
  be32 connect_uptime;
  be32 connectstart_uptime;
  bei32 connect_cnt;
  bei32 reported_status;
  be32 change_seq;
  be32 error_uptime;
  wanboard_errorstatus errorstatus;
  text<128> errorstring;
  bei32 stay_always_online;
  bei32 iproute_control_automatic;
  bei32 iproute_routes_enabled;
  bei32 ip6_route_routes_enabled;
  bei32 redialinfo[2];
  be32 redial_report_uptime;
  be16 vcc[4];
  bei32 qos[3];
  text<16> vcc_ifname;
  text<16> vcc_net_us_master;
  uint8_t macaddr[6];
  uint8_t gw_macaddr[6];
  text<16> ifacename;
  bei32 vlaninfo[4];
  bei32 voip_activated;
  text<128> acname;
  text<128> name;
  text<128> sg_name;
  text<512> dnsdomain;
  text<128> sipserver;
  bei32 zerotouch_status;
  bei32 zerotouch_failcount;
  bei32 walled_garden_check_state;
  wanboard_optstore dhcpoptions;
  wanboard_optstore dhcpv6options;
  bei32 next_disconnect_time;
  uint8_t pppoeservice_enabled;
  reserved<3> reserved_6001;
  bei32 pppoeservice_connstatus;
};

// Opaque to the library: copied in and out whole.
struct wanboard_conn_statistic {
  // No byte order is applied to this block, so it travels exactly as the writer laid it out. Reads
  // go through read_selected_exclusive, which takes the writer lock, or no lock when the thread
  // has a snapshot.
  uint8_t bytes[112];
};

// ---- tables ------------------------------------------------------------------

struct wanboard_route {
  bei32 key;
  bei32 state;
  bei32 value1;
  bei32 value2;
  bei32 value3;
  bei32 value4;
};

struct wanboard_mc_entry {
  bei32 key;
  bei32 group;
  bei32 value;
};

// Opaque to the library: copied in and out whole.
struct wanboard_mc_log_entry {
  uint8_t bytes[72];
};

struct wanboard_nqosbridge {
  text<128> name1;
  text<128> name2;
  bei32 value1;
  bei32 value2;
  bei32 value3;
  bei32 value4;
};

// ---- IPv6 ----------------------------------------------------------------------

struct wanboard_ipv6_addrinfo {
  // Used twice in each IPv6 record, once inside deligated_prefix at 52 and once as addrinfo at
  // 108. The addresses are plain byte arrays, handled with the addr6 helpers, and get no swap.
  be32 uptime;
  uint8_t address[16];
  bei32 prefix_len;
  uint8_t second_address[16];
  bei32 second_value;
  be32 lifetime1;
  be32 lifetime2;
};

struct wanboard_deligated_prefix {
  bei32 prefix_flag;
  wanboard_ipv6_addrinfo info;
  bei32 scode;
};

struct wanboard_ipv6_dnsserver {
  bei32 tag;
  be32 uptime;
  uint8_t address[16];
  be32 lifetime;
};

struct wanboard_ipv6_ntpserver {
  bei32 tag;
  text<128> server_name;
};

// The IPv6 half of a connection, kept in its own array under the same index as conns.
// conn_records::field chooses between the two by the class of the member pointer, so a caller does
// not say which record it means.
struct wanboard_ipv6conn {
  bei32 ipv6mode;
  bei32 ipv6actmode;
  bei32 ipv4mode;
  bei32 ipv4actmode;
  bei32 ipv6_conn_prop;
  bei32 ipv6_connstatus;
  be32 ipv6_connect_uptime;
  be32 ipv6_connectstart_uptime;
  bei32 ipv6_connect_cnt;
  bei32 ipv6_addr_learned;
  bei32 ipv6_reported_status;
  be32 ipv6_change_seq;
  wanboard_deligated_prefix deligated_prefix;
  wanboard_ipv6_addrinfo addrinfo;
  bei32 ipv6_mtu;
  wanboard_ipv6_dnsserver ipv6_dnsserver[kIpv6DnsServers];
  bei32 ds_lite_active;
  uint8_t ipv6_aftr[16];
  text<128> ipv6_aftrfqdn;
  wanboard_ipv6_ntpserver ipv6_ntpserver[kIpv6NtpServers];
  be32 ipv6_error_uptime;
  wanboard_errorstatus ipv6_errorstatus;
  text<128> ipv6_errorstring;
  // Three bytes and a reserved one put the 16-bit value at 808. With the 6-byte MAC address behind
  // it the prefix then starts at 816.
  uint8_t ip4_port_restriction_bytes[3];
  reserved<1> reserved_807;
  be16 ip4_port_restriction_value;
  uint8_t ipv6_gw_macaddr[6];
  uint8_t ip4_464xlat_prefix[16];
  bei32 ip4_464xlat_values[2];
  bei32 pppoeservice_ipv6_connstatus;
};

// ---- the region ------------------------------------------------------------------

struct wanboard_region {
  // The order of these members is the format itself. Each array starts where the previous one
  // ends, so connection 2 starts at 10728 + 2 * 6008 = 22744 and its IPv6 record at 267944 + 2 *
  // 844 = 269632.
  wanboard_header header;
  wanboard_syncgroup syncgroups[kSyncGroups];
  wanboard_header_ext header_ext;
  wanboard_conn conns[kConnections];
  wanboard_conn_statistic conn_statistics[kConnections];
  wanboard_route routes[kRoutes];
  wanboard_mc_entry mc_from_wan[kMcEntries];
  wanboard_mc_entry mc_to_wan[kMcEntries];
  wanboard_mc_log_entry mc_log[kMcLogEntries];
  // Together with mc_log_count it adds 8 bytes, which puts traffic at 74408 = 9301 * 8. With only
  // one of the two the rate histories would start at 74404 and fail the alignment assertion.
  bei32 mc_log_write_index;
  bei32 mc_log_count;
  wanboard_traffic traffic[kSyncGroups];
  wanboard_ipv6conn ipv6conns[kConnections];
  wanboard_nqosbridge nqos[kNqosBridges];
  wanboard_tail tail;
};

// ---- the format, checked -----------------------------------------------------------

// The counts and sizes are the public header's.
constexpr bool same_text(const char *a, const char *b) { return *a == *b && (*a == '\0' || same_text(a + 1, b + 1)); }
// Compares the characters, since comparing the two pointers would say nothing about the text. The
// recursion stops at the first difference or at a common terminator, so a name that is a mere
// prefix of the other fails.
static_assert(same_text(kRegionName, WANBOARD_REGION_NAME), "region name");
// These values stand here and in the public header, and callers size their own buffers and loops
// by the public ones. The assertions force both to be changed together.
static_assert(kRegionSize == WANBOARD_REGION_SIZE, "region size");
static_assert(kConnections == WANBOARD_CONNECTIONS, "connections");
static_assert(kSyncGroups == WANBOARD_SYNC_GROUPS, "sync groups");
static_assert(kTrafficClasses == WANBOARD_TRAFFIC_CLASSES, "traffic classes");
static_assert(kRateSamples == WANBOARD_RATE_SAMPLES, "rate samples");
static_assert(kRoutes == WANBOARD_ROUTES, "routes");
static_assert(kMcEntries == WANBOARD_MC_ENTRIES, "multicast entries");
static_assert(kMcLogEntries == WANBOARD_MC_LOG_ENTRIES, "multicast log entries");
static_assert(kNqosBridges == WANBOARD_NQOS_BRIDGES, "NQoS bridges");
static_assert(kIpv6DnsServers == WANBOARD_IPV6_DNSSERVERS, "IPv6 DNS servers");
static_assert(kIpv6NtpServers == WANBOARD_IPV6_NTPSERVERS, "IPv6 NTP servers");
static_assert(kOptstoreBytes == WANBOARD_OPTSTORE_BYTES, "option store bytes");
static_assert(kOptstoreEntries == WANBOARD_OPTSTORE_ENTRIES, "option store entries");
static_assert(sizeof(wanboard_conn_statistic) == WANBOARD_CONN_STATISTIC_SIZE, "statistics block");
static_assert(sizeof(wanboard_mc_log_entry) == WANBOARD_MC_LOG_ENTRY_SIZE, "multicast log entry");
// Compares the total only, five 8-byte values or 40 bytes. It does not see the order of the
// fields, which has to be kept the same by hand.
static_assert(sizeof(wanboard_rate_sample_be) == sizeof(::wanboard_rate_sample), "rate sample");
static_assert(sizeof(::wanboard_dhcpoption::data) == WANBOARD_DHCPOPTION_MAX, "option payload");

// Accepts a nested name such as errorstatus.code, and puts record and field into the message so
// that a failed build names the member that moved. offsetof needs standard-layout records, so keep
// virtual functions out of them.
#define WB_AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)
// The alignment test catches what the size may not: an int32_t in place of a bei32 can leave the
// size unchanged but raises the alignment to 4, and would store the number in host order.
#define WB_SIZE(record, size) static_assert(sizeof(record) == (size) && alignof(record) == 1, #record " size")

// The building blocks come first, because every later offset rests on them. The signed types come
// from the same template at the same widths.
WB_SIZE(be16, 2);
WB_SIZE(be32, 4);
WB_SIZE(be64, 8);

// Size and offsets are both needed. Two changes that cancel out keep the total while the fields
// between them move, and a wrong last field shows only in the total.
WB_SIZE(wanboard_header, 312);
WB_AT(wanboard_header, writer_pid, 0);
WB_AT(wanboard_header, wandmanager_name, 4);
WB_AT(wanboard_header, wandmanager_stateinfo, 132);
WB_AT(wanboard_header, voip_connection, 260);
WB_AT(wanboard_header, voip1_connection, 264);
WB_AT(wanboard_header, voip2_connection, 268);
WB_AT(wanboard_header, tr069_connection, 272);
WB_AT(wanboard_header, tv_connection, 276);
WB_AT(wanboard_header, ntp_connection, 280);
WB_AT(wanboard_header, ipv6iface, 284);
WB_AT(wanboard_header, ipv4iface, 288);
WB_AT(wanboard_header, ipseciface, 292);
WB_AT(wanboard_header, wireguardiface, 296);
WB_AT(wanboard_header, primary_syncgroup, 300);
WB_AT(wanboard_header, carrier_targetarch, 304);
WB_AT(wanboard_header, reserved_308, 308);

// Second block, offsets relative to its start at 10552.
WB_SIZE(wanboard_header_ext, 176);
// Written as the absolute position minus the start of the block, so the first number can be
// compared with a dump of the region. The second field gives 10556 - 10552 = 4.
WB_AT(wanboard_header_ext, token, 10552 - 10552);
WB_AT(wanboard_header_ext, voip_backup_state, 10556 - 10552);
WB_AT(wanboard_header_ext, active_provider, 10560 - 10552);
WB_AT(wanboard_header_ext, pppoefw_active, 10688 - 10552);
WB_AT(wanboard_header_ext, pppoefw_config.word1, 10692 - 10552);
WB_AT(wanboard_header_ext, pppoefw_config.word2, 10696 - 10552);
WB_AT(wanboard_header_ext, pppoefw_config.half1, 10700 - 10552);
WB_AT(wanboard_header_ext, pppoefw_config.half2, 10702 - 10552);
WB_AT(wanboard_header_ext, ipbridge_config.ifname, 10704 - 10552);
WB_AT(wanboard_header_ext, ipbridge_config.word, 10720 - 10552);
WB_AT(wanboard_header_ext, ipbridge_config.half1, 10724 - 10552);
WB_AT(wanboard_header_ext, ipbridge_config.half2, 10726 - 10552);

// Tail, offsets relative to its start at 277716.
WB_SIZE(wanboard_tail, 28);
WB_AT(wanboard_tail, active_internet_connection, 277716 - 277716);
WB_AT(wanboard_tail, ipv4iface_changed, 277720 - 277716);
WB_AT(wanboard_tail, ipv6iface_changed, 277724 - 277716);
WB_AT(wanboard_tail, hybrid_advanced_failure_backup_active, 277728 - 277716);
WB_AT(wanboard_tail, hybrid_enabled, 277732 - 277716);
WB_AT(wanboard_tail, hybrid_fallback_mode, 277736 - 277716);
WB_AT(wanboard_tail, reserved_277740, 277740 - 277716);

WB_SIZE(wanboard_syncgroup, 640);
WB_AT(wanboard_syncgroup, sync_group_name, 0);
WB_AT(wanboard_syncgroup, syncstatus, 128);
WB_AT(wanboard_syncgroup, docsis_initstate, 132);
WB_AT(wanboard_syncgroup, max_frame_size, 196);
WB_AT(wanboard_syncgroup, sync_bandwidth, 200);
WB_AT(wanboard_syncgroup, effective_brutto_bandwidth, 216);
WB_AT(wanboard_syncgroup, brutto_bandwidth, 232);
WB_AT(wanboard_syncgroup, manual_brutto_bandwidth_flag, 248);
WB_AT(wanboard_syncgroup, reserved_252, 252);
WB_AT(wanboard_syncgroup, manual_brutto_bandwidth, 256);
WB_AT(wanboard_syncgroup, ui_brutto_bandwidth_flag, 272);
WB_AT(wanboard_syncgroup, reserved_276, 276);
WB_AT(wanboard_syncgroup, ui_brutto_bandwidth, 280);
WB_AT(wanboard_syncgroup, ui_dsbr, 296);
WB_AT(wanboard_syncgroup, ui_lineid, 300);
WB_AT(wanboard_syncgroup, reserved_347, 347);
WB_AT(wanboard_syncgroup, ui_wg_code, 348);
WB_AT(wanboard_syncgroup, ui_tr069_text1, 352);
WB_AT(wanboard_syncgroup, ui_tr069_text2, 484);
WB_AT(wanboard_syncgroup, mode, 616);
WB_AT(wanboard_syncgroup, autodetect_state, 620);
WB_AT(wanboard_syncgroup, autodetect_state_ex, 624);
WB_AT(wanboard_syncgroup, zerotouch_status, 628);
WB_AT(wanboard_syncgroup, zerotouch_failcount, 632);
WB_AT(wanboard_syncgroup, reserved_636, 636);

WB_SIZE(wanboard_rate_sample_be, 40);
WB_AT(wanboard_rate_sample_be, bytes_delta, 0);
WB_AT(wanboard_rate_sample_be, second_delta, 8);
WB_AT(wanboard_rate_sample_be, third_delta, 16);
WB_AT(wanboard_rate_sample_be, bytes_rate, 24);
WB_AT(wanboard_rate_sample_be, second_rate, 32);

WB_SIZE(wanboard_rate_history, 864);
WB_AT(wanboard_rate_history, samples, 0);
WB_AT(wanboard_rate_history, last_bytes, 800);
WB_AT(wanboard_rate_history, last_second, 808);
WB_AT(wanboard_rate_history, last_third, 816);
WB_AT(wanboard_rate_history, reserved_824, 824);
WB_AT(wanboard_rate_history, max_rate, 840);
WB_AT(wanboard_rate_history, cur_max_rate, 848);
WB_AT(wanboard_rate_history, max_fixed, 856);
WB_AT(wanboard_rate_history, next_index, 860);

WB_SIZE(wanboard_traffic, 12096);
WB_AT(wanboard_traffic, upstream, 0);
WB_AT(wanboard_traffic, traffic_class, 864);
WB_AT(wanboard_traffic, downstream, 9504);
WB_AT(wanboard_traffic, mc_downstream, 10368);
WB_AT(wanboard_traffic, guest_downstream, 11232);

WB_SIZE(wanboard_errorstatus, 12);
WB_SIZE(wanboard_optstore, 2308);
WB_AT(wanboard_optstore, data, 0);
WB_AT(wanboard_optstore, used, 2048);
WB_AT(wanboard_optstore, count, 2050);
WB_AT(wanboard_optstore, offsets, 2052);

WB_SIZE(wanboard_conn, 6008);
WB_AT(wanboard_conn, ipaddress, 0);
WB_AT(wanboard_conn, netmask, 4);
WB_AT(wanboard_conn, masqaddr, 8);
WB_AT(wanboard_conn, gateway, 12);
WB_AT(wanboard_conn, mtu, 16);
WB_AT(wanboard_conn, dns1, 20);
WB_AT(wanboard_conn, dns2, 24);
WB_AT(wanboard_conn, dhcpflag, 28);
// For an array only the start is checked. Its length is confirmed by the next field: 32 + 2 * 4 =
// 40, where iface_attached begins.
WB_AT(wanboard_conn, ntp_servers, 32);
WB_AT(wanboard_conn, iface_attached, 40);
WB_AT(wanboard_conn, reserved_41, 41);
WB_AT(wanboard_conn, conn_prop, 44);
WB_AT(wanboard_conn, connstatus, 48);
WB_AT(wanboard_conn, connect_uptime, 52);
WB_AT(wanboard_conn, connectstart_uptime, 56);
WB_AT(wanboard_conn, connect_cnt, 60);
WB_AT(wanboard_conn, reported_status, 64);
WB_AT(wanboard_conn, change_seq, 68);
WB_AT(wanboard_conn, error_uptime, 72);
WB_AT(wanboard_conn, errorstatus.code, 76);
WB_AT(wanboard_conn, errorstatus.detail, 80);
WB_AT(wanboard_conn, errorstatus.reserved_detail, 82);
WB_AT(wanboard_conn, errorstatus.extra, 84);
WB_AT(wanboard_conn, errorstring, 88);
WB_AT(wanboard_conn, stay_always_online, 216);
WB_AT(wanboard_conn, iproute_control_automatic, 220);
WB_AT(wanboard_conn, iproute_routes_enabled, 224);
WB_AT(wanboard_conn, ip6_route_routes_enabled, 228);
WB_AT(wanboard_conn, redialinfo, 232);
WB_AT(wanboard_conn, redial_report_uptime, 240);
WB_AT(wanboard_conn, vcc, 244);
WB_AT(wanboard_conn, qos, 252);
WB_AT(wanboard_conn, vcc_ifname, 264);
WB_AT(wanboard_conn, vcc_net_us_master, 280);
WB_AT(wanboard_conn, macaddr, 296);
WB_AT(wanboard_conn, gw_macaddr, 302);
WB_AT(wanboard_conn, ifacename, 308);
WB_AT(wanboard_conn, vlaninfo, 324);
WB_AT(wanboard_conn, voip_activated, 340);
WB_AT(wanboard_conn, acname, 344);
WB_AT(wanboard_conn, name, 472);
WB_AT(wanboard_conn, sg_name, 600);
WB_AT(wanboard_conn, dnsdomain, 728);
WB_AT(wanboard_conn, sipserver, 1240);
WB_AT(wanboard_conn, zerotouch_status, 1368);
WB_AT(wanboard_conn, zerotouch_failcount, 1372);
WB_AT(wanboard_conn, walled_garden_check_state, 1376);
WB_AT(wanboard_conn, dhcpoptions, 1380);
WB_AT(wanboard_conn, dhcpv6options, 3688);
WB_AT(wanboard_conn, next_disconnect_time, 5996);
WB_AT(wanboard_conn, pppoeservice_enabled, 6000);
WB_AT(wanboard_conn, reserved_6001, 6001);
WB_AT(wanboard_conn, pppoeservice_connstatus, 6004);

WB_SIZE(wanboard_conn_statistic, 112);
WB_SIZE(wanboard_route, 24);
WB_AT(wanboard_route, key, 0);
WB_AT(wanboard_route, state, 4);
WB_AT(wanboard_route, value1, 8);
WB_AT(wanboard_route, value2, 12);
WB_AT(wanboard_route, value3, 16);
WB_AT(wanboard_route, value4, 20);
WB_SIZE(wanboard_mc_entry, 12);
WB_AT(wanboard_mc_entry, key, 0);
WB_AT(wanboard_mc_entry, group, 4);
WB_AT(wanboard_mc_entry, value, 8);
WB_SIZE(wanboard_mc_log_entry, 72);
WB_SIZE(wanboard_nqosbridge, 272);
WB_AT(wanboard_nqosbridge, name1, 0);
WB_AT(wanboard_nqosbridge, name2, 128);
WB_AT(wanboard_nqosbridge, value1, 256);
WB_AT(wanboard_nqosbridge, value2, 260);
WB_AT(wanboard_nqosbridge, value3, 264);
WB_AT(wanboard_nqosbridge, value4, 268);

WB_SIZE(wanboard_ipv6_addrinfo, 52);
WB_AT(wanboard_ipv6_addrinfo, uptime, 0);
WB_AT(wanboard_ipv6_addrinfo, address, 4);
WB_AT(wanboard_ipv6_addrinfo, prefix_len, 20);
WB_AT(wanboard_ipv6_addrinfo, second_address, 24);
WB_AT(wanboard_ipv6_addrinfo, second_value, 40);
WB_AT(wanboard_ipv6_addrinfo, lifetime1, 44);
WB_AT(wanboard_ipv6_addrinfo, lifetime2, 48);
WB_SIZE(wanboard_deligated_prefix, 60);
WB_AT(wanboard_deligated_prefix, prefix_flag, 0);
WB_AT(wanboard_deligated_prefix, info, 4);
WB_AT(wanboard_deligated_prefix, scode, 56);
WB_SIZE(wanboard_ipv6_dnsserver, 28);
WB_AT(wanboard_ipv6_dnsserver, tag, 0);
WB_AT(wanboard_ipv6_dnsserver, uptime, 4);
WB_AT(wanboard_ipv6_dnsserver, address, 8);
WB_AT(wanboard_ipv6_dnsserver, lifetime, 24);
WB_SIZE(wanboard_ipv6_ntpserver, 132);
WB_AT(wanboard_ipv6_ntpserver, tag, 0);
WB_AT(wanboard_ipv6_ntpserver, server_name, 4);

// 844 is not a multiple of 8 and need not be, as this record holds no 64-bit field.
WB_SIZE(wanboard_ipv6conn, 844);
WB_AT(wanboard_ipv6conn, ipv6mode, 0);
WB_AT(wanboard_ipv6conn, ipv6actmode, 4);
WB_AT(wanboard_ipv6conn, ipv4mode, 8);
WB_AT(wanboard_ipv6conn, ipv4actmode, 12);
WB_AT(wanboard_ipv6conn, ipv6_conn_prop, 16);
WB_AT(wanboard_ipv6conn, ipv6_connstatus, 20);
WB_AT(wanboard_ipv6conn, ipv6_connect_uptime, 24);
WB_AT(wanboard_ipv6conn, ipv6_connectstart_uptime, 28);
WB_AT(wanboard_ipv6conn, ipv6_connect_cnt, 32);
WB_AT(wanboard_ipv6conn, ipv6_addr_learned, 36);
WB_AT(wanboard_ipv6conn, ipv6_reported_status, 40);
WB_AT(wanboard_ipv6conn, ipv6_change_seq, 44);
WB_AT(wanboard_ipv6conn, deligated_prefix, 48);
WB_AT(wanboard_ipv6conn, addrinfo, 108);
WB_AT(wanboard_ipv6conn, ipv6_mtu, 160);
WB_AT(wanboard_ipv6conn, ipv6_dnsserver, 164);
WB_AT(wanboard_ipv6conn, ds_lite_active, 248);
WB_AT(wanboard_ipv6conn, ipv6_aftr, 252);
WB_AT(wanboard_ipv6conn, ipv6_aftrfqdn, 268);
WB_AT(wanboard_ipv6conn, ipv6_ntpserver, 396);
WB_AT(wanboard_ipv6conn, ipv6_error_uptime, 660);
WB_AT(wanboard_ipv6conn, ipv6_errorstatus.code, 664);
WB_AT(wanboard_ipv6conn, ipv6_errorstatus.detail, 668);
WB_AT(wanboard_ipv6conn, ipv6_errorstatus.reserved_detail, 670);
WB_AT(wanboard_ipv6conn, ipv6_errorstatus.extra, 672);
WB_AT(wanboard_ipv6conn, ipv6_errorstring, 676);
WB_AT(wanboard_ipv6conn, ip4_port_restriction_bytes, 804);
WB_AT(wanboard_ipv6conn, reserved_807, 807);
WB_AT(wanboard_ipv6conn, ip4_port_restriction_value, 808);
WB_AT(wanboard_ipv6conn, ipv6_gw_macaddr, 810);
WB_AT(wanboard_ipv6conn, ip4_464xlat_prefix, 816);
WB_AT(wanboard_ipv6conn, ip4_464xlat_values, 832);
WB_AT(wanboard_ipv6conn, pppoeservice_ipv6_connstatus, 840);

// Ties the sum of all parts to the length that is mapped and copied. A longer struct would let
// accesses run past the mapping.
WB_SIZE(wanboard_region, kRegionSize);
WB_AT(wanboard_region, header, 0);
WB_AT(wanboard_region, syncgroups, 312);
WB_AT(wanboard_region, header_ext, 10552);
WB_AT(wanboard_region, conns, 10728);
WB_AT(wanboard_region, conn_statistics, 64800);
WB_AT(wanboard_region, routes, 65808);
WB_AT(wanboard_region, mc_from_wan, 69888);
WB_AT(wanboard_region, mc_to_wan, 71424);
WB_AT(wanboard_region, mc_log, 72960);
WB_AT(wanboard_region, mc_log_write_index, 74400);
WB_AT(wanboard_region, mc_log_count, 74404);
WB_AT(wanboard_region, traffic, 74408);
WB_AT(wanboard_region, ipv6conns, 267944);
WB_AT(wanboard_region, nqos, 275540);
WB_AT(wanboard_region, tail, 277716);

// 64-bit fields sit at offsets that are multiples of 8 from the region start.
static_assert((offsetof(wanboard_region, syncgroups) + offsetof(wanboard_syncgroup, sync_bandwidth)) % 8 == 0 &&
                  sizeof(wanboard_syncgroup) % 8 == 0,
              "sync-group 64-bit fields 8-aligned");
// Covers every 64-bit field of the histories: traffic starts on a multiple of 8, it consists of
// histories of 108 * 8 bytes, and inside a history those fields sit at multiples of 8, such as
// max_rate at 840.
static_assert(offsetof(wanboard_region, traffic) % 8 == 0 && sizeof(wanboard_rate_history) % 8 == 0,
              "rate-history 64-bit fields 8-aligned");

#undef WB_AT
#undef WB_SIZE

}  // namespace wb

#endif
