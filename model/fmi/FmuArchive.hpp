#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

/// Unpacking of an FMU archive (a zip file) into a directory.
///
/// Every entry must stay inside the destination: an entry whose name is
/// absolute, carries a drive letter, or has a ".." component is refused before
/// anything of the archive is written; so is an archive of more than
/// `maxEntries` entries or whose entries declare more than `maxUnpackedBytes`
/// in all. Entries are always written as regular files (mode 0644) and
/// directories (mode 0755), whatever the umask adds; nothing else is created.
class FmuArchive {
 public:
  /// Far above any real unit: a unit of this size is an attack (a "zip bomb"
  /// turns 1 MB into gigabytes on disk) or damage.
  static constexpr std::uint64_t maxEntries = 32768;
  static constexpr std::uint64_t maxUnpackedBytes = std::uint64_t{8} << 30;  // 8 GiB

  /// Raised when the archive cannot be read or holds an unsafe entry.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  /// Unpacks `archive` into the existing directory `destination`. On a
  /// refusal part of the archive may have been written; the caller discards
  /// the destination.
  static void extract(const std::string& archive, const std::string& destination);

  /// True when `entryName` names a path inside the destination.
  static bool isSafeEntryName(const std::string& entryName);
};
