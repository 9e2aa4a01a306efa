// Verification of a finished clone; see Verifyutil.h.
#include "engine/Verifyutil.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <vector>

#include "devices/Textfun.h"
#include "engine/Diskobjectutil.h"
#include "filesystems/Bootdatamodifierutil.h"
#include "filesystems/Volumereaderutil.h"
#include "text/Formatutil.h"
#include "text/Utf8util.h"
#include "windows/Filterdefaultsutil.h"
#include "windows/Fundriveutil.h"

namespace d2 {

namespace {

// Bytes read from each side per step, and the size of each compare buffer: 1 MiB.
constexpr uint32_t kPiece = 1u << 20;
// Attributes a copy keeps; the directory bit is compared as the entry's kind.
constexpr uint32_t kComparedAttributes =
    kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeArchive;

std::string Hex(uint64_t value) { return Format8("0x%" PRIx64, value); }

// Does the comparing for VerifyClone and sends each finding to the report callback. It holds a
// reference to the callback and a pointer to the totals, so both must outlive it.
class clVerifier {
 public:
  clVerifier(const VerifyReport& report, VerifyTotals* totals) : report_(report), totals_(totals) {}

  // Every finding passes through here, which keeps the mismatch count equal to the number of lines
  // reported. The callback must not be empty, as calling an empty std::function throws.
  void Mismatch(const std::string& line) {
    ++totals_->mismatches;
    report_(line);
  }

  void ComparePartitions(clCustomDiskObject& source, const clFunDrive& from, clCustomDiskObject& target,
                         const clFunDrive& to, const std::string& what) {
    // A larger target partition is accepted: the source's length sets how much is compared, and
    // the rest of the target is not read.
    if (to.length < from.length) {
      Mismatch(what + ": " + std::to_string(from.length) + " bytes on the source, only " +
               std::to_string(to.length) + " on the target");
      return;
    }
    std::vector<uint8_t> a, b;
    // Running out of memory becomes a reported mismatch instead of an exception that would end the
    // whole verification.
    try {
      a.resize(kPiece);
      b.resize(kPiece);
    } catch (const std::bad_alloc&) {
      Mismatch(what + ": out of memory");
      return;
    }
    for (uint64_t at = 0; at < from.length; at += kPiece) {
      // The last piece may be short: a partition of 2.5 MiB is read as 1 MiB, 1 MiB and 512 KiB.
      const uint32_t piece = uint32_t(std::min<uint64_t>(kPiece, from.length - at));
      if (const ErrorCode e = source.ReadAll(a.data(), from.offset + at, piece); e != kOk) {
        Mismatch(what + ": source unreadable at byte " + std::to_string(at) + " (" + std::to_string(e) + ")");
        return;
      }
      if (const ErrorCode e = target.ReadAll(b.data(), to.offset + at, piece); e != kOk) {
        Mismatch(what + ": target unreadable at byte " + std::to_string(at) + " (" + std::to_string(e) + ")");
        return;
      }
      if (std::memcmp(a.data(), b.data(), piece) != 0) {
        // memcmp has found a difference, so the scan below stops inside the piece without a bounds
        // check. The reported position counts from the start of the partition, and the first
        // difference ends the comparison.
        size_t i = 0;
        while (a[i] == b[i]) ++i;
        Mismatch(what + ": differs at byte " + std::to_string(at + i));
        return;
      }
      totals_->bytes += piece;
    }
  }

  // Both volumes' trees from the root down, without recursion.
  void CompareVolumes(clFunDrive& from, clVolumeReader& source, clVolumeReader& target, const std::string& what) {
    std::vector<std::u16string> excluded;
    const PathList list = from.exclusionList();
    for (size_t i = 0; i < list.Count(); ++i) excluded.emplace_back(list.At(i));
    // Filter paths begin with the drive letter when there is one, as in "C:\A\B"; without a letter
    // they begin at the backslash.
    std::u16string letter;
    if (from.driveLetter != 0) {
      letter += char16_t(from.driveLetter);
      letter += u':';
    }
    struct Folder {
      std::u16string path;  // "" for the root, else "\A\B"
      uint64_t sourceAt;
      uint64_t targetAt;
    };
    // A stack of folders still to compare. The root's path is empty so that appending a backslash
    // and a name gives "\A", not "\\A".
    std::vector<Folder> work = {{u"", source.RootLocation(), target.RootLocation()}};
    std::vector<DirEntry> sourceEntries, targetEntries;
    while (!work.empty()) {
      // Moved out rather than referenced: pushing subfolders below may reallocate the vector.
      const Folder folder = std::move(work.back());
      work.pop_back();
      const std::string shown = folder.path.empty() ? std::string("\\") : Utf16ToUtf8(folder.path);
      // An unreadable folder costs one mismatch and its subtree is skipped; the folders left on
      // the stack are still compared.
      if (const ErrorCode e = source.ListFolderAt(folder.sourceAt, &sourceEntries); e != kOk) {
        Mismatch(what + ": " + shown + ": source folder unreadable (" + std::to_string(e) + ")");
        continue;
      }
      if (const ErrorCode e = target.ListFolderAt(folder.targetAt, &targetEntries); e != kOk) {
        Mismatch(what + ": " + shown + ": target folder unreadable (" + std::to_string(e) + ")");
        continue;
      }
      // Lets each target entry pair with at most one source entry. If the source has "a.txt" and
      // "A.TXT", the target needs two such names as well.
      std::vector<bool> matched(targetEntries.size(), false);
      const std::u16string parentFilter = letter + folder.path;
      for (const DirEntry& s : sourceEntries) {
        const std::u16string path = folder.path + u'\\' + s.name;
        const std::string name = Utf16ToUtf8(path);
        size_t t = 0;
        while (t < targetEntries.size() && (matched[t] || !EqualNoCase16(targetEntries[t].name, s.name))) ++t;
        const bool present = t < targetEntries.size();
        // Marked before the checks below, so an entry reported by one of them is not reported
        // again as being on the target only.
        if (present) matched[t] = true;
        // Exclusion is tested before the entry's read error, because an excluded entry that cannot
        // be read on the source is no mismatch. Skipping an excluded folder here also leaves out
        // all that lies below it.
        if (IsExcluded(excluded, parentFilter, letter + path, s)) {
          if (present) Mismatch(what + ": " + name + ": excluded, but present on the target");
          continue;
        }
        if (s.error != kOk) {
          Mismatch(what + ": " + name + ": unreadable on the source (" + std::to_string(s.error) + ")");
          continue;
        }
        if (!present) {
          Mismatch(what + ": " + name + (s.isFolder ? "\\" : "") + ": missing on the target");
          continue;
        }
        const DirEntry& d = targetEntries[t];
        if (d.error != kOk) {
          Mismatch(what + ": " + name + ": unreadable on the target (" + std::to_string(d.error) + ")");
          continue;
        }
        // The attribute comparison leaves out the directory bit, so a change of kind has to be
        // caught here.
        if (s.isFolder != d.isFolder) {
          Mismatch(what + ": " + name + (s.isFolder ? ": a folder on the source, a file on the target"
                                                    : ": a file on the source, a folder on the target"));
          continue;
        }
        // Runs for folders and boot files too: their attributes and times must match even where
        // content is not compared. A difference here does not stop the checks that follow.
        CompareEntry(s, d, what + ": " + name);
        if (s.isFolder) {
          // Locations are copied because both entry vectors are reused for the next folder. Each
          // one belongs to its own volume, so the pair must not be swapped.
          work.push_back({path, s.location, d.location});
        } else if (BootFileModifierFor(path) != nullptr) {
          // Rewritten on purpose to name the clone's own disk and partitions.
          ++totals_->bootFiles;
        } else {
          // Equal sizes are settled first, as CompareContent takes one size for both sides.
          if (s.size != d.size) {
            Mismatch(what + ": " + name + ": " + std::to_string(s.size) + " bytes on the source, " +
                     std::to_string(d.size) + " on the target");
            continue;
          }
          CompareContent(source, target, path, s.size, what + ": " + name);
        }
      }
      // What no source entry claimed is extra. An extra folder gives one line, and its contents
      // are not listed.
      for (size_t t = 0; t < targetEntries.size(); ++t) {
        if (matched[t]) continue;
        Mismatch(what + ": " + Utf16ToUtf8(folder.path + u'\\' + targetEntries[t].name) +
                 ": on the target only");
      }
    }
  }

 private:
  static bool IsExcluded(const std::vector<std::u16string>& excluded, const std::u16string& parentFilter,
                         const std::u16string& filterPath, const DirEntry& entry) {
    // For a folder the default rules get just the directory flag, not its other attributes.
    if (isDefaultExcluded(parentFilter, entry.name, entry.isFolder ? kFileAttributeDirectory : entry.attributes))
      return true;
    // A folder may be listed with or without the trailing backslash: "C:\Temp\" and "C:\Temp" both
    // exclude the folder Temp. A file matches without it.
    const std::u16string asListed = entry.isFolder ? filterPath + u'\\' : filterPath;
    for (const std::u16string& path : excluded)
      if (EqualNoCase16(path, asListed) || EqualNoCase16(path, filterPath)) return true;
    return false;
  }

  // Reports attributes, creation time and write time separately, so one entry can add up to three
  // mismatches.
  void CompareEntry(const DirEntry& s, const DirEntry& d, const std::string& what) {
    if ((s.attributes & kComparedAttributes) != (d.attributes & kComparedAttributes))
      Mismatch(what + ": attributes " + Hex(s.attributes & kComparedAttributes) + " on the source, " +
               Hex(d.attributes & kComparedAttributes) + " on the target");
    if (s.creationTime != d.creationTime)
      Mismatch(what + ": creation time " + Hex(s.creationTime) + " on the source, " + Hex(d.creationTime) +
               " on the target");
    if (s.writeTime != d.writeTime)
      Mismatch(what + ": write time " + Hex(s.writeTime) + " on the source, " + Hex(d.writeTime) + " on the target");
  }

  // Source and target read alternately, one piece each.
  void CompareContent(clVolumeReader& source, clVolumeReader& target, const std::u16string& path, uint64_t size,
                      const std::string& what) {
    // The buffers are members and keep their size, so after the first file these calls allocate
    // nothing.
    try {
      a_.resize(kPiece);
      b_.resize(kPiece);
    } catch (const std::bad_alloc&) {
      Mismatch(what + ": out of memory");
      return;
    }
    // Counted before the first read: an empty file counts, and so does one that turns out to be
    // unreadable.
    ++totals_->files;
    for (uint64_t at = 0; at < size; at += kPiece) {
      uint32_t gotA = 0, gotB = 0;
      if (const ErrorCode e = source.ReadFileAt(path, at, a_.data(), kPiece, &gotA); e != kOk) {
        Mismatch(what + ": unreadable on the source at byte " + std::to_string(at) + " (" + std::to_string(e) + ")");
        return;
      }
      if (const ErrorCode e = target.ReadFileAt(path, at, b_.data(), kPiece, &gotB); e != kOk) {
        Mismatch(what + ": unreadable on the target at byte " + std::to_string(at) + " (" + std::to_string(e) + ")");
        return;
      }
      // The bytes the listed size leaves for this piece: with 1,500,000 bytes, the second piece
      // starts at 1,048,576 and wants 451,424. Both reads must return exactly that many before the
      // buffers are compared, or stale bytes from an earlier piece could be included.
      const uint32_t want = uint32_t(std::min<uint64_t>(kPiece, size - at));
      if (gotA != want || gotB != want) {
        Mismatch(what + ": data ends early at byte " + std::to_string(at + std::min(gotA, gotB)));
        return;
      }
      if (std::memcmp(a_.data(), b_.data(), want) != 0) {
        size_t i = 0;
        while (a_[i] == b_[i]) ++i;
        Mismatch(what + ": content differs at byte " + std::to_string(at + i));
        return;
      }
      // Added after a piece has matched, so a file that differs in its second piece adds 1 MiB.
      totals_->bytes += want;
    }
  }

  const VerifyReport& report_;
  VerifyTotals* totals_;
  std::vector<uint8_t> a_, b_;
};

}  // namespace

VerifyTotals VerifyClone(clCustomDiskObject& source, clFunDriveList& sourceDrives, clCustomDiskObject& target,
                         clFunDriveList& targetDrives, const VerifyReport& report) {
  VerifyTotals totals;
  clVerifier verifier(report, &totals);
  std::vector<std::pair<uint32_t, clFunDrive*>> copied;  // source partition number, drive
  uint32_t number = 0;
  for (const auto& drive : sourceDrives.drives()) {
    // Counts excluded partitions too, so reports use the source's numbering. With partition 2 of 3
    // excluded, numbers 1 and 3 are paired with the first and second target partitions.
    ++number;
    if (!drive->isWholeDriveExcluded()) copied.emplace_back(number, drive.get());
  }
  const auto& targets = targetDrives.drives();
  // A differing count is reported, but the pairs that do exist are still compared.
  if (copied.size() != targets.size())
    verifier.Mismatch("partition table: " + std::to_string(copied.size()) + " partitions to copy on the source, " +
                      std::to_string(targets.size()) + " on the target");
  // An MBR source may get a GPT target; types are compared only within one style.
  const bool sameStyle = source.layout.style == target.layout.style;
  for (size_t i = 0; i < copied.size() && i < targets.size(); ++i) {
    clFunDrive& from = *copied[i].second;
    clFunDrive& to = *targets[i];
    const std::string what = "partition " + std::to_string(copied[i].first);
    ++totals.partitions;
    // With differing types the contents are not compared; the partition still counts as checked.
    if (sameStyle && std::memcmp(from.partitionType, to.partitionType, sizeof from.partitionType) != 0) {
      verifier.Mismatch(what + ": partition type differs on the target");
      continue;
    }
    // Without a boot signature and unknown to the volume model: the clone copies nothing.
    if (from.fileSystem == FsNone) continue;
    // A FAT or NTFS volume copied whole (an EFI system partition) is compared
    // file by file too: the boot files in it are rewritten after the copy.
    clVolumeReader* sourceVolume = from.volume();
    // No reader for the source volume means there are no files to walk, so the partition is
    // compared byte by byte.
    if (sourceVolume == nullptr) {
      verifier.ComparePartitions(source, from, target, to, what);
      continue;
    }
    clVolumeReader* targetVolume = to.volume();
    // Both sides need a reader of the same kind before the trees can be walked together.
    if (targetVolume == nullptr || targetVolume->Kind() != sourceVolume->Kind()) {
      verifier.Mismatch(what + ": no " + std::string(sourceVolume->Kind() == FsNtfs ? "NTFS" : "FAT") +
                        " volume the reader accepts on the target");
      continue;
    }
    verifier.CompareVolumes(from, *sourceVolume, *targetVolume, what);
  }
  return totals;
}

}  // namespace d2
