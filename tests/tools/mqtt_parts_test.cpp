// The pieces of publish and fleet that need no broker: the broker URL, the
// topic levels made from region names and command-line values, and the
// back-off before a lost broker is tried again.
#include <gtest/gtest.h>

#include <set>

#include "base/failure.h"
#include "mqtt/backoff.h"
#include "mqtt/client.h"
#include "mqtt/topics.h"

namespace {

TEST(BrokerUrl, HostsPortsAndSchemesOrAUsageError) {
  struct Case {
    const char *url;
    bool ok, tls;
    const char *host;
    int port;
  } cases[] = {
      {"mqtt://broker.example", true, false, "broker.example", 1883},
      {"mqtts://broker.example", true, true, "broker.example", 8883},
      {"mqtt://10.0.0.1:1884", true, false, "10.0.0.1", 1884},
      {"mqtts://[2001:db8::1]:8884/", true, true, "2001:db8::1", 8884},
      {"mqtt://[::1]", true, false, "::1", 1883},
      {"http://broker", false, false, "", 0},
      {"mqtt://", false, false, "", 0},
      {"mqtt://host:", false, false, "", 0},
      {"mqtt://host:0", false, false, "", 0},
      {"mqtt://host:65536", false, false, "", 0},
      {"mqtt://host:x1", false, false, "", 0},
      {"mqtt://[::1", false, false, "", 0},
      {"mqtt://[::1]x", false, false, "", 0},
      {"mqtt://user@host", false, false, "", 0},
  };
  for (const Case &c : cases) {
    try {
      const mqtt::Url u = mqtt::parse_url(c.url);
      EXPECT_TRUE(c.ok) << c.url;
      EXPECT_EQ(u.tls, c.tls) << c.url;
      EXPECT_EQ(u.host, c.host) << c.url;
      EXPECT_EQ(u.port, c.port) << c.url;
    } catch (const cli::Failure &f) {
      EXPECT_FALSE(c.ok) << c.url << ": " << f.what();
      EXPECT_EQ(f.status, cli::kUsage) << c.url;
    }
  }
}

TEST(TopicLevels, RegionNamesBecomeOneLevelAndBadPartsAreRefused) {
  EXPECT_EQ(mqtt::topic_level("internet", 0), "internet");
  EXPECT_EQ(mqtt::topic_level("a/b+c#d", 1), "a_b_c_d");
  EXPECT_EQ(mqtt::topic_level(std::string("x\x01\xc3\xa4", 4), 2), "x___");
  EXPECT_EQ(mqtt::topic_level("", 7), "7");

  EXPECT_EQ(mqtt::topic_part_fault("dev-1", false), "");
  EXPECT_EQ(mqtt::topic_part_fault("isp/region-1", true), "");
  for (const char *bad : {"", "a+b", "a#", "a/b", "a\tb"}) EXPECT_NE(mqtt::topic_part_fault(bad, false), "") << bad;
  for (const char *bad : {"/isp", "isp/", "isp//x"}) EXPECT_NE(mqtt::topic_part_fault(bad, true), "") << bad;

  std::string device, leaf;
  EXPECT_TRUE(mqtt::split_device_topic("isp/x", "isp/x/dev1/board", device, leaf));
  EXPECT_EQ(device, "dev1");
  EXPECT_EQ(leaf, "board");
  EXPECT_TRUE(mqtt::split_device_topic("wanboard", "wanboard/dev1/conn/internet", device, leaf));
  EXPECT_EQ(leaf, "conn/internet");
  for (const char *other : {"wanboardx/dev1/board", "wanboard/dev1", "wanboard//board", "other/dev1/board"})
    EXPECT_FALSE(mqtt::split_device_topic("wanboard", other, device, leaf)) << other;
}

// Each wait is between half and all of its step; the steps double from 1 s
// to 60 s and stay there; a connection starts them at 1 s again.  The
// random half differs from wait to wait (a fleet does not come back at
// once).
TEST(Backoff, DoublesFromOneSecondToAMinuteWithHalfOfEachWaitRandom) {
  mqtt::Backoff b;
  const int64_t steps[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (int round = 0; round < 2; ++round) {
    for (const int64_t step : steps) {
      const int64_t wait = b.next();
      EXPECT_GE(wait, step / 2) << step;
      EXPECT_LE(wait, step) << step;
    }
    b.reset();
  }
  std::set<int64_t> seen;
  for (int i = 0; i < 20; ++i) {
    seen.insert(b.next());
    b.reset();
  }
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
