// Fixture of the unit tests: a fresh zeroed region, attached, with the
// recording fake; every test ends by checking that no platform call was
// made under the lock and that no section was left open or nested.
#ifndef WANBOARD_FAKE_REGION_TEST_H
#define WANBOARD_FAKE_REGION_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "wanboard.h"

class FakeRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wanboard_exit();
    fake::reset();
    ASSERT_EQ(wanboard_init(), 0);
    forget();
  }
  void TearDown() override {
    EXPECT_EQ(p().held, 0) << "a lock section was left open";
    EXPECT_EQ(p().nested_locks, 0) << "a lock was taken inside another";
    EXPECT_EQ(p().calls_under_lock, 0) << "bugmsg, get_uptime or pidrunning called under the lock";
    wanboard_exit();
  }
  static fake::platform &p() { return fake::get(); }
  // Clears the records so a test sees only what its own calls did.
  static void forget() {
    p().messages.clear();
    p().readerlocks = p().readerunlocks = p().writerlocks = p().writerunlocks = 0;
    p().uptime_calls = p().pidrunning_calls = 0;
  }
  static std::vector<std::string> messages() { return p().messages; }
  static std::vector<std::string> one(const std::string &m) { return {m}; }
  static std::string conn_msg(int n) { return "wanboard: connection " + std::to_string(n) + " out of range"; }
  static std::string sg_msg(int n) { return "wanboard: sync_group " + std::to_string(n) + " out of range"; }
  // A copy of the whole region, to show that a call changed nothing.
  static std::vector<uint8_t> image() { return {p().region, p().region + fake::platform::region_size}; }
};

#endif
