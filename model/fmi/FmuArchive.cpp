/*
 * Unpacks a zip-format FMU into a directory in two passes over the archive. The first pass walks
 * every entry and checks it before anything is written: it rejects unsafe names, too many entries,
 * or declared sizes that add up past the limit. It also records each name and whether that name
 * ends in a separator. The second pass walks the entries again in the same order, indexes that
 * record, creates directories one component at a time with mode 0755, and streams each file into a
 * new 0644 file. The helper handles close the zip and the descriptor when an error is thrown.
 */
#include "model/fmi/FmuArchive.hpp"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
  void operator()(void* zip) const { unzClose(static_cast<unzFile>(zip)); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// The first call passes no name buffer and only fills `info`, which gives the name's length; the
// second call reads the name into a buffer one byte longer. On any failure it returns an empty
// string, which isSafeEntryName rejects.
std::string entryName(unzFile zip, unz_file_info64& info) {
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return std::string();
  }
  std::vector<char> name(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                              nullptr, 0) != UNZ_OK) {
    return std::string();
  }
  return std::string(name.data(), info.size_filename);
}

FmuArchive::Error tooLarge(const std::string& archive) {
  return FmuArchive::Error("Tevo FMI Loader: FMU archive '" + archive + "' unpacks to more than " +
                           std::to_string(FmuArchive::maxUnpackedBytes) +
                           " bytes; refusing to unpack it.");
}

// A file descriptor closed on destruction; close() reports a failing close.
struct FileHandle {
  explicit FileHandle(int descriptor) : fd(descriptor) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // Returns true when the descriptor is already closed, so the destructor does nothing after an
  // explicit close.
  bool close() {
    if (fd < 0) return true;
    const bool ok = ::close(fd) == 0;
    fd = -1;
    return ok;
  }
  int fd;
};

// write may store fewer bytes than asked, so the loop advances past each partial write; an
// interrupted call is retried.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Creates `directory` and its missing parents below `root` with mode 0755
// (std::filesystem would take the umask's group write bit as well).
void makeDirectories(const fs::path& root, const fs::path& directory,
                     const std::string& archive) {
  fs::path current = root;
  // With root "/tmp/u" and directory "/tmp/u/a/b", the parts are "a" and "b", so "/tmp/u/a" is
  // made before "/tmp/u/a/b". A directory equal to root gives ".", which is skipped.
  for (const fs::path& part : directory.lexically_relative(root)) {
    if (part.empty() || part == ".") continue;
    current /= part;
    if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
      throw FmuArchive::Error("Tevo FMI Loader: Could not create directory '" + current.string() +
                              "' while unpacking '" + archive + "': " + std::strerror(errno));
    }
    struct stat info;
    // lstat does not follow links, so a symlink at this name fails S_ISDIR and is refused even if
    // it points to a directory.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw FmuArchive::Error("Tevo FMI Loader: Could not create directory '" + current.string() +
                              "' while unpacking '" + archive + "': a file of that name exists");
    }
  }
}

}  // namespace

bool FmuArchive::isSafeEntryName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    return false;
  }
  // Zip names use '/', but archives written on Windows sometimes use '\';
  // both count as separators here so that neither can climb out.
  if (name[0] == '/' || name[0] == '\\') {
    return false;
  }
  // A name like "C:x" is refused even though POSIX would read it as an ordinary name.
  if (name.size() >= 2 && name[1] == ':') {
    return false;  // drive letter
  }
  std::size_t begin = 0;
  // The `<=` also visits the empty part after a trailing separator. Only a part that is exactly
  // "..", as in "a/../b", is refused; "a..b" passes.
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos) {
      end = name.size();
    }
    if (name.compare(begin, end - begin, "..") == 0) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

void FmuArchive::extract(const std::string& archive, const std::string& destination) {
  ZipHandle zip(unzOpen64(archive.c_str()));
  if (!zip) {
    throw Error("Tevo FMI Loader: Could not open FMU archive: '" + archive + "'.");
  }
  unzFile z = static_cast<unzFile>(zip.get());

  // Check every name, the number of entries and the sizes they declare
  // before writing anything, so that a hostile archive leaves no partial
  // content behind.
  struct Entry {
    std::string name;
    bool directory;
  };
  std::vector<Entry> entries;
  std::uint64_t declaredBytes = 0;
  for (int status = unzGoToFirstFile(z); status != UNZ_END_OF_LIST_OF_FILE;
       status = unzGoToNextFile(z)) {
    if (status != UNZ_OK) {
      throw Error("Tevo FMI Loader: Could not read the entries of FMU archive: '" + archive + "'.");
    }
    if (entries.size() == maxEntries) {
      throw Error("Tevo FMI Loader: FMU archive '" + archive + "' holds more than " +
                  std::to_string(maxEntries) + " entries; refusing to unpack it.");
    }
    unz_file_info64 info;
    std::string name = entryName(z, info);
    if (!isSafeEntryName(name)) {
      throw Error("Tevo FMI Loader: FMU archive entry '" + name +
                  "' would be written outside the extraction directory; refusing to unpack '" +
                  archive + "'.");
    }
    // Each size is capped at the limit plus one, so the sum cannot overflow and one oversized
    // entry fails at once. Two 5 GiB entries reach 10 GiB on the second and are refused.
    declaredBytes += std::min<std::uint64_t>(info.uncompressed_size, maxUnpackedBytes + 1);
    if (declaredBytes > maxUnpackedBytes) {
      throw tooLarge(archive);
    }
    // The name cannot be empty here because isSafeEntryName already rejected empty names.
    bool directory = name.back() == '/' || name.back() == '\\';
    entries.push_back({name, directory});
  }

  // The unzip library stops each entry at its declared size, so the written
  // bytes stay within what was checked; they are counted all the same.
  fs::path root(destination);
  std::vector<char> buffer(1 << 16);
  std::uint64_t writtenBytes = 0;
  std::size_t index = 0;
  // `index` depends on this walk meeting the entries in the same order as the first pass.
  for (int status = unzGoToFirstFile(z); status == UNZ_OK; status = unzGoToNextFile(z), ++index) {
    std::string relative = entries[index].name;
    for (char& c : relative) {
      if (c == '\\') {
        c = '/';
      }
    }
    // Backslashes were turned into '/' above, so "a\b" becomes directory "a" and file "b";
    // relative_path drops any root that is left.
    fs::path target = root / fs::path(relative).relative_path();
    if (entries[index].directory) {
      makeDirectories(root, target, archive);
      continue;
    }
    makeDirectories(root, target.parent_path(), archive);
    if (unzOpenCurrentFile(z) != UNZ_OK) {
      throw Error("Tevo FMI Loader: Could not read entry '" + entries[index].name +
                  "' of FMU archive: '" + archive + "'.");
    }
    // O_NOFOLLOW makes the open fail when the final path component is a symlink; O_TRUNC
    // overwrites a regular file that already exists.
    FileHandle out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0644));
    bool ok = out.fd >= 0;
    // `n` keeps the last read result; a negative value marks a read error, reported after any
    // write failure.
    int n = 0;
    while (ok &&
           (n = unzReadCurrentFile(z, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
      writtenBytes += static_cast<std::uint64_t>(n);
      if (writtenBytes > maxUnpackedBytes) {
        unzCloseCurrentFile(z);
        throw tooLarge(archive);
      }
      ok = writeAll(out.fd, buffer.data(), static_cast<std::size_t>(n));
    }
    // Closing the entry also checks its CRC.
    int closeStatus = unzCloseCurrentFile(z);
    // The file is closed even when writing has already failed, and a failed close also counts as a
    // write failure.
    ok = out.close() && ok;
    if (!ok) {
      throw Error("Tevo FMI Loader: Could not write '" + target.string() + "' while unpacking '" +
                  archive + "'.");
    }
    if (n < 0 || closeStatus != UNZ_OK) {
      throw Error("Tevo FMI Loader: Entry '" + entries[index].name +
                  "' of FMU archive is damaged: '" + archive + "'.");
    }
  }
}
