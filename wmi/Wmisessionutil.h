// The few WMI operations the jobs need, as an interface of our own. The job
// logic runs over it; wmi/win32/ answers it with COM, wmi/posix/ answers
// "not available", and the unit tests answer it with fakes.
// Every call happens on the WMI worker thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace d2 {

// HRESULT values: negative is a failure, positive a success with a remark.
using WmiResult = int32_t;
constexpr WmiResult kWmiOk = 0;
constexpr WmiResult kWmiFalse = 1;  // S_FALSE: nothing (more) to give
// REGDB_E_CLASSNOTREG: what a system without WMI answers.
constexpr WmiResult kWmiNotAvailable = static_cast<WmiResult>(0x80040154u);
// WBEM_E_INVALID_PARAMETER.
constexpr WmiResult kWmiInvalidParameter = static_cast<WmiResult>(0x80041008u);

constexpr uint32_t kCimString = 8;
constexpr uint32_t kCimUint32 = 19;

// A property as WMI gives it: its CIM type and, when it holds a value, the
// text of a string or the bits of a 32-bit integer.
struct WmiValue {
  uint32_t cimType = 0;
  bool isNull = true;
  std::u16string text;
  uint32_t number = 0;
};

// A class definition, an instance or a parameter object.
class clWmiObject {
 public:
  virtual ~clWmiObject() = default;
  virtual WmiResult Get(const std::u16string& name, WmiValue& value) = 0;
  virtual WmiResult PutString(const std::u16string& name, const std::u16string& text) = 0;
  // The input definition of a method; none for a method without inputs.
  virtual WmiResult GetMethod(const std::u16string& name, std::unique_ptr<clWmiObject>& inSignature) = 0;
  virtual WmiResult SpawnInstance(std::unique_ptr<clWmiObject>& instance) = 0;
};

class clWmiEnumerator {
 public:
  virtual ~clWmiEnumerator() = default;
  // One object, waiting at most timeoutMs; kWmiFalse with none when the
  // results are exhausted (or the wait ran out).
  virtual WmiResult Next(uint32_t timeoutMs, std::unique_ptr<clWmiObject>& object) = 0;
};

// A connection to one namespace.
class clWmiServices {
 public:
  virtual ~clWmiServices() = default;
  // WQL, forward-only, returning immediately.
  virtual WmiResult ExecQuery(const std::u16string& wql, std::unique_ptr<clWmiEnumerator>& enumerator) = 0;
  virtual WmiResult GetObject(const std::u16string& path, std::unique_ptr<clWmiObject>& object) = 0;
  // Synchronous; inParams may be none.
  virtual WmiResult ExecMethod(const std::u16string& path, const std::u16string& method, clWmiObject* inParams,
                               std::unique_ptr<clWmiObject>& outParams) = 0;
};

// What the worker thread needs from the platform.
class clWmiPlatform {
 public:
  virtual ~clWmiPlatform() = default;
  // Prepares the calling thread (COM on Windows). On failure the thread is
  // left as it was and EndThread must not be called.
  virtual WmiResult BeginThread() = 0;
  virtual void EndThread() = 0;
  virtual WmiResult Connect(const std::u16string& namespacePath, std::unique_ptr<clWmiServices>& services) = 0;
};

// This system's WMI: COM on Windows; elsewhere every connection fails with
// kWmiNotAvailable.
clWmiPlatform& SystemWmiPlatform();

}  // namespace d2
