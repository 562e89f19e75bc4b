/*
 * Hands out heap copies of one configured identity and checks that the caller gives each back.
 * CreateUserId puts the copy in outstanding_, and ReleaseUserId looks it up there by address, then
 * frees it or notes a fault. One mutex guards the list, the counters and the faults, and the
 * journal event follows after the lock is dropped.
 */
#include "fakehost/fake_login_proxy.h"

#include <algorithm>
#include <utility>

namespace fakehost {

FakeLoginProxy::~FakeLoginProxy() = default;

// Affects later CreateUserId calls only; records already handed out are separate objects. An empty
// optional makes those calls return null.
void FakeLoginProxy::SetIdentity(std::optional<Zelk::UserIdentity> identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  identity_ = std::move(identity);
}

// The proxy keeps ownership: the pointer is good until ReleaseUserId or the proxy's end. A call
// that returns null is journaled but not counted as created.
Zelk::UserIdentity* FakeLoginProxy::CreateUserId() {
  Zelk::UserIdentity* record = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (identity_) {
      outstanding_.push_back(std::make_unique<Zelk::UserIdentity>(*identity_));
      record = outstanding_.back().get();
      ++created_;
    }
  }
  RecordEvent(journal_, "CreateUserId");
  return record;
}

void FakeLoginProxy::ReleaseUserId(Zelk::UserIdentity* record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Released records are freed at once, so memory stays bounded however many requests
    // run; a second release then finds the record unknown, which is reported as such.
    auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                           [&](const std::unique_ptr<Zelk::UserIdentity>& r) { return r.get() == record; });
    if (record == nullptr) {
      faults_.emplace_back("ReleaseUserId of null");
    } else if (it == outstanding_.end()) {
      faults_.emplace_back("ReleaseUserId of an unknown record");
    } else {
      outstanding_.erase(it);
      ++released_;
    }
  }
  RecordEvent(journal_, "ReleaseUserId");
}

size_t FakeLoginProxy::CreatedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

size_t FakeLoginProxy::ReleasedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

size_t FakeLoginProxy::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outstanding_.size();
}

std::vector<std::string> FakeLoginProxy::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

// One create followed by two releases gives false: nothing is outstanding, but the second release
// left a fault. True as well when nothing was ever created.
bool FakeLoginProxy::AllReleasedOnce() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outstanding_.empty() && faults_.empty();
}

}  // namespace fakehost
