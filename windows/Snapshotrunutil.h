// The snapshot service around one clone run: its program started before
// the log and ended after the run, its pipe client in between.
#pragma once
#include "engine/Clonejobutil.h"
#include "windows/Duplikatorserviceutil.h"

namespace d2 {

class clSnapshotRunCompanion : public clRunCompanion {
 public:
  // service: deployed already. snapshotsAllowed: Windows Vista or later,
  // not Windows PE.
  clSnapshotRunCompanion(clDuplikatorService& service, bool snapshotsAllowed)
      : service_(service), allowed_(snapshotsAllowed) {}

  void BeforeRun() override;
  bool Connect() override;
  void Disconnect() override;
  void AfterRun() override;

 private:
  clDuplikatorService& service_;
  bool allowed_;
  bool launched_ = false;
  bool connected_ = false;
};

}  // namespace d2
