#include "windows/Snapshotrunutil.h"

#include "windows/Logfileutil.h"
#include "windows/Servicepipeclientutil.h"

namespace d2 {

void clSnapshotRunCompanion::BeforeRun() {
  connected_ = false;
  launched_ = allowed_ && service_.LaunchService() == kOk;
}

bool clSnapshotRunCompanion::Connect() {
  if (!allowed_) return false;
  // A program that was not started cannot answer: every request would wait
  // for its time limit, so the run reads its partitions live at once.
  connected_ = launched_ && startClient() == kOk;
  if (!connected_) LogWarning8("Duplikator Service Start failed.");
  return connected_;
}

void clSnapshotRunCompanion::Disconnect() {
  if (connected_) stopClient();
  connected_ = false;
}

void clSnapshotRunCompanion::AfterRun() {
  if (allowed_) service_.EndService();
  launched_ = false;
}

}  // namespace d2
