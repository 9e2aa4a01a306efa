// The path of the file being copied, written by the clone worker and read
// by the progress display under its own lock.
#pragma once
#include <string>

namespace d2 {

void SetDisplayPath(const std::u16string& path);
std::u16string DisplayPath();

}  // namespace d2
