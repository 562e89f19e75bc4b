// The manager's start and stop against the fake host: subscriptions, its two fixed
// queries and the lines it logs.
#include <gtest/gtest.h>

#include <vector>

#include "plugin_fixture.h"

namespace coretest {
namespace {

const std::vector<int32_t> kSubscribed = {34, 35, 36, 37, 38, 39, 15047, 15048};

class PluginEntryTest : public PluginFixture {};

TEST_F(PluginEntryTest, InitSubscribesTheEightMessagesInOrderAndLogsInited) {
  std::vector<fakehost::FakeNotifyMgr::Subscription> registrations = env_->notify_mgr.Registrations();
  ASSERT_EQ(registrations.size(), kSubscribed.size());
  for (size_t i = 0; i < kSubscribed.size(); ++i) {
    EXPECT_EQ(registrations[i].id, kSubscribed[i]) << "registration " << i;
    EXPECT_EQ(registrations[i].handler, handler_) << "registration " << i;
  }
  ExpectLoggedOnce("Inited", Zelk::LogLevelInfo);
  EXPECT_EQ(plugin_->HandlePluginQuery(7), 0u);
  EXPECT_EQ(plugin_->GetPluginCode(), 32768u);
}

}  // namespace
}  // namespace coretest
