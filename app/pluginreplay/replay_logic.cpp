#include "replay_logic.h"

#include <QMetaType>

#include <mutex>
#include <utility>

#include "replay_task.h"

namespace {

std::mutex g_instance_mutex;
std::shared_ptr<ReplayLogic> g_instance;

}  // namespace

ReplayLogic::ReplayLogic() : QObject(nullptr) {
  qRegisterMetaType<uint64_t>("uint64_t");
  qRegisterMetaType<uint32_t>("uint32_t");
}

ReplayLogic::~ReplayLogic() = default;

ReplayLogic* ReplayLogic::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = std::shared_ptr<ReplayLogic>(new ReplayLogic());
  return g_instance.get();
}

std::shared_ptr<ReplayLogic> ReplayLogic::CurrentInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_instance;
}

void ReplayLogic::DestroyInstance(ReplayLogic* instance) {
  if (instance == nullptr) return;
  // Close first: from here on no task or late reply reaches the host.
  instance->gate_.Close();
  std::shared_ptr<ReplayLogic> last;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance.get() == instance) last = std::move(g_instance);
  }
  // `last` may be the final owner; the instance is then deleted here, outside the lock.
}

void ReplayLogic::Init(Zelk::IPluginHost* host) {
  if (host == nullptr) return;
  host_ = host;
  notify_mgr_ = dynamic_cast<Zelk::INotifyMgr*>(host->GetComponent("iid_notifymgr"));
  logger_ = dynamic_cast<Zelk::IZelkLogger*>(host->GetComponent("iid_zelklog"));
  live_core_ = dynamic_cast<Zelk::ILiveCore*>(host->GetComponent("iid_livecore"));
}

namespace {

const replay::SingleResultTexts kLivingInfoTexts{L"living_info invalid", L"notify living_info"};
const replay::SingleResultTexts kPlaybackTexts{L"real_time_playback_info invalid",
                                               L"notify real_time_playback_info"};
const replay::SingleResultTexts kThermodynamicTexts{L"barrage_thermodynamic_info invalid",
                                                    L"notify barrage_thermodynamic_info"};
const replay::SingleResultTexts kHighlightTexts{L"highlight_replay_info invalid",
                                                L"notify highlight_replay_info"};

}  // namespace

void ReplayLogic::RequestLivingInfo(Zelk::ReplyCallback callback) {
  replay::SubmitTask([self = shared_from_this(), callback = std::move(callback)] {
    replay::RunSingleResultTask<LocalJsonStruct::LivingInfo>(
        *self, callback, kLivingInfoTexts,
        [&](auto promise) { return self->DoRequestLivingInfo(std::move(promise)); });
  });
}

void ReplayLogic::RequestNewestRealTimePlaybackInfo(uint64_t start_time, uint64_t end_time,
                                                    Zelk::ReplyCallback callback) {
  replay::SubmitTask([self = shared_from_this(), start_time, end_time, callback = std::move(callback)] {
    replay::RunSingleResultTask<LocalJsonStruct::RealTimePlaybackInfo>(
        *self, callback, kPlaybackTexts, [&](auto promise) {
          return self->DoRequestNewestRealTimePlaybackInfo(std::move(promise), start_time, end_time);
        });
  });
}

void ReplayLogic::RequestLiveBarrageThermodynamic(uint64_t start_time, uint64_t end_time,
                                                  uint32_t interval, Zelk::ReplyCallback callback) {
  replay::SubmitTask(
      [self = shared_from_this(), start_time, end_time, interval, callback = std::move(callback)] {
        replay::RunSingleResultTask<LocalJsonStruct::BarrageThermodynamicInfo>(
            *self, callback, kThermodynamicTexts, [&](auto promise) {
              return self->DoRequestLiveBarrageThermodynamic(std::move(promise), start_time,
                                                             end_time, interval);
            });
      });
}

void ReplayLogic::RequestHighlightReplay(uint64_t start_time, uint64_t end_time,
                                         Zelk::ReplyCallback callback) {
  replay::SubmitTask([self = shared_from_this(), start_time, end_time, callback = std::move(callback)] {
    replay::RunSingleResultTask<LocalJsonStruct::HighlightReplayInfo>(
        *self, callback, kHighlightTexts,
        [&](auto promise) {
          return self->DoRequestHighlightReplay(std::move(promise), start_time, end_time);
        },
        // The pushed barrage-soaring moments join the service's highlights on every
        // path, before validity is judged: they can make a record valid or invalid.
        [&](LocalJsonStruct::HighlightReplayInfo& record) {
          self->FillBarrageSoaringHighlight(record);
        });
  });
}

void ReplayLogic::RequestAllReplayInfoInStreaming(const std::string& material_id,
                                                  uint64_t req_end_time, uint32_t type,
                                                  uint64_t seek_time_stamp) {
  replay::SubmitTask([self = shared_from_this(), material_id, req_end_time, type, seek_time_stamp] {
    self->RunAllReplayInfoTask(material_id, req_end_time, type, seek_time_stamp);
  });
}

void ReplayLogic::RequestUpdateReplayInfoInStreaming(const std::string& material_id,
                                                     uint64_t req_start_time,
                                                     uint64_t req_end_time) {
  replay::SubmitTask([self = shared_from_this(), material_id, req_start_time, req_end_time] {
    self->RunUpdateReplayInfoTask(material_id, req_start_time, req_end_time);
  });
}

void ReplayLogic::Notify(int32_t id, const std::string& text) {
  notify_mgr_->Notify(id, text.data(), static_cast<uint32_t>(text.size()), Zelk::ReplyCallback());
}
