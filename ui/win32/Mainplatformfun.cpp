// The main window's system side on Windows: process set-up, the catalogs
// in the resources, the snapshot service, the disks model with the main
// window as the target of device notices, and a clone run armed for its
// first start in safe mode when the source is the running system's disk.
#include <windows.h>

#include <memory>
#include <string>

#include "devices/Versionfun.h"
#include "devices/Winhelperfun.h"
#include "engine/Clonejobutil.h"
#include "report/Devicereportutil.h"
#include "text/Osnameutil.h"
#include "ui/Maincomponentutil.h"
#include "ui/Winlanguagefun.h"
#include "ui/window/Winplatform.h"
#include "windows/Duplikatorserviceutil.h"
#include "windows/Logfileutil.h"
#include "windows/Safebootutil.h"
#include "windows/Snapshotrunutil.h"
#include "windows/win32/Windiskmodelutil.h"

namespace d2 {

namespace {

// The listed disk of a path; the clone group names disks by path.
clFunDisk* ListedDisk(const std::string& path) {
  for (const auto& disk : DiskModel().Disks().Disks())
    if (disk->path == path) return disk.get();
  return nullptr;
}

clCustomDiskObject* OpenSource(const std::string& path, ErrorCode* error) {
  if (clFunDisk* disk = ListedDisk(path)) return OpenFunDisk(*disk, false, error);
  if (error != nullptr) *error = kErrorNoDevice;
  return nullptr;
}

clCustomDiskObject* OpenTarget(const std::string& path, ErrorCode* error) {
  if (clFunDisk* disk = ListedDisk(path)) return OpenFunDisk(*disk, true, error);
  if (error != nullptr) *error = kErrorNoDevice;
  return nullptr;
}

class clWindowsMainPlatform final : public clMainPlatform {
 public:
  explicit clWindowsMainPlatform(ExtraDisks extraDisks) : extraDisks_(std::move(extraDisks)) {}

  void PrepareProcess() override {
    WindowsVersion();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Privileges the token lacks are skipped; a token that cannot be opened
    // shows later as refused raw access.
    EnableAllPrivileges();
    host_ = CreateSystemDeployHost();
    if (host_) {
      service_ = std::make_unique<clDuplikatorService>(*host_);
      folderReady_ = service_->PrepareFolder() == kOk;
    }
    // Only listed disks are opened, and only through their listing.
    SetDiskOpeners(OpenSource, OpenTarget);
  }

  CatalogResourceFinder CatalogFinder() override { return FindCatalogResource; }

  std::string SettingsPath() override { return service_ ? service_->SetupFilePath() : std::string(); }

  uint16_t DisplayLanguage() override { return UserDisplayLanguage(); }

  bool PrepareCloneMachinery() override {
    if (!service_ || !folderReady_) return false;
    if (service_->DeployService() != kOk) return false;
    const bool snapshots = IsVistaOrLater(WindowsVersionCode()) && !service_->InWindowsPE();
    companion_ = std::make_unique<clSnapshotRunCompanion>(*service_, snapshots);
    SetRunCompanion(companion_.get());
    return true;
  }

  bool InitialiseDisks(TForm& form, clDiskModelObserver& observer) override {
    observer_ = &observer;
    DiskModel().SetObserver(&observer);
    SetFormMessageObserver([](TForm&, uint32_t message, uintptr_t wParam, intptr_t lParam) {
      DiskModelMessage(message, wParam, lParam);
    });
    void* window = FormWindowHandle(form);
    return window != nullptr && InitialiseDiskModel(window);
  }

  void PollDisks() override {
    DiskModel().DispatchDeviceChanges();
    if (extraDisks_) {
      const ExtraDisks extra = std::move(extraDisks_);
      extraDisks_ = nullptr;
      for (auto& disk : extra()) {
        clFunDisk& listed = DiskModel().Disks().Add(std::move(disk));
        if (observer_ != nullptr) observer_->DiskArrived(listed);
      }
    }
  }

  clFunDiskList* Disks() override { return &DiskModel().Disks(); }

  OsFacts Os() override {
    const WindowsVersionNumbers& numbers = WindowsVersion();
    OsFacts facts;
    facts.versionCode = WindowsVersionCode();
    facts.architecture = WindowsArchitectureCode();
    facts.name = OsName(facts.versionCode, facts.architecture, numbers.build,
                        numbers.productType != kProductWorkstation);
    facts.windowsPE = IsWindowsPE();
    return facts;
  }

  CloneResult RunClone(void (*pump)()) override {
    Arm();
    // A run with errors leaves the device report in its result folder.
    SetDeviceReportWriter(WriteSystemDeviceReport);
    const CloneResult result = StartClone(pump);
    Disarm();
    return result;
  }

  std::string ResultFolder() override { return resultFolder(); }

  void ShutDown() override {
    SetRunCompanion(nullptr);
    companion_.reset();
    SetFormMessageObserver(nullptr);
    ShutDownDiskModel();
    DiskModel().SetObserver(nullptr);
    // A program file left behind is replaced at the next start.
    if (service_) service_->RemoveService();
  }

 private:
  // A clone of the running system's disk starts once in minimal safe mode,
  // where Restarter undoes the arming; when arming fails the clone starts
  // normally.
  void Arm() {
    clFunDisk* source = ListedDisk(CloneGroup().SourcePath());
    if (source == nullptr || !DiskModel().IsSystemDisk(*source) || !service_ || !host_) return;
    registry_ = CreateSystemWinlogonRegistry();
    tools_ = CreateSystemToolRunner();
    if (!registry_ || !tools_) return;
    safeBoot_ = std::make_unique<clSafeBoot>(*host_, *registry_, *tools_, service_->ApplicationFolder());
    const SafeBootSource facts{true, CloneGroup().SourceDisk() != nullptr, WindowsVersionCode()};
    safeBoot_->ArmSafeBoot(facts);
  }

  void Disarm() {
    if (!safeBoot_) return;
    // What cannot be undone here Restarter undoes at the next start.
    safeBoot_->DisarmSafeBoot();
    safeBoot_.reset();
  }

  ExtraDisks extraDisks_;
  clDiskModelObserver* observer_ = nullptr;
  std::unique_ptr<clDeployHost> host_;
  std::unique_ptr<clDuplikatorService> service_;
  bool folderReady_ = false;
  std::unique_ptr<clSnapshotRunCompanion> companion_;
  std::unique_ptr<clWinlogonRegistry> registry_;
  std::unique_ptr<clToolRunner> tools_;
  std::unique_ptr<clSafeBoot> safeBoot_;
};

}  // namespace

std::unique_ptr<clMainPlatform> CreateSystemMainPlatform(ExtraDisks extraDisks) {
  return std::make_unique<clWindowsMainPlatform>(std::move(extraDisks));
}

}  // namespace d2
