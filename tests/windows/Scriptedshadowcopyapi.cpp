// The api of the service program the tests start: WMI's answers scripted
// by the volume or device object asked for, so every reply byte is known.
// The vssadmin folder comes from D2_TEST_VSSADMIN_FOLDER.
//
// Volumes:          "C:\" -> shadow 1; "E:\" -> no ID; "F:\" -> HRESULT
//                   0x80041003; "G:\" -> an ID without device object;
//                   any other -> a device object "...\EchoN", N = the
//                   volume's length in characters.
// Device objects:   "...ShadowCopy1" -> shadow 1's ID; "...ShadowCopy66"
//                   -> an ID that is no GUID; "...ShadowCopy67" -> HRESULT
//                   0x8004100E; any other -> no ID.
#include <cstdlib>
#include <string>

#include "service/Serviceapiutil.h"
#include "text/Utf8util.h"

namespace d2 {

namespace {

const std::u16string kShadow1 = u"{11111111-2222-3333-4444-555555555555}";
const std::u16string kOrphan = u"{66666666-7777-8888-9999-aaaaaaaaaaaa}";
const std::u16string kEchoPrefix = u"{eeeeeeee-0000-0000-0000-";
const std::u16string kDevicePrefix = u"\\\\?\\GLOBALROOT\\Device\\";

class clScriptedShadowCopyApi : public clShadowCopyApi {
 public:
  int32_t CreateShadowCopy(const std::u16string& volume, const std::u16string& context,
                           std::u16string& shadowId) override {
    shadowId.clear();
    if (context != u"ClientAccessible") return int32_t(0x80041008u);  // WBEM_E_INVALID_PARAMETER
    if (volume == u"C:\\") shadowId = kShadow1;
    if (volume == u"F:\\") return int32_t(0x80041003u);
    if (volume == u"G:\\") shadowId = kOrphan;
    if (volume != u"C:\\" && volume != u"E:\\" && volume != u"G:\\") {
      std::u16string digits = Utf8ToUtf16(std::to_string(volume.size()));
      shadowId = kEchoPrefix + std::u16string(12 - digits.size(), u'0') + digits + u"}";
    }
    return 0;
  }
  int32_t ShadowDeviceObject(const std::u16string& shadowId, std::u16string& deviceObject) override {
    deviceObject.clear();
    if (shadowId == kShadow1) deviceObject = kDevicePrefix + u"HarddiskVolumeShadowCopy1";
    if (shadowId.rfind(kEchoPrefix, 0) == 0 && shadowId.size() == 38) {
      const std::string digits = Utf16ToUtf8(shadowId.substr(25, 12));
      deviceObject = kDevicePrefix + u"Echo" + Utf8ToUtf16(std::to_string(std::strtoul(digits.c_str(), nullptr, 10)));
    }
    return 0;
  }
  int32_t ShadowIdOfDeviceObject(const std::u16string& deviceObject, std::u16string& shadowId) override {
    shadowId.clear();
    if (deviceObject == kDevicePrefix + u"HarddiskVolumeShadowCopy1") shadowId = kShadow1;
    if (deviceObject == kDevicePrefix + u"HarddiskVolumeShadowCopy66") shadowId = u"{x\" & calc.exe & \"}";
    if (deviceObject == kDevicePrefix + u"HarddiskVolumeShadowCopy67") return int32_t(0x8004100Eu);
    return 0;
  }
};

clScriptedShadowCopyApi api;

}  // namespace

bool StartServiceApi() { return true; }
void StopServiceApi() {}
clShadowCopyApi& ServiceApi() { return api; }

std::string ServiceVssadminFolder() {
  const char* folder = std::getenv("D2_TEST_VSSADMIN_FOLDER");
  return folder != nullptr ? std::string(folder) : std::string();
}

}  // namespace d2
