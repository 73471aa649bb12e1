// The small services: bugmsg, clocks, pidrunning, strlcpy.
#include <pwd.h>

#include <cstring>
#include <fstream>

#include "fundus_test_util.h"

using namespace fundus_test;

namespace {

TEST(Bugmsg, WritesOneFormattedLineToStderrOnlyWhenAsked) {
  EXPECT_EQ(capture_stderr([] { bugmsg("board %d of %s", 5, "wan0"); }), "board 5 of wan0\n");
  EXPECT_EQ(capture_stderr([] { bugmsg("two\nlines\n"); }), "two lines \n");

  // A message longer than the buffer is cut, but stays one whole line.
  std::string big(2000, 'x');
  std::string out = capture_stderr([&] { bugmsg("%s", big.c_str()); });
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  EXPECT_GT(out.size(), 100u);
  EXPECT_EQ(out.find_first_not_of('x'), out.size() - 1);

  // Without FUNDUS_BUGMSG_STDERR=1 nothing reaches standard error.
  fflush(stderr);
  FILE *tmp = tmpfile();
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  setenv("FUNDUS_BUGMSG_STDERR", "0", 1);
  bugmsg("quiet");
  unsetenv("FUNDUS_BUGMSG_STDERR");
  bugmsg("quiet");
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(ftell(tmp) == 0 && fseek(tmp, 0, SEEK_END) == 0 ? ftell(tmp) : -1, 0);
  fclose(tmp);
}

// A program that shows its users the diagnostics turns them on for itself,
// whatever the environment says; each message still comes once.
TEST(Bugmsg, ToStderrForThisProcessWithoutTheVariable) {
  const auto captured = [](const char *setting) {
    fflush(stderr);
    FILE *tmp = tmpfile();
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    if (setting) setenv("FUNDUS_BUGMSG_STDERR", setting, 1);
    else unsetenv("FUNDUS_BUGMSG_STDERR");
    bugmsg("shown %d", 1);
    unsetenv("FUNDUS_BUGMSG_STDERR");
    dup2(saved, 2);
    close(saved);
    std::string out(256, '\0');
    rewind(tmp);
    out.resize(fread(&out[0], 1, out.size(), tmp));
    fclose(tmp);
    return out;
  };
  fundus_bugmsg_to_stderr(1);
  EXPECT_EQ(captured(nullptr), "shown 1\n");
  EXPECT_EQ(captured("0"), "shown 1\n");
  EXPECT_EQ(captured("1"), "shown 1\n");
  fundus_bugmsg_to_stderr(0);
  EXPECT_EQ(captured(nullptr), "");
  EXPECT_EQ(captured("1"), "shown 1\n");
}

TEST(Clock, UptimeFollowsTheBootClockAndStartTimeIsStable) {
  double proc_up = -1;
  std::ifstream("/proc/uptime") >> proc_up;
  uint32_t up = get_uptime();
  if (proc_up >= 0) {
    EXPECT_NEAR((double)up, proc_up, 2.0);
  }
  EXPECT_GT(up, 0u);

  uint32_t start = get_time_at_start();
  EXPECT_LE(std::abs((long long)start + up - (long long)time(nullptr)), 2);
  // Repeated calls agree even as the seconds tick over.
  for (int i = 0; i < 50; i++) {
    uint32_t again = get_time_at_start();
    EXPECT_LE(std::abs((long long)again - (long long)start), 1);
    usleep(20000);
  }
}

TEST(Pidrunning, TellsLiveFromGoneProcesses) {
  EXPECT_NE(pidrunning(getpid()), 0);
  EXPECT_NE(pidrunning(getppid()), 0);
  EXPECT_EQ(pidrunning(0), 0);
  EXPECT_EQ(pidrunning(-1), 0);

  pid_t gone = spawn([] { return 0; });
  ASSERT_EQ(wait_exit(gone), 0);
  EXPECT_EQ(pidrunning(gone), 0);
}

// A process of another user exists even though it may not be signalled.
TEST(Pidrunning, CountsProcessesOfOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a checker as another user";
  pid_t me = getpid();
  pid_t c = spawn([me] {
    if (setgid(12345) != 0 || setuid(12345) != 0) return 2;
    if (kill(me, 0) == 0 || errno != EPERM) return 3;  // the case under test would not arise
    return pidrunning(me) ? 0 : 1;
  });
  EXPECT_EQ(wait_exit(c), 0);
}

TEST(Strlcpy, CopiesTruncatesAndTerminatesLikeBsd) {
  struct Case {
    const char *src;
    size_t size;
    const char *want;  // nullptr: dst untouched
  };
  const Case cases[] = {
      {"hello", 16, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
      {"hello", 1, ""},       {"hello", 0, nullptr}, {"", 4, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
    char buf[24];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(strlcpy(buf, c.src, c.size), strlen(c.src));
    if (c.want) {
      EXPECT_STREQ(buf, c.want);
    }
    size_t used = c.want ? strlen(c.want) + 1 : 0;
    for (size_t i = used; i < sizeof buf; i++) ASSERT_EQ(buf[i], '#') << "wrote past the copy at " << i;
  }
}

}  // namespace
