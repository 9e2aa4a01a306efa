// The "ok: ..." / "FAIL: ..." lines of the Windows test programs, which the
// wine scripts and ctest count.
#pragma once
#include <cstdio>
#include <string>

namespace d2test {

struct CheckCounts {
  int passed = 0;
  int failed = 0;
};

inline CheckCounts& Checks() {
  static CheckCounts counts;
  return counts;
}

inline void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  ++(ok ? Checks().passed : Checks().failed);
}

// "NAME: N passed, N failed"; the exit code of the program.
inline int CheckSummary(const char* name) {
  std::printf("%s: %d passed, %d failed\n", name, Checks().passed, Checks().failed);
  return Checks().failed == 0 && Checks().passed > 0 ? 0 : 1;
}

}  // namespace d2test
