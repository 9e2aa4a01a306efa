// The WMI worker: one thread for every call, jobs in submission order, and
// no submitter left waiting by a worker that does not run.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Fakewmi.h"
#include "service/Shadowcopyapi.h"
#include "wmi/Wmithreadutil.h"

namespace {

using d2test::FakeWmi;
using d2test::StringValue;
using d2test::Uint32Value;

const d2::WmiResult kCoInitFailed = static_cast<d2::WmiResult>(0x80010106u);  // RPC_E_CHANGED_MODE

// Both lookups are answered from the same scripted row, which carries DeviceObject and ID
// together: the first call reads one property, the second the other. The calls chain, so the id
// returned by CreateShadowCopy asks for the device, and that device asks for the id again.
TEST(WmiWorker, RunsEveryCallOnItsOwnThreadAndAnswersTheCallers) {
  FakeWmi wmi;
  wmi.outParams = {{u"ReturnValue", Uint32Value(0)}, {u"ShadowID", StringValue(u"{S1}")}};
  wmi.queryResults = {{{u"DeviceObject", StringValue(u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3")},
                       {u"ID", StringValue(u"{S1}")}}};
  d2::clWmiWorker worker(wmi);
  ASSERT_TRUE(worker.StartWorker());
  EXPECT_TRUE(worker.StartWorker());  // a second start is a no-op

  std::u16string id, device, idAgain;
  EXPECT_EQ(worker.CreateShadowCopy(u"C:\\", u"ClientAccessible", id), 0);
  EXPECT_EQ(id, u"{S1}");
  EXPECT_EQ(worker.ShadowDeviceObject(id, device), 0);
  EXPECT_EQ(device, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3");
  EXPECT_EQ(worker.ShadowIdOfDeviceObject(device, idAgain), 0);
  EXPECT_EQ(idAgain, u"{S1}");
  // Stopping comes before the checks below, since the thread's closing call and the release of its
  // last objects are counted only once the worker has ended.
  worker.StopWorker();

  std::vector<std::string> calls = wmi.Calls();
  std::vector<std::string> queries;
  for (const std::string& call : calls)
    if (call.rfind("ExecQuery", 0) == 0) queries.push_back(call);
  // Backslashes in the device path are doubled inside the WQL string, where a backslash is the
  // escape character: \\?\GLOBALROOT goes out as \\\\?\\GLOBALROOT. The C++ literal doubles them
  // once more.
  EXPECT_EQ(queries, (std::vector<std::string>{
                         "ExecQuery SELECT DeviceObject FROM Win32_ShadowCopy WHERE ID=\"{S1}\"",
                         "ExecQuery SELECT ID FROM Win32_ShadowCopy WHERE "
                         "DeviceObject=\"\\\\\\\\?\\\\GLOBALROOT\\\\Device\\\\HarddiskVolumeShadowCopy3\"",
                     }));
  // An empty list would let the loop below pass without comparing a single thread.
  ASSERT_FALSE(wmi.callThreads.empty());
  for (std::thread::id t : wmi.callThreads) EXPECT_EQ(t, wmi.beginThreadId);
  EXPECT_NE(wmi.beginThreadId, std::this_thread::get_id());
  EXPECT_EQ(wmi.endThreadCalls.load(), 1);
  EXPECT_EQ(wmi.liveObjects.load(), 0);
}

// The fake has no rows here. Zero means that the query worked, not that a shadow copy was found,
// so callers must also look at the string. The stale start value shows that the output is cleared.
TEST(WmiWorker, NoMatchGivesResultZeroAndAnEmptyAnswer) {
  FakeWmi wmi;
  d2::clWmiWorker worker(wmi);
  ASSERT_TRUE(worker.StartWorker());
  std::u16string id = u"stale";
  EXPECT_EQ(worker.ShadowIdOfDeviceObject(u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy9", id), 0);
  EXPECT_TRUE(id.empty());
}

TEST(WmiWorker, AFailedPreparationRefusesJobsAtOnce) {
  FakeWmi wmi;
  wmi.beginResult = kCoInitFailed;
  d2::clWmiWorker worker(wmi);
  EXPECT_FALSE(worker.StartWorker());
  // The reason for the failed start is kept in StartResult. The calls below answer with the
  // general not-active error instead, so a caller who needs the cause has to ask for it here.
  EXPECT_EQ(worker.StartResult(), kCoInitFailed);
  EXPECT_FALSE(worker.Running());
  std::u16string id = u"stale", value = u"stale";
  EXPECT_EQ(worker.CreateShadowCopy(u"C:\\", u"ClientAccessible", id), d2::kErrorServiceNotActive);
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(worker.QueryString(u"ROOT\\CIMV2", u"Win32_OperatingSystem", u"Caption", u"", value),
            d2::kErrorServiceNotActive);
  EXPECT_TRUE(value.empty());
  EXPECT_TRUE(wmi.Calls().empty());
  EXPECT_EQ(wmi.endThreadCalls.load(), 0);  // nothing to undo
}

TEST(WmiWorker, ASubmitAfterStopFailsAtOnce) {
  FakeWmi wmi;
  d2::clWmiWorker worker(wmi);
  std::u16string id;
  // Never started.
  EXPECT_EQ(worker.CreateShadowCopy(u"C:\\", u"", id), d2::kErrorServiceNotActive);
  ASSERT_TRUE(worker.StartWorker());
  worker.StopWorker();
  EXPECT_EQ(worker.CreateShadowCopy(u"C:\\", u"", id), d2::kErrorServiceNotActive);
  EXPECT_TRUE(wmi.Calls().empty());
}

// Jobs queued behind a running one when the worker stops are failed, not
// left with their waiters.
TEST(WmiWorker, StoppingFailsTheJobsStillQueued) {
  FakeWmi wmi;
  d2::clWmiWorker worker(wmi);
  ASSERT_TRUE(worker.StartWorker());
  // The closed gate holds the running job inside its Connect, which keeps the second job in the
  // queue for as long as the test needs.
  wmi.CloseGate();
  const std::u16string ns = u"ROOT\\CIMV2", cls = u"Win32_OperatingSystem", prop = u"Caption";
  auto* running = new d2::clWmiJobQueryPropertyString(&ns, &cls, &prop, nullptr);
  auto* queued = new d2::clWmiJobQueryPropertyString(&ns, &cls, &prop, nullptr);
  // The test takes its own reference to each job, because it reads the result after the worker is
  // through with it. Each is paired with a Release at the end.
  d2::clVarnItem::AddRef(running);
  d2::clVarnItem::AddRef(queued);
  ASSERT_TRUE(worker.Submit(running));
  // Without this wait the stop could come before the first job was picked up, and then that job
  // would be failed too.
  ASSERT_TRUE(wmi.WaitConnectStarted());
  ASSERT_TRUE(worker.Submit(queued));
  // The stop runs on another thread because it cannot finish while the gate holds the running job,
  // and this thread is the one that opens the gate.
  auto stopping = std::async(std::launch::async, [&worker] { worker.StopWorker(); });
  // The worker refuses new jobs as soon as the stop is requested.
  std::vector<d2::clWmiBasicJob*> probes;
  // There is no signal for "stop requested", so probes are submitted until one is refused. Those
  // accepted before that sit in the queue behind the held job and have to fail like the queued
  // one.
  for (;;) {
    auto* probe = new d2::clWmiBasicJob(&ns);
    d2::clVarnItem::AddRef(probe);
    probes.push_back(probe);
    if (!worker.Submit(probe)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A refused Submit completes the job itself. The gate is still closed here, so the worker thread
  // cannot have done it.
  EXPECT_TRUE(probes.back()->Done());
  EXPECT_EQ(probes.back()->result, d2::kErrorServiceNotActive);
  // Opened only after a refusal has proved that the stop is in force; earlier, the worker could go
  // on to run the queued job.
  wmi.OpenGate();
  stopping.get();
  running->WaitDone();
  queued->WaitDone();
  // A stop does not cancel the job already running: it ends with its normal result.
  EXPECT_EQ(running->result, 0);
  EXPECT_EQ(queued->result, d2::kErrorServiceNotActive);
  for (auto* probe : probes) {
    EXPECT_TRUE(probe->Done());
    EXPECT_EQ(probe->result, d2::kErrorServiceNotActive);
    d2::clVarnItem::Release(probe);
  }
  d2::clVarnItem::Release(running);
  d2::clVarnItem::Release(queued);
  EXPECT_EQ(wmi.Calls().size(), 3u);  // Connect, ExecQuery, Next of the running job only
}

TEST(WmiWorker, JobsFromManyThreadsRunOneAtATimeInSubmissionOrder) {
  FakeWmi wmi;
  d2::clWmiWorker worker(wmi);
  ASSERT_TRUE(worker.StartWorker());
  wmi.CloseGate();
  // Hold the worker in the first job so the others queue up in a known order.
  const std::u16string first = u"ROOT\\FIRST";
  auto* blocker = new d2::clWmiJobExecQuery(&first, nullptr);
  d2::clVarnItem::AddRef(blocker);
  ASSERT_TRUE(worker.Submit(blocker));
  ASSERT_TRUE(wmi.WaitConnectStarted());
  // Filled completely before any job is made, since the jobs are given addresses of these strings
  // and a growing vector would move them. Each namespace, N0 to N7, marks its job in the Connect
  // calls.
  std::vector<std::u16string> namespaces;
  for (int i = 0; i < 8; ++i) namespaces.push_back(u"ROOT\\N" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
  std::vector<d2::clWmiJobExecQuery*> jobs;
  for (const auto& ns : namespaces) {
    auto* job = new d2::clWmiJobExecQuery(&ns, nullptr);
    d2::clVarnItem::AddRef(job);
    jobs.push_back(job);
    // Each from its own thread, one after another.
    std::thread([&worker, job] { EXPECT_TRUE(worker.Submit(job)); }).join();
  }
  wmi.OpenGate();
  for (auto* job : jobs) job->WaitDone();
  blocker->WaitDone();
  // The worker is stopped before the call list is read, so nothing is added to it meanwhile.
  worker.StopWorker();

  std::vector<std::string> connects;
  for (const std::string& call : wmi.Calls())
    if (call.rfind("Connect", 0) == 0) connects.push_back(call);
  std::vector<std::string> expected = {"Connect ROOT\\FIRST"};
  for (int i = 0; i < 8; ++i) expected.push_back("Connect ROOT\\N" + std::to_string(i));
  EXPECT_EQ(connects, expected);
  EXPECT_EQ(wmi.maxConcurrent.load(), 1);
  for (auto* job : jobs) d2::clVarnItem::Release(job);
  d2::clVarnItem::Release(blocker);
}

#ifndef _WIN32
// Without WMI the process's worker runs and every call fails cleanly.
TEST(WmiShadowCopyApi, WithoutWmiEveryCallFailsAsNotAvailable) {
  // The start succeeds even without WMI; the lack of it shows in the result of each call.
  ASSERT_TRUE(d2::StartWmiShadowCopyApi());
  std::u16string id = u"stale", device = u"stale";
  EXPECT_EQ(d2::WmiShadowCopyApi().CreateShadowCopy(u"C:\\", u"ClientAccessible", id), d2::kWmiNotAvailable);
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(d2::WmiShadowCopyApi().ShadowDeviceObject(u"{S1}", device), d2::kWmiNotAvailable);
  EXPECT_TRUE(device.empty());
  d2::StopWmiShadowCopyApi();
  // After the stop the error changes from not available to not active: the worker refuses the job
  // before WMI is tried.
  EXPECT_EQ(d2::WmiShadowCopyApi().ShadowIdOfDeviceObject(u"x", id), d2::kErrorServiceNotActive);
}
#endif

}  // namespace
