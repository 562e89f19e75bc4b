// The plug-in as the host sees it: a library loaded by the system's loader, entered
// only through its factory, found by its plain name. This executable does not link the
// core, so everything below goes through the loaded library.
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "hostport/hostport.h"
#include "catalogue.h"
#include "plugin_fixture.h"

#ifndef PLUGIN_LIBRARY_PATH
#error "PLUGIN_LIBRARY_PATH must name the plug-in library"
#endif

namespace coretest {
namespace {

using Factory = Zelk::IPlugin* (*)();

// Every row of the catalogue, in its order (catalogue_test.cpp holds the rows to the
// contract's own list).
std::vector<int32_t> CatalogueIds() {
  std::vector<int32_t> ids;
  for (const replay::catalogue::HostMessage& message : replay::catalogue::kHostMessages) ids.push_back(message.id);
  return ids;
}
const std::vector<int32_t> kSubscribed = CatalogueIds();

// Takes the error text of both the open and the symbol lookup. LoadFactory does no lookup after a
// failed open, so the open's text stays here for later tests to print.
std::string g_load_error;

// Loaded once for the process and never unloaded, as the host keeps it.
const hostport::Library* Library() {
  // The static is initialised once, so a failed open is kept as null too and is not tried again by
  // the next test.
  static const std::unique_ptr<hostport::Library> library = hostport::Library::Open(PLUGIN_LIBRARY_PATH, g_load_error);
  return library.get();
}

// Returns null in two cases: a failed load is reported here, while a missing symbol is left to the
// caller's assertion. The cast checks nothing, so Factory has to match the exported function's
// signature.
Factory LoadFactory() {
  const hostport::Library* library = Library();
  if (library == nullptr) {
    ADD_FAILURE() << "loading " << PLUGIN_LIBRARY_PATH << ": " << g_load_error;
    return nullptr;
  }
  return reinterpret_cast<Factory>(library->Symbol("CreatePluginReplayInstance", g_load_error));
}

// Does not derive from PluginFixture, whose StartPlugin calls the factory directly. No plug-in
// pointer is kept here, so a test that creates one releases it itself.
class PluginLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.login_proxy.SetIdentity(DefaultIdentity());
    env_.login_proxy.SetPresenterUid(1000);
  }
  void TearDown() override {
    // A lost reply wakes a task that still waits for its answer, so the pool can become idle. That
    // has to happen before env_, which such a task may use, is destroyed.
    env_.signal.AnswerAllPending(fakehost::FakeSignal::LostReply());
    EXPECT_TRUE(WaitForPoolIdle());
  }
  fakehost::Environment env_;
};

// The factory lookup comes first: it shows that lookups in this library work at all, and it ends
// the test before Library() is dereferenced when nothing was loaded.
TEST_F(PluginLoadTest, FactoryIsTheOnlyEntryFoundByName) {
  ASSERT_NE(LoadFactory(), nullptr) << g_load_error;
  // Internal functions of the plug-in, present in the library, are not reachable.
  for (const char* internal : {
           "_ZN11ReplayLogic11GetInstanceEv",
           "_ZN11ReplayLogic15DestroyInstanceEPS_",
           "_ZN10CReplayMgr10InitPluginEPN4Zelk11IPluginHostE",
           "_ZN10CReplayMgr9OnMessageEiPKcjSt8functionIFvS1_jEE",
           "_ZN11ReplayLogic22OnGetLiveExpandInfoRspEPKcj",
           "_ZN9TupPacket6encodeERSt6vectorIcSaIcEE",
       }) {
    std::string error;
    EXPECT_EQ(Library()->Symbol(internal, error), nullptr) << internal;
  }
}

TEST_F(PluginLoadTest, StartServeAndReleaseThroughTheLoadedLibrary) {
  Factory factory = LoadFactory();
  ASSERT_NE(factory, nullptr);
  Zelk::IPlugin* plugin = factory();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->HandlePluginQuery(7), 0u);
  EXPECT_EQ(plugin->GetPluginCode(), 32768u);
  ASSERT_TRUE(plugin->InitPlugin(&env_.host));

  auto* handler = dynamic_cast<Zelk::IMessageHandler*>(plugin);
  ASSERT_NE(handler, nullptr) << "the manager's interfaces must cast across the library boundary";
  std::vector<fakehost::FakeNotifyMgr::Subscription> registrations = env_.notify_mgr.Registrations();
  ASSERT_EQ(registrations.size(), kSubscribed.size());
  for (size_t i = 0; i < kSubscribed.size(); ++i) {
    EXPECT_EQ(registrations[i].id, kSubscribed[i]);
    EXPECT_EQ(registrations[i].handler, handler);
  }
  std::vector<fakehost::LogLine> inited = env_.logger.LinesWithText("Inited");
  ASSERT_EQ(inited.size(), 1u);
  EXPECT_EQ(inited[0].level, Zelk::LogLevelInfo);
  EXPECT_NE(inited[0].function.find("InitPlugin"), std::string::npos) << inited[0].function;

  // One request end to end: the host's components were found from inside the library.
  CallbackRecorder recorder;
  ASSERT_TRUE(env_.notify_mgr.Deliver(37, "", recorder.Callback()));
  ASSERT_TRUE(env_.signal.WaitForRequests(1, kWait));
  // isLiving keeps its default, so the expected text is not live but still valid. The uid 55 shows
  // that presenter_uid comes from the reply and not from the 1000 set in the login proxy.
  ZELK::GetLivingInfoRsp not_live;
  not_live.detail.presenterUid = 55;
  ASSERT_TRUE(env_.signal.Answer(0, fakehost::FakeSignal::Reply::Bytes(ReplyPacket(not_live))));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(recorder.Single(),
            R"({"is_living":false,"live_id":0,"presenter_uid":55,"start_time":0,"stream_url":"","valid":true})");
  // The callback can arrive before the worker has finished its task; waiting here keeps Release
  // from meeting running work.
  ASSERT_TRUE(WaitForPoolIdle());

  plugin->Release();
  std::vector<fakehost::FakeNotifyMgr::Subscription> unregistrations = env_.notify_mgr.Unregistrations();
  ASSERT_EQ(unregistrations.size(), kSubscribed.size());
  for (size_t i = 0; i < kSubscribed.size(); ++i) {
    EXPECT_EQ(unregistrations[i].id, kSubscribed[i]);
    EXPECT_EQ(unregistrations[i].handler, handler);
  }
  std::vector<fakehost::LogLine> released = env_.logger.LinesWithText("Released");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].level, Zelk::LogLevelInfo);
  EXPECT_NE(released[0].function.find("Release"), std::string::npos) << released[0].function;
  EXPECT_EQ(env_.notify_mgr.HandlerFor(37), nullptr);
}

// A refused plug-in still has to be released, and that Release may neither unsubscribe nor log,
// since no start went before it.
TEST_F(PluginLoadTest, NullHostIsRefusedWithoutATrace) {
  Factory factory = LoadFactory();
  ASSERT_NE(factory, nullptr);
  Zelk::IPlugin* plugin = factory();
  ASSERT_NE(plugin, nullptr);
  EXPECT_FALSE(plugin->InitPlugin(nullptr));
  plugin->Release();
  EXPECT_TRUE(env_.notify_mgr.Registrations().empty());
  EXPECT_TRUE(env_.notify_mgr.Unregistrations().empty());
  EXPECT_TRUE(env_.logger.Lines().empty());
  EXPECT_TRUE(env_.host.Lookups().empty());
  EXPECT_TRUE(env_.journal.Events().empty());
}

}  // namespace
}  // namespace coretest
