// WMI jobs: each is built by a caller, run once by the WMI worker
// (Wmithreadutil) and waited for by the caller. A job's result is 0 or the
// first negative HRESULT met by one of its steps; positive step results count
// as success.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/Varnobjectutil.h"
#include "wmi/Wmisessionutil.h"

namespace d2 {

// The string texts a job refers to are not owned: the caller keeps them
// alive until the job is done.
class clWmiBasicJob : public clVarnItem {
 public:
  explicit clWmiBasicJob(const std::u16string* namespacePath) : namespacePath(namespacePath) {}
  bool IsClass(const char* name) const override;

  virtual void Execute(clWmiPlatform& platform);
  void MarkDone();
  // Waits in steps of 1000 ms; the worker finishes or fails every job it
  // accepted, so this always returns.
  void WaitDone();
  bool Done() const { return done.load(); }
  // Marks a job that will never run as done with the given result.
  void Fail(int32_t code);

  std::atomic<bool> done{false};
  const std::u16string* namespacePath;
  int32_t result = 0;

 protected:
  // Locator, ConnectServer and proxy blanket; a failure leaves no services.
  WmiResult Connect(clWmiPlatform& platform, std::unique_ptr<clWmiServices>& services);

 private:
  std::mutex doneLock_;
  std::condition_variable doneEvent_;
};

class clWmiJobExecQuery : public clWmiBasicJob {
 public:
  clWmiJobExecQuery(const std::u16string* namespacePath, const std::u16string* className)
      : clWmiBasicJob(namespacePath), className(className) {}
  bool IsClass(const char* name) const override;
  void Execute(clWmiPlatform& platform) override;
  virtual void ReleaseAll();
  virtual WmiResult BeforeQuery() { return kWmiOk; }
  virtual WmiResult AfterQuery() { return kWmiOk; }

  std::unique_ptr<clWmiServices> services;
  std::unique_ptr<clWmiEnumerator> enumerator;
  const std::u16string* className;
  std::u16string queryText;
};

// Reads one property of the first object a query returns; only a string
// property gives a value.
class clWmiJobQueryPropertyString : public clWmiJobExecQuery {
 public:
  // whereClause may be none.
  clWmiJobQueryPropertyString(const std::u16string* namespacePath, const std::u16string* className,
                              const std::u16string* propertyName, const std::u16string* whereClause)
      : clWmiJobExecQuery(namespacePath, className), propertyName(propertyName), whereClause(whereClause) {}
  bool IsClass(const char* name) const override;
  WmiResult BeforeQuery() override;
  WmiResult AfterQuery() override;

  const std::u16string* propertyName;
  const std::u16string* whereClause;
  std::u16string value;
};

class clWmiJobExecMethod : public clWmiBasicJob {
 public:
  clWmiJobExecMethod(const std::u16string* namespacePath, const std::u16string* className,
                     const std::u16string* methodName)
      : clWmiBasicJob(namespacePath), methodName(methodName), className(className) {}
  bool IsClass(const char* name) const override;
  void Execute(clWmiPlatform& platform) override;
  virtual void ReleaseAll();
  virtual WmiResult FillInParams() { return 1; }
  virtual WmiResult ReadOutParams() { return 1; }

  const std::u16string* methodName;
  const std::u16string* className;
  std::unique_ptr<clWmiServices> services;
  std::unique_ptr<clWmiObject> classObject;
  std::unique_ptr<clWmiObject> inSignature;
  std::unique_ptr<clWmiObject> inParams;
  std::unique_ptr<clWmiObject> outParams;
};

// Win32_ShadowCopy.Create in ROOT\CIMV2.
class clWmiJobShadowCopyCreate : public clWmiJobExecMethod {
 public:
  // An empty context is left out of the call.
  clWmiJobShadowCopyCreate(const std::u16string* volume, const std::u16string* context);
  bool IsClass(const char* name) const override;
  WmiResult FillInParams() override;
  WmiResult ReadOutParams() override;

  const std::u16string* volume;
  const std::u16string* context;
  uint32_t returnValue = 0;
  std::u16string shadowId;
};

// A WQL string literal: the value in double quotes, every backslash and
// double quote in it escaped with a backslash.
std::u16string WqlStringLiteral(const std::u16string& value);
// property="value", for restricting a query to one property value.
std::u16string WqlEqualsClause(const std::u16string& property, const std::u16string& value);

}  // namespace d2
