/*
 * Runs WMI queries and method calls as jobs that one thread executes while another waits. Execute
 * connects to the namespace, runs its steps until one fails, stores the result, releases the WMI
 * objects and marks the job done. Derived jobs fill in the steps: the query text, the input
 * parameters, the reading of the answer. The waiting side calls WaitDone before it reads the
 * results. The last functions build WQL conditions.
 */
#include "wmi/Wmiclassfun.h"

#include <chrono>
#include <cstring>

namespace d2 {

namespace {

const std::u16string kCimv2 = u"ROOT\\CIMV2";
const std::u16string kShadowCopyClass = u"Win32_ShadowCopy";
const std::u16string kCreateMethod = u"Create";

// Only negative codes are failures; a positive one such as 1 lets the following steps run.
bool Failed(WmiResult step) { return step < 0; }

}  // namespace

// Each class answers to its own name and passes other names, null included, to its base, so a job
// also answers to the names of its base classes.
bool clWmiBasicJob::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWmiBasicJob") == 0) return true;
  return clVarnItem::IsClass(name);
}

// Does not mark the job done. An override must reach MarkDone itself, as those here do, or
// WaitDone does not return.
void clWmiBasicJob::Execute(clWmiPlatform&) {}

void clWmiBasicJob::MarkDone() {
  {
    // The flag is set under the lock, so a waiter cannot miss the wake-up between testing the flag
    // and going to sleep.
    std::lock_guard<std::mutex> hold(doneLock_);
    done.store(true);
  }
  doneEvent_.notify_all();
}

// Has no time limit: the one-second wait only tests the flag again.
void clWmiBasicJob::WaitDone() {
  std::unique_lock<std::mutex> hold(doneLock_);
  while (!done.load()) doneEvent_.wait_for(hold, std::chrono::milliseconds(1000));
}

void clWmiBasicJob::Fail(int32_t code) {
  result = code;
  MarkDone();
}

// After a failure services is null; after success it is set, so callers need not test it.
WmiResult clWmiBasicJob::Connect(clWmiPlatform& platform, std::unique_ptr<clWmiServices>& services) {
  services.reset();
  if (namespacePath == nullptr) return kWmiInvalidParameter;
  WmiResult step = platform.Connect(*namespacePath, services);
  if (Failed(step)) services.reset();
  else if (!services) step = kWmiNotAvailable;  // a platform that claims success without a connection
  return step;
}

bool clWmiJobExecQuery::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWmiJobExecQuery") == 0) return true;
  return clWmiBasicJob::IsClass(name);
}

void clWmiJobExecQuery::Execute(clWmiPlatform& platform) {
  WmiResult step = Connect(platform, services);
  if (!Failed(step)) step = BeforeQuery();
  if (!Failed(step)) step = services->ExecQuery(queryText, enumerator);
  if (!Failed(step)) step = AfterQuery();
  // Positive codes are stored as 0, so result is either 0 or a negative error.
  result = Failed(step) ? step : 0;
  // The WMI objects are released on the executing thread before the waiter wakes. AfterQuery must
  // therefore copy whatever the caller is to see.
  ReleaseAll();
  MarkDone();
}

void clWmiJobExecQuery::ReleaseAll() {
  enumerator.reset();
  services.reset();
}

bool clWmiJobQueryPropertyString::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWmiJobQueryPropertyString") == 0) return true;
  return clWmiJobExecQuery::IsClass(name);
}

// With property Label, class Win32_Volume and no condition the text is "SELECT Label FROM
// Win32_Volume". The condition is inserted as it stands, so its values must already be quoted, as
// WqlEqualsClause does.
WmiResult clWmiJobQueryPropertyString::BeforeQuery() {
  if (propertyName == nullptr || className == nullptr) return kWmiInvalidParameter;
  queryText = u"SELECT ";
  queryText += *propertyName;
  queryText += u" FROM ";
  queryText += *className;
  if (whereClause != nullptr) {
    queryText += u" WHERE ";
    queryText += *whereClause;
  }
  return kWmiOk;
}

// Reads the first row only. The value stays empty without an error when there is no row, or when
// the property is null or not a string; an empty value alone does not tell these cases apart.
WmiResult clWmiJobQueryPropertyString::AfterQuery() {
  value.clear();
  if (!enumerator) return kWmiOk;
  std::unique_ptr<clWmiObject> first;
  WmiResult step = enumerator->Next(10000, first);
  if (Failed(step) || !first) return step;
  WmiValue property;
  step = first->Get(*propertyName, property);
  if (Failed(step)) return step;
  if (property.cimType == kCimString && !property.isNull) value = property.text;
  return kWmiOk;
}

bool clWmiJobExecMethod::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWmiJobExecMethod") == 0) return true;
  return clWmiBasicJob::IsClass(name);
}

// Fetches the class, then the method's input signature, and spawns from it an instance for
// FillInParams to fill. Each step is skipped once one has failed, but the release and MarkDone at
// the end are always reached.
void clWmiJobExecMethod::Execute(clWmiPlatform& platform) {
  WmiResult step = Connect(platform, services);
  if (!Failed(step)) step = className && methodName ? kWmiOk : kWmiInvalidParameter;
  if (!Failed(step)) step = services->GetObject(*className, classObject);
  if (!Failed(step) && !classObject) step = kWmiNotAvailable;
  if (!Failed(step)) step = classObject->GetMethod(*methodName, inSignature);
  // A method without inputs has no signature to fill.
  if (!Failed(step) && inSignature) step = inSignature->SpawnInstance(inParams);
  if (!Failed(step)) step = FillInParams();
  // inParams is null here for a method without inputs.
  if (!Failed(step)) step = services->ExecMethod(*className, *methodName, inParams.get(), outParams);
  if (!Failed(step)) step = ReadOutParams();
  result = Failed(step) ? step : 0;
  ReleaseAll();
  MarkDone();
}

// Releases in the reverse order of creation, the connection last.
void clWmiJobExecMethod::ReleaseAll() {
  outParams.reset();
  inParams.reset();
  inSignature.reset();
  classObject.reset();
  services.reset();
}

// Only the pointers are kept, so both strings must live until the job is done. The base class gets
// constants that last as long as the program.
clWmiJobShadowCopyCreate::clWmiJobShadowCopyCreate(const std::u16string* volume, const std::u16string* context)
    : clWmiJobExecMethod(&kCimv2, &kShadowCopyClass, &kCreateMethod), volume(volume), context(context) {}

bool clWmiJobShadowCopyCreate::IsClass(const char* name) const {
  if (name != nullptr && std::strcmp(name, "clWmiJobShadowCopyCreate") == 0) return true;
  return clWmiJobExecMethod::IsClass(name);
}

// This method cannot do without inputs, so a missing parameter object is an error. A null or empty
// context is left out of the call.
WmiResult clWmiJobShadowCopyCreate::FillInParams() {
  if (!inParams || volume == nullptr) return kWmiInvalidParameter;
  WmiResult step = inParams->PutString(u"Volume", *volume);
  if (Failed(step)) return step;
  if (context != nullptr && !context->empty()) step = inParams->PutString(u"Context", *context);
  return step;
}

// The value 1 is not negative, so Execute still stores 0 as the result. A caller must look at
// shadowId as well: it is filled only when ReturnValue was 0 and an id came back.
WmiResult clWmiJobShadowCopyCreate::ReadOutParams() {
  shadowId.clear();
  if (!outParams) return 1;
  WmiValue returned;
  if (Failed(outParams->Get(u"ReturnValue", returned)) || returned.cimType != kCimUint32 || returned.isNull) return 1;
  returnValue = returned.number;
  if (returnValue != 0) return 1;
  WmiValue id;
  WmiResult step = outParams->Get(u"ShadowID", id);
  if (Failed(step)) return step;
  if (id.cimType == kCimString && !id.isNull) shadowId = id.text;
  return kWmiOk;
}

std::u16string WqlStringLiteral(const std::u16string& value) {
  std::u16string literal = u"\"";
  for (char16_t c : value) {
    if (c == u'\\' || c == u'"') literal += u'\\';
    literal += c;
  }
  literal += u'"';
  return literal;
}

std::u16string WqlEqualsClause(const std::u16string& property, const std::u16string& value) {
  std::u16string clause = property;
  clause += u'=';
  clause += WqlStringLiteral(value);
  return clause;
}

}  // namespace d2
