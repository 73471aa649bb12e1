/* The small platform services libwanboard takes from the operating system:
 * diagnostics, clocks, process liveness and strlcpy; and the clock and
 * sleeps the other files of libfundus use.
 *
 * Results: the exported calls keep their documented results; the internal
 * sleeps return 0, or -1 when a signal ended them. */
#include "internal.h"

#include "fundus.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

static volatile int bugmsg_stderr; /* set by fundus_bugmsg_to_stderr */

API void fundus_bugmsg_to_stderr(int on) { bugmsg_stderr = on != 0; }

API void bugmsg(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = strlen(buf);
  for (char *q = buf; (q = strchr(q, '\n')) != NULL;) *q = ' '; /* one message, one line */
  syslog(LOG_DAEMON | LOG_WARNING, "%s", buf);
  const char *e = getenv("FUNDUS_BUGMSG_STDERR");
  if (bugmsg_stderr || (e && strcmp(e, "1") == 0)) {
    buf[len++] = '\n'; /* room kept by the size passed to vsnprintf */
    ssize_t w = write(STDERR_FILENO, buf, len);
    (void)w;
  }
}

enum { MS_PER_S = 1000, US_PER_MS = 1000, NS_PER_US = 1000, NS_PER_MS = 1000000, NS_PER_S = 1000000000 };

HIDDEN int64_t fundus_now_ms(void) {
  struct timespec ts;
  fundus_sys.clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * MS_PER_S + ts.tv_nsec / NS_PER_MS;
}

static int sleep_span(struct timespec ts) { return fundus_sys.nanosleep(&ts, NULL) == 0 ? 0 : -1; }

HIDDEN int fundus_sleep_ms(int64_t ms) {
  struct timespec ts = {(time_t)(ms / MS_PER_S), (long)(ms % MS_PER_S) * NS_PER_MS};
  return sleep_span(ts);
}

HIDDEN int fundus_sleep_us(long us) {
  struct timespec ts = {(time_t)(us / (US_PER_MS * MS_PER_S)), (us % (US_PER_MS * MS_PER_S)) * NS_PER_US};
  return sleep_span(ts);
}

HIDDEN struct timespec fundus_deadline_ms(int ms) {
  struct timespec ts;
  fundus_sys.clock_gettime(fundus_wait_clock, &ts);
  ts.tv_sec += ms / MS_PER_S;
  ts.tv_nsec += (long)(ms % MS_PER_S) * NS_PER_MS;
  if (ts.tv_nsec >= NS_PER_S) {
    ts.tv_sec++;
    ts.tv_nsec -= NS_PER_S;
  }
  return ts;
}

static void boot_clock(struct timespec *ts) {
  if (fundus_sys.clock_gettime(CLOCK_BOOTTIME, ts) != 0) fundus_sys.clock_gettime(CLOCK_MONOTONIC, ts);
}

API uint32_t get_uptime(void) {
  struct timespec ts;
  boot_clock(&ts);
  return (uint32_t)ts.tv_sec;
}

API uint32_t get_time_at_start(void) {
  /* Whole seconds of (now - uptime) taken from one pair of readings, so
	 * repeated calls agree instead of jittering with the second ticks. */
  struct timespec up, now;
  boot_clock(&up);
  fundus_sys.clock_gettime(CLOCK_REALTIME, &now);
  time_t s = now.tv_sec - up.tv_sec - (now.tv_nsec < up.tv_nsec);
  return (uint32_t)s;
}

API int pidrunning(pid_t pid) {
  if (pid <= 0) return 0;
  return fundus_sys.kill(pid, 0) == 0 || errno == EPERM;
}

API size_t strlcpy(char *dst, const char *src, size_t size) {
  size_t n = strlen(src);
  if (size) {
    size_t k = n < size - 1 ? n : size - 1;
    memcpy(dst, src, k);
    dst[k] = '\0';
  }
  return n;
}
