// Runs the WMI worker against the system's own WMI: starts it, asks for a
// shadow copy of C:\ and for the system's caption and name, and stops it.
// Under wine64 the shadow copy fails (Wine has no Win32_ShadowCopy) while the
// other classes answer.
#include <cstdio>
#include <string>

#include "text/Utf8util.h"
#include "wmi/Wmithreadutil.h"

namespace {

void PrintAnswer(const char* what, int32_t result, const std::u16string& value) {
  std::printf("%s: result 0x%08X value \"%s\"\n", what, static_cast<unsigned>(result),
              d2::Utf16ToUtf8(value).c_str());
}

// "d2_wmi_probe CLASS PROPERTY [WHERE]" runs one query in ROOT\CIMV2 instead.
int RunOneQuery(int argc, char** argv) {
  std::u16string value;
  int32_t result = d2::QueryString(u"ROOT\\CIMV2", d2::Utf8ToUtf16(argv[1]), d2::Utf8ToUtf16(argv[2]),
                                   argc > 3 ? d2::Utf8ToUtf16(argv[3]) : std::u16string(), value);
  PrintAnswer("query", result, value);
  d2::StopWorker();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!d2::StartWorker()) {
    std::printf("worker: FAIL start 0x%08X\n", static_cast<unsigned>(d2::ProcessWmiWorker().StartResult()));
    return 1;
  }
  if (argc >= 3) return RunOneQuery(argc, argv);
  std::printf("worker: started\n");
  std::u16string shadowId;
  int32_t created = d2::CreateShadowCopy(u"C:\\", u"ClientAccessible", shadowId);
  PrintAnswer("create", created, shadowId);

  std::u16string caption, name, none;
  PrintAnswer("caption", d2::QueryString(u"ROOT\\CIMV2", u"Win32_OperatingSystem", u"Caption", u"", caption),
              caption);
  PrintAnswer("computer",
              d2::QueryString(u"ROOT\\CIMV2", u"Win32_ComputerSystem", u"Name", u"", name), name);
  // Restricted to the caption just read, the query finds it again; a
  // restriction that matches nothing answers no value and no failure. (Wine's
  // WQL parser refuses an escaped double quote, so the literal here only
  // carries a backslash.)
  std::u16string again;
  PrintAnswer("match",
              d2::QueryString(u"ROOT\\CIMV2", u"Win32_OperatingSystem", u"Caption",
                              d2::WqlEqualsClause(u"Caption", caption), again),
              again);
  if (again != caption) std::printf("match: FAIL differs from the caption\n");
  PrintAnswer("nomatch",
              d2::QueryString(u"ROOT\\CIMV2", u"Win32_OperatingSystem", u"Caption",
                              d2::WqlEqualsClause(u"Caption", u"no such \\ system"), none),
              none);
  d2::StopWorker();
  std::printf("worker: stopped\n");
  std::u16string after;
  PrintAnswer("after stop", d2::QueryString(u"ROOT\\CIMV2", u"Win32_OperatingSystem", u"Caption", u"", after),
              after);
  return 0;
}
