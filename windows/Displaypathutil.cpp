/*
 * Keeps one process-wide path; setter and getter copy it under the same mutex, so no reader sees a
 * half-written string.
 */
#include "windows/Displaypathutil.h"

#include <mutex>

namespace d2 {

namespace {
std::mutex g_lock;
std::u16string g_path;
}  // namespace

void SetDisplayPath(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_path = path;
}

std::u16string DisplayPath() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_path;
}

}  // namespace d2
