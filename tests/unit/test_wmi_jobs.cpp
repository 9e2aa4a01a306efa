// The WMI jobs' steps over a scripted WMI: what they ask, in which order,
// where a failure stops them, what they answer and that they let go of every
// object they obtained.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fakewmi.h"
#include "wmi/Wmiclassfun.h"

namespace {

using d2test::FakeProperties;
using d2test::FakeWmi;
using d2test::StringValue;
using d2test::Uint32Value;

const std::u16string kShadowId = u"{A1B2C3D4-0000-1111-2222-333344445555}";
// As a signed 32-bit number this is negative (the high bit is set), which is what the jobs treat
// as a failure. The failing-step tests subtract small indexes from it to get distinct codes.
const d2::WmiResult kAccessDenied = static_cast<d2::WmiResult>(0x80041003u);

// Holds copies of the job's fields, so a test can check them after the job's reference has been
// given up.
struct CreateOutcome {
  int32_t result;
  std::u16string shadowId;
  uint32_t returnValue;
};

// Runs a shadow-copy job the way the worker does: one reference held around
// Execute, released afterwards.
CreateOutcome RunCreate(FakeWmi& wmi, const std::u16string& volume, const std::u16string& context) {
  auto* job = new d2::clWmiJobShadowCopyCreate(&volume, &context);
  // The reference must be taken before Execute and kept until the fields are read; otherwise the
  // job could be gone by the time its result is looked at.
  d2::clVarnItem::AddRef(job);
  job->Execute(wmi);
  // EXPECT rather than ASSERT: gtest's fatal assertions need a function returning void, and an
  // early return would skip the Release below.
  EXPECT_TRUE(job->Done());
  // Copied before Release, because the job must not be touched once this reference is dropped.
  CreateOutcome out{job->result, job->shadowId, job->returnValue};
  d2::clVarnItem::Release(job);
  return out;
}

struct QueryOutcome {
  int32_t result;
  std::u16string value;
};

// A null where means a query without a WHERE clause. The namespace is fixed, so each logged run
// begins with the same Connect line.
QueryOutcome RunQuery(FakeWmi& wmi, const std::u16string& cls, const std::u16string& property,
                      const std::u16string* where) {
  const std::u16string ns = u"ROOT\\CIMV2";
  auto* job = new d2::clWmiJobQueryPropertyString(&ns, &cls, &property, where);
  d2::clVarnItem::AddRef(job);
  job->Execute(wmi);
  EXPECT_TRUE(job->Done());
  QueryOutcome out{job->result, job->value};
  d2::clVarnItem::Release(job);
  return out;
}

// The job needs both values to report an ID: a ReturnValue of 0 and a ShadowID that is a string.
void ScriptSuccessfulCreate(FakeWmi& wmi) {
  wmi.outParams = {{u"ReturnValue", Uint32Value(0)}, {u"ShadowID", StringValue(kShadowId)}};
}

TEST(WmiShadowCopyJob, CreatesThroughEveryStepAndHandsOverTheId) {
  FakeWmi wmi;
  ScriptSuccessfulCreate(wmi);
  CreateOutcome out = RunCreate(wmi, u"C:\\", u"ClientAccessible");
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.shadowId, kShadowId);
  // The whole log is compared, so an extra, missing or reordered call fails the test. In the
  // ExecMethod line Context comes before Volume although Volume was put first; the expected text
  // follows the fake's log, not the order of the Put calls.
  EXPECT_EQ(wmi.Calls(), (std::vector<std::string>{
                             "Connect ROOT\\CIMV2",
                             "GetObject Win32_ShadowCopy",
                             "GetMethod Create",
                             "SpawnInstance signature",
                             "Put Volume=C:\\",
                             "Put Context=ClientAccessible",
                             "ExecMethod Win32_ShadowCopy.Create Context=ClientAccessible Volume=C:\\",
                             "Get ReturnValue",
                             "Get ShadowID",
                         }));
  // A count other than zero means the job kept an object it obtained, or released one too often.
  EXPECT_EQ(wmi.liveObjects.load(), 0);
}

TEST(WmiShadowCopyJob, LeavesOutAnEmptyContext) {
  FakeWmi wmi;
  ScriptSuccessfulCreate(wmi);
  CreateOutcome out = RunCreate(wmi, u"\\\\?\\Volume{0d0a}\\", u"");
  EXPECT_EQ(out.result, 0);
  // Calls 0 to 3 are Connect, GetObject, GetMethod and SpawnInstance, so the first Put is call 4.
  // With no Put for Context, ExecMethod moves up from index 6 to 5.
  EXPECT_EQ(wmi.Calls()[4], "Put Volume=\\\\?\\Volume{0d0a}\\");
  EXPECT_EQ(wmi.Calls()[5], "ExecMethod Win32_ShadowCopy.Create Volume=\\\\?\\Volume{0d0a}\\");
}

// Answers of Create that give no shadow: the job still succeeds (result 0)
// and hands over no ID; the caller turns that into its own code.
TEST(WmiShadowCopyJob, OutputsWithoutAShadowGiveResultZeroAndNoId) {
  struct Case {
    const char* name;
    bool hasOutParams;
    FakeProperties out;
    // What the job must report, not what the script holds: it stays 0 when ReturnValue is missing,
    // null or of the wrong type.
    uint32_t returnValue;
  };
  // The first four rows carry a valid ShadowID, which must still be withheld because ReturnValue
  // is not a usable 0. The last two have a good ReturnValue but an unusable ShadowID.
  const std::vector<Case> cases = {
      {"ReturnValue not 0 (volume does not exist)", true,
       {{u"ReturnValue", Uint32Value(3)}, {u"ShadowID", StringValue(kShadowId)}}, 3},
      {"ReturnValue a signed integer", true,
       {{u"ReturnValue", Uint32Value(0, 3)}, {u"ShadowID", StringValue(kShadowId)}}, 0},
      {"ReturnValue null", true, {{u"ReturnValue", d2::WmiValue{d2::kCimUint32, true, u"", 0}}}, 0},
      {"no ReturnValue", true, {{u"ShadowID", StringValue(kShadowId)}}, 0},
      {"no output object", false, {}, 0},
      {"ShadowID not a string", true, {{u"ReturnValue", Uint32Value(0)}, {u"ShadowID", Uint32Value(7)}}, 0},
      {"ShadowID null", true,
       {{u"ReturnValue", Uint32Value(0)}, {u"ShadowID", d2::WmiValue{d2::kCimString, true, u"", 0}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWmi wmi;
    wmi.hasOutParams = c.hasOutParams;
    wmi.outParams = c.out;
    CreateOutcome out = RunCreate(wmi, u"Z:\\", u"ClientAccessible");
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.shadowId.empty());
    EXPECT_EQ(out.returnValue, c.returnValue);
    EXPECT_EQ(wmi.liveObjects.load(), 0);
  }
}

// A failing step is the job's result and the last call made.
TEST(WmiShadowCopyJob, AFailingStepStopsTheJobAndIsItsResult) {
  const std::vector<std::string> steps = {"Connect", "GetObject", "GetMethod", "SpawnInstance",
                                          "Put",     "ExecMethod", "Get"};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    FakeWmi wmi;
    ScriptSuccessfulCreate(wmi);
    // Each step gets its own code, for example 0x80041003 for Connect and 0x80041001 for
    // GetMethod, so a result taken from the wrong step is noticed. All of them stay negative.
    const d2::WmiResult failure = kAccessDenied - static_cast<d2::WmiResult>(i);
    wmi.failAt[steps[i]] = failure;
    CreateOutcome out = RunCreate(wmi, u"C:\\", u"ClientAccessible");
    std::vector<std::string> calls = wmi.Calls();
    // Fatal on purpose: back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().substr(0, steps[i].size()), steps[i]);
    EXPECT_TRUE(out.shadowId.empty());
    EXPECT_EQ(wmi.liveObjects.load(), 0);
    // A failing Get of ReturnValue only means "no shadow".
    EXPECT_EQ(out.result, steps[i] == "Get" ? 0 : failure);
  }
}

// Once ReturnValue is 0, a Get of ShadowID that fails is an error, unlike a ShadowID that is read
// but null or of another type, which gives result 0.
TEST(WmiShadowCopyJob, AFailingShadowIdReadIsTheResult) {
  FakeWmi wmi;
  wmi.outParams = {{u"ReturnValue", Uint32Value(0)}};  // no ShadowID: Get answers not found
  CreateOutcome out = RunCreate(wmi, u"C:\\", u"ClientAccessible");
  EXPECT_EQ(out.result, d2test::kWbemNotFound);
  EXPECT_TRUE(out.shadowId.empty());
}

TEST(WmiShadowCopyJob, PositiveStepResultsCountAsSuccess) {
  FakeWmi wmi;
  ScriptSuccessfulCreate(wmi);
  // Only negative codes stop the job. These positive ones must neither end it early nor show up in
  // its final result.
  wmi.successAt["Connect"] = 1;
  wmi.successAt["ExecMethod"] = 0x40004;  // WBEM_S_TIMEDOUT
  CreateOutcome out = RunCreate(wmi, u"C:\\", u"ClientAccessible");
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.shadowId, kShadowId);
}

TEST(WmiShadowCopyJob, AMethodWithoutInputsIsCalledWithNone) {
  FakeWmi wmi;
  ScriptSuccessfulCreate(wmi);
  wmi.methodHasInputs = false;
  const std::u16string ns = u"ROOT\\CIMV2", cls = u"Win32_Thing", method = u"Reset";
  // Built by hand because RunCreate only makes shadow-copy jobs; the same rule of holding a
  // reference around Execute applies.
  auto* job = new d2::clWmiJobExecMethod(&ns, &cls, &method);
  d2::clVarnItem::AddRef(job);
  job->Execute(wmi);
  EXPECT_EQ(job->result, 0);
  d2::clVarnItem::Release(job);
  EXPECT_EQ(wmi.Calls().back(), "ExecMethod Win32_Thing.Reset (no inputs)");
  EXPECT_EQ(wmi.liveObjects.load(), 0);
}

TEST(WmiPropertyQueryJob, ReadsTheStringPropertyOfTheFirstObject) {
  FakeWmi wmi;
  // Two instances match, but the expected log has a single Next, so the second is never fetched.
  wmi.queryResults = {{{u"DeviceObject", StringValue(u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5")}},
                      {{u"DeviceObject", StringValue(u"second")}}};
  const std::u16string where = u"ID=\"{X}\"";
  QueryOutcome out = RunQuery(wmi, u"Win32_ShadowCopy", u"DeviceObject", &where);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.value, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy5");
  EXPECT_EQ(wmi.Calls(), (std::vector<std::string>{
                             "Connect ROOT\\CIMV2",
                             "ExecQuery SELECT DeviceObject FROM Win32_ShadowCopy WHERE ID=\"{X}\"",
                             "Next 10000",
                             "Get DeviceObject",
                         }));
  EXPECT_EQ(wmi.liveObjects.load(), 0);
}

TEST(WmiPropertyQueryJob, WithoutAWhereClauseSelectsTheWholeClass) {
  FakeWmi wmi;
  wmi.queryResults = {{{u"Caption", StringValue(u"Microsoft Windows 10 Pro")}}};
  QueryOutcome out = RunQuery(wmi, u"Win32_OperatingSystem", u"Caption", nullptr);
  EXPECT_EQ(out.value, u"Microsoft Windows 10 Pro");
  // Call 0 is Connect. The exact comparison also rules out a dangling WHERE at the end of the
  // query.
  EXPECT_EQ(wmi.Calls()[1], "ExecQuery SELECT Caption FROM Win32_OperatingSystem");
}

TEST(WmiPropertyQueryJob, NoValueCasesAnswerEmptyWithResultZero) {
  struct Case {
    const char* name;
    std::vector<FakeProperties> results;
  };
  // The outer braces list the instances and the inner ones their properties, so the first row is a
  // query that finds nothing. A caller cannot tell these three cases apart: each gives result 0
  // and an empty value.
  const std::vector<Case> cases = {
      {"no matching instance", {}},
      {"property of another type", {{{u"ID", Uint32Value(12)}}}},
      {"null string", {{{u"ID", d2::WmiValue{d2::kCimString, true, u"", 0}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWmi wmi;
    wmi.queryResults = c.results;
    const std::u16string where = u"DeviceObject=\"x\"";
    QueryOutcome out = RunQuery(wmi, u"Win32_ShadowCopy", u"ID", &where);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.value.empty());
    EXPECT_EQ(wmi.liveObjects.load(), 0);
  }
}

TEST(WmiPropertyQueryJob, AFailingStepStopsTheJobAndIsItsResult) {
  const std::vector<std::string> steps = {"Connect", "ExecQuery", "Next", "Get"};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    FakeWmi wmi;
    wmi.queryResults = {{{u"Caption", StringValue(u"text")}}};
    const d2::WmiResult failure = kAccessDenied - static_cast<d2::WmiResult>(i);
    wmi.failAt[steps[i]] = failure;
    QueryOutcome out = RunQuery(wmi, u"Win32_OperatingSystem", u"Caption", nullptr);
    // Here a failing Get is the job's result, while the shadow-copy job turns a failing Get of
    // ReturnValue into 0.
    EXPECT_EQ(out.result, failure);
    EXPECT_TRUE(out.value.empty());
    EXPECT_EQ(wmi.Calls().back().substr(0, steps[i].size()), steps[i]);
    // Each step makes exactly one call, so a failure at index i leaves i + 1 entries: with
    // ExecQuery (i = 1) the log holds Connect and ExecQuery.
    EXPECT_EQ(wmi.Calls().size(), i + 1);
    EXPECT_EQ(wmi.liveObjects.load(), 0);
  }
}

TEST(WqlLiteral, EscapesBackslashesAndDoubleQuotes) {
  struct Case {
    std::u16string value;
    std::u16string literal;
  };
  // The last row catches escaping in the wrong order. A backslash and a quote must become three
  // backslashes and a quote, inside the outer quotes; escaping the quote first and doubling
  // backslashes afterwards would give four backslashes and leave the quote bare.
  const std::vector<Case> cases = {
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3",
       u"\"\\\\\\\\?\\\\GLOBALROOT\\\\Device\\\\HarddiskVolumeShadowCopy3\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"{A1B2}", u"\"{A1B2}\""},
      {u"", u"\"\""},
      {u"\\\"", u"\"\\\\\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(d2::WqlStringLiteral(c.value), c.literal);
  // The clause is the property name, an equals sign without spaces, and the escaped literal, the
  // form RunQuery's where expects.
  EXPECT_EQ(d2::WqlEqualsClause(u"ID", u"a\"b"), u"ID=\"a\\\"b\"");
}

}  // namespace
