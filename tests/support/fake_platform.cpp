/*
 * Stands in for the platform calls the library makes, keeping its state in one platform object
 * that tests reach through get() and reset(). The extern "C" functions update the records of that
 * object and return the results a test has set in it. The lock calls hand out the region and keep
 * held, the number of open sections, which the other checks read to detect a call made at the
 * wrong time. A test calls reset() first and sets its controls afterwards, since reset() restores
 * the defaults.
 */
#include "fake_platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define FAKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAKE_ASAN 1
#endif
#endif
#ifdef FAKE_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "platform.h"

namespace fake {

static size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
// Rounds up to whole pages, because mprotect works on pages: 5000 bytes with 4096-byte pages would
// give 9095 / 4096 * 4096 = 8192.
static size_t region_pages_size() { return (platform::region_size + page_size() - 1) / page_size() * page_size(); }

// The region starts on a page, as a mapping does, with an inaccessible page
// before and after it; the bytes between its end and the next page are
// poisoned for AddressSanitizer, so an access past the region faults or is
// reported at once.
uint8_t *region_block() {
  // A function-local static is mapped on first use, so the constructor of the_platform can call
  // this during static initialization, and the address stays the same across resets.
  static uint8_t *const block = [] {
    const size_t page = page_size();
    // Everything starts inaccessible; opening only the middle below leaves one guard page on each
    // side.
    void *p = mmap(nullptr, region_pages_size() + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      perror("fake platform: mmap of the region");
      abort();
    }
    uint8_t *region = static_cast<uint8_t *>(p) + page;
    if (mprotect(region, region_pages_size(), PROT_READ | PROT_WRITE) != 0) {
      perror("fake platform: mprotect of the region");
      abort();
    }
    ASAN_POISON_MEMORY_REGION(region + platform::region_size, region_pages_size() - platform::region_size);
    return region;
  }();
  return block;
}

// Read-only while a reader section is open, writable otherwise.
static void protect_region(bool read_only) {
  if (mprotect(region_block(), region_pages_size(), read_only ? PROT_READ : PROT_READ | PROT_WRITE) != 0) {
    perror("fake platform: mprotect of the region");
    abort();
  }
}

static platform the_platform;
static int the_handle;

platform &get() { return the_platform; }

platform &reset() {
  // The const region member rules out assignment, so the object is destroyed and built again in
  // place, which also frees its strings and containers.
  the_platform.~platform();
  new (&the_platform) platform();
  // Must come before the memset: a reader section left open would have the pages read-only, and
  // clearing them would fault.
  protect_region(false);
  memset(the_platform.region, 0, platform::region_size);
  return the_platform;
}

uint16_t be16_at(size_t o) { return static_cast<uint16_t>(at(o)[0] << 8 | at(o)[1]); }
// Built from single bytes, so it works at any alignment and host byte order: 12 34 56 78 (hex)
// reads as 0x12345678.
uint32_t be32_at(size_t o) { return uint32_t(be16_at(o)) << 16 | be16_at(o + 2); }
uint64_t be64_at(size_t o) { return uint64_t(be32_at(o)) << 32 | be32_at(o + 4); }
void put_be16(size_t o, uint16_t v) {
  at(o)[0] = static_cast<uint8_t>(v >> 8);
  at(o)[1] = static_cast<uint8_t>(v);
}
void put_be32(size_t o, uint32_t v) {
  put_be16(o, static_cast<uint16_t>(v >> 16));
  put_be16(o + 2, static_cast<uint16_t>(v));
}
void put_be64(size_t o, uint64_t v) {
  put_be32(o, static_cast<uint32_t>(v >> 32));
  put_be32(o + 4, static_cast<uint32_t>(v));
}

// A broken lock discipline: counted in counter, or the end of the program
// under abort_on_fault.
static void fault(int &counter, const char *what, const char *who) {
  ++counter;
  if (the_platform.abort_on_fault) {
    fprintf(stderr, "lock discipline broken: %s (%s)\n", what, who);
    abort();
  }
}

static void lock(int &counter, const char *who) {
  // Tested before held is raised, or each lock would count itself as nested. A nested lock is
  // still granted when faults are only counted.
  if (the_platform.held) fault(the_platform.nested_locks, "a lock taken while one is held", who);
  ++the_platform.held;
  ++counter;
}

static void unlocking(int &counter, const char *who) {
  if (the_platform.held == 0) fault(the_platform.unbalanced_unlocks, "an unlock without a lock", who);
  --the_platform.held;
  ++counter;
}

void outside_lock(const char *who) {
  if (the_platform.held) fault(the_platform.calls_under_lock, "a platform call under the lock", who);
}

void check_no_section_open(const char *after) {
  static int sections_left_open;
  if (the_platform.held) fault(sections_left_open, "a lock left held", after);
}

}  // namespace fake

using fake::the_platform;

extern "C" {

struct crwmmap *crwmmap_mapmem(const char *name, size_t size) {
  ++the_platform.mapmem_calls;
  the_platform.last_map_name = name;
  the_platform.last_map_size = size;
  if (size != fake::platform::region_size) fake::fault(the_platform.wrong_size_maps, "a map of another size", name);
  if (the_platform.map_fails) return nullptr;
  // The handle is only a non-null address; the lock calls ignore it and use the_platform.
  return reinterpret_cast<struct crwmmap *>(&fake::the_handle);
}

int crwmmap_unmap(struct crwmmap *) {
  fake::outside_lock("crwmmap_unmap");
  ++the_platform.unmap_calls;
  return the_platform.unmap_result;
}

void *crwmmap_readerlock(struct crwmmap *) {
  if (the_platform.shared_open != nullptr) ++the_platform.shared_open[1];
  fake::lock(the_platform.readerlocks, "reader lock");
  // Follows the bookkeeping and applies to the whole process, as page protection is not per
  // thread.
  fake::protect_region(true);
  return the_platform.region;
}

int crwmmap_readerunlock(struct crwmmap *) {
  if (the_platform.shared_open != nullptr) --the_platform.shared_open[1];
  fake::unlocking(the_platform.readerunlocks, "reader unlock");
  // With nested sections the pages stay read-only until the last one closes.
  if (the_platform.held == 0) fake::protect_region(false);
  return the_platform.readerunlock_result;
}

void *crwmmap_writerlock(struct crwmmap *) {
  if (the_platform.shared_open != nullptr) ++the_platform.shared_open[0];
  fake::lock(the_platform.writerlocks, "writer lock");
  return the_platform.region;
}

int crwmmap_writerunlock(struct crwmmap *) {
  if (the_platform.shared_open != nullptr) --the_platform.shared_open[0];
  fake::unlocking(the_platform.writerunlocks, "writer unlock");
  // Advances whatever result the test has set, so an unlock that reports failure still counts as a
  // change.
  ++the_platform.changes;
  return the_platform.writerunlock_result;
}

void bugmsg(const char *fmt, ...) {
  fake::outside_lock("bugmsg");
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 511 characters plus the terminator.
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  the_platform.messages.push_back(text);
}

uint32_t get_uptime(void) {
  fake::outside_lock("get_uptime");
  ++the_platform.uptime_calls;
  return the_platform.uptime;
}

uint32_t get_time_at_start(void) {
  fake::outside_lock("get_time_at_start");
  return the_platform.time_at_start;
}

int pidrunning(pid_t pid) {
  fake::outside_lock("pidrunning");
  ++the_platform.pidrunning_calls;
  if (the_platform.pid_runs != nullptr) return the_platform.pid_runs(pid);
  return the_platform.running_pids.count(static_cast<int>(pid)) ? 1 : 0;
}

}  // extern "C"
