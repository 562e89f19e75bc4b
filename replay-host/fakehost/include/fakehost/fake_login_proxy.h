// A login proxy with a fixed presenter and an optional identity record, which checks
// that every record it hands out comes back through ReleaseUserId exactly once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakehost/event_journal.h"
#include "host/plugin_host.h"

namespace fakehost {

class FakeLoginProxy : public Zelk::ILoginProxy {
 public:
  explicit FakeLoginProxy(EventJournal* journal = nullptr) : journal_(journal) {}
  ~FakeLoginProxy() override;

  void SetPresenterUid(uint64_t uid) { presenter_uid_.store(uid); }
  // On: every GetPresenterUid records "GetPresenterUid" in the journal; off by default.
  void RecordPresenterLookups(bool record) { record_presenter_lookups_.store(record); }
  uint64_t GetPresenterUid() override {
    if (record_presenter_lookups_.load()) RecordEvent(journal_, "GetPresenterUid");
    return presenter_uid_.load();
  }

  // The record CreateUserId copies out; none (the default) makes CreateUserId return null.
  void SetIdentity(std::optional<Zelk::UserIdentity> identity);

  // A fresh copy of the identity, owned by this proxy until it is released; or null.
  Zelk::UserIdentity* CreateUserId() override;
  // Frees the record. A record this proxy did not hand out, or one already released,
  // is not touched and is counted as a fault.
  void ReleaseUserId(Zelk::UserIdentity* record) override;

  size_t CreatedCount() const;   // non-null records handed out
  size_t ReleasedCount() const;  // records correctly handed back
  size_t Outstanding() const;    // handed out, not yet released
  // One text per faulty ReleaseUserId: "ReleaseUserId of an unknown record" (which
  // includes a second release of the same record) or "ReleaseUserId of null".
  std::vector<std::string> Faults() const;
  // Every record handed out came back exactly once, and nothing else came back.
  bool AllReleasedOnce() const;

 private:
  EventJournal* journal_;
  std::atomic<uint64_t> presenter_uid_{0};
  std::atomic<bool> record_presenter_lookups_{false};
  mutable std::mutex mutex_;
  std::optional<Zelk::UserIdentity> identity_;
  std::vector<std::unique_ptr<Zelk::UserIdentity>> outstanding_;
  size_t created_ = 0;
  size_t released_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace fakehost
