// A scripted WMI for the job and worker tests: objects are property maps,
// every call is recorded, any step can be made to fail, and the number of
// live objects shows whether a job let go of everything it obtained.
#pragma once
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text/Utf8util.h"
#include "wmi/Wmisessionutil.h"

namespace d2test {

// Plays a WMI connection from a script held in FakeWmi. Connect hands out services, which hand out
// enumerators and objects, and all of them keep a reference to the one FakeWmi, so it must outlive
// them. Their calls go through Step, which logs the call and returns the scripted result; a
// negative result stops the call before it produces anything. A gate can hold Connect so that a
// test can look at a job while it is running.
constexpr d2::WmiResult kWbemNotFound = static_cast<d2::WmiResult>(0x80041002u);

using FakeProperties = std::map<std::u16string, d2::WmiValue>;

inline d2::WmiValue StringValue(const std::u16string& text) {
  d2::WmiValue v;
  v.cimType = d2::kCimString;
  v.isNull = false;
  v.text = text;
  return v;
}

// The type can be replaced to tag the same number as another CIM type.
inline d2::WmiValue Uint32Value(uint32_t number, uint32_t cimType = d2::kCimUint32) {
  d2::WmiValue v;
  v.cimType = cimType;
  v.isNull = false;
  v.number = number;
  return v;
}

class FakeWmi : public d2::clWmiPlatform {
 public:
  // Script.
  std::map<std::string, d2::WmiResult> failAt;     // step name -> HRESULT it answers
  // Looked up after failAt, so a step named in both answers its failAt value.
  std::map<std::string, d2::WmiResult> successAt;  // step name -> non-negative answer
  std::vector<FakeProperties> queryResults;        // what every query returns
  bool hasOutParams = true;
  FakeProperties outParams;
  // When false, GetMethod succeeds but leaves the signature pointer as it was, as for a method
  // without inputs.
  bool methodHasInputs = true;
  d2::WmiResult beginResult = 0;

  // Observations.
  std::vector<std::string> calls;
  // Raised by the constructors and lowered by the destructors of services, enumerators and
  // objects; it is back at 0 once a job has released them all.
  std::atomic<int> liveObjects{0};
  std::atomic<int> endThreadCalls{0};
  std::atomic<int> concurrent{0};
  std::atomic<int> maxConcurrent{0};
  std::thread::id beginThreadId;
  // Filled together with calls, so entry i is the thread that made call i.
  std::vector<std::thread::id> callThreads;

  // Connect waits while the gate is closed.
  void CloseGate() {
    std::lock_guard<std::mutex> hold(lock_);
    gateOpen_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      gateOpen_ = true;
    }
    // Notified after the lock is released, so a woken thread does not block on it at once.
    gate_.notify_all();
  }
  bool WaitConnectStarted() {
    std::unique_lock<std::mutex> hold(lock_);
    // Gives up after 10 seconds and returns false. connectStarted_ is not reset, so after the
    // first Connect this returns true immediately.
    return gate_.wait_for(hold, std::chrono::seconds(10), [this] { return connectStarted_; });
  }

  // Records the call and answers the scripted result of its step.
  d2::WmiResult Step(const std::string& step, const std::string& detail) {
    {
      // The lock covers the two logs only. The script maps are read without it, so fill them
      // before other threads start making calls.
      std::lock_guard<std::mutex> hold(lock_);
      calls.push_back(detail.empty() ? step : step + " " + detail);
      callThreads.push_back(std::this_thread::get_id());
    }
    auto failed = failAt.find(step);
    if (failed != failAt.end()) return failed->second;
    auto succeeded = successAt.find(step);
    return succeeded != successAt.end() ? succeeded->second : 0;
  }

  std::vector<std::string> Calls() {
    // Returns a copy made under the lock, so a test can read it while a worker is still logging.
    std::lock_guard<std::mutex> hold(lock_);
    return calls;
  }

  d2::WmiResult BeginThread() override {
    beginThreadId = std::this_thread::get_id();
    return beginResult;
  }
  void EndThread() override { endThreadCalls++; }
  d2::WmiResult Connect(const std::u16string& namespacePath, std::unique_ptr<d2::clWmiServices>& services) override;

 private:
  std::mutex lock_;
  std::condition_variable gate_;
  bool gateOpen_ = true;
  bool connectStarted_ = false;

  friend class FakeServices;
  // One condition variable serves both directions: the notify wakes WaitConnectStarted, and the
  // wait then sleeps until OpenGate. Waiting releases lock_, so other threads can still log calls
  // and open the gate.
  void Gate() {
    std::unique_lock<std::mutex> hold(lock_);
    connectStarted_ = true;
    gate_.notify_all();
    gate_.wait(hold, [this] { return gateOpen_; });
  }
};

class FakeObject : public d2::clWmiObject {
 public:
  FakeObject(FakeWmi& wmi, FakeProperties properties, std::string name)
      : wmi_(wmi), properties_(std::move(properties)), name_(std::move(name)) {
    wmi_.liveObjects++;
  }
  ~FakeObject() override { wmi_.liveObjects--; }
  const FakeProperties& properties() const { return properties_; }

  d2::WmiResult Get(const std::u16string& name, d2::WmiValue& value) override {
    d2::WmiResult r = wmi_.Step("Get", d2::Utf16ToUtf8(name));
    if (r < 0) return r;
    auto found = properties_.find(name);
    // A missing property is reported as not found even when the step itself is scripted to
    // succeed, and value is left unchanged.
    if (found == properties_.end()) return kWbemNotFound;
    value = found->second;
    return r;
  }
  d2::WmiResult PutString(const std::u16string& name, const std::u16string& text) override {
    d2::WmiResult r = wmi_.Step("Put", d2::Utf16ToUtf8(name) + "=" + d2::Utf16ToUtf8(text));
    if (r < 0) return r;
    properties_[name] = StringValue(text);
    return r;
  }
  d2::WmiResult GetMethod(const std::u16string& name, std::unique_ptr<d2::clWmiObject>& inSignature) override {
    d2::WmiResult r = wmi_.Step("GetMethod", d2::Utf16ToUtf8(name));
    if (r < 0) return r;
    if (wmi_.methodHasInputs) inSignature = std::make_unique<FakeObject>(wmi_, FakeProperties{}, "signature");
    return r;
  }
  d2::WmiResult SpawnInstance(std::unique_ptr<d2::clWmiObject>& instance) override {
    d2::WmiResult r = wmi_.Step("SpawnInstance", name_);
    if (r < 0) return r;
    // The instance gets its own copy of the properties, so a later PutString on it does not alter
    // the object it came from.
    instance = std::make_unique<FakeObject>(wmi_, properties_, "instance");
    return r;
  }

 private:
  FakeWmi& wmi_;
  FakeProperties properties_;
  std::string name_;
};

class FakeEnumerator : public d2::clWmiEnumerator {
 public:
  FakeEnumerator(FakeWmi& wmi, std::vector<FakeProperties> results) : wmi_(wmi), results_(std::move(results)) {
    wmi_.liveObjects++;
  }
  ~FakeEnumerator() override { wmi_.liveObjects--; }
  d2::WmiResult Next(uint32_t timeoutMs, std::unique_ptr<d2::clWmiObject>& object) override {
    d2::WmiResult r = wmi_.Step("Next", std::to_string(timeoutMs));
    if (r < 0) return r;
    // The end of the results is reported as kWmiFalse with object left unset. The timeout is only
    // logged, never waited for.
    if (next_ >= results_.size()) return d2::kWmiFalse;
    object = std::make_unique<FakeObject>(wmi_, results_[next_++], "result");
    return r;
  }

 private:
  FakeWmi& wmi_;
  std::vector<FakeProperties> results_;
  size_t next_ = 0;
};

class FakeServices : public d2::clWmiServices {
 public:
  explicit FakeServices(FakeWmi& wmi) : wmi_(wmi) { wmi_.liveObjects++; }
  ~FakeServices() override { wmi_.liveObjects--; }

  d2::WmiResult ExecQuery(const std::u16string& wql, std::unique_ptr<d2::clWmiEnumerator>& enumerator) override {
    d2::WmiResult r = wmi_.Step("ExecQuery", d2::Utf16ToUtf8(wql));
    if (r < 0) return r;
    enumerator = std::make_unique<FakeEnumerator>(wmi_, wmi_.queryResults);
    return r;
  }
  d2::WmiResult GetObject(const std::u16string& path, std::unique_ptr<d2::clWmiObject>& object) override {
    d2::WmiResult r = wmi_.Step("GetObject", d2::Utf16ToUtf8(path));
    if (r < 0) return r;
    object = std::make_unique<FakeObject>(wmi_, FakeProperties{}, "class");
    return r;
  }
  d2::WmiResult ExecMethod(const std::u16string& path, const std::u16string& method, d2::clWmiObject* inParams,
                           std::unique_ptr<d2::clWmiObject>& outParams) override {
    std::string detail = d2::Utf16ToUtf8(path) + "." + d2::Utf16ToUtf8(method);
    if (inParams != nullptr) {
      // The cast requires that inParams came from this fake. The map is sorted by name, so the
      // logged text does not depend on the order of the Puts; only the text member is shown, not
      // numbers.
      for (const auto& [name, value] : static_cast<FakeObject*>(inParams)->properties())
        detail += " " + d2::Utf16ToUtf8(name) + "=" + d2::Utf16ToUtf8(value.text);
    } else {
      detail += " (no inputs)";
    }
    d2::WmiResult r = wmi_.Step("ExecMethod", detail);
    if (r < 0) return r;
    if (wmi_.hasOutParams) outParams = std::make_unique<FakeObject>(wmi_, wmi_.outParams, "out");
    return r;
  }

 private:
  FakeWmi& wmi_;
};

// Defined down here because it creates a FakeServices, which must be a complete type by then.
inline d2::WmiResult FakeWmi::Connect(const std::u16string& namespacePath,
                                      std::unique_ptr<d2::clWmiServices>& services) {
  // Counted before the gate, so connections held there count as concurrent.
  int now = ++concurrent;
  int seen = maxConcurrent.load();
  // Raises the maximum without a lock. A failed exchange reloads seen: with now at 2, if another
  // thread has just stored 3, seen becomes 3 and the loop ends without lowering it.
  while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
  }
  // Comes before Step, so a held connection is not in calls until the gate opens.
  Gate();
  d2::WmiResult r = Step("Connect", d2::Utf16ToUtf8(namespacePath));
  if (r >= 0) services = std::make_unique<FakeServices>(*this);
  --concurrent;
  return r;
}

}  // namespace d2test
