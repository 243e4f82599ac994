#include "platform/mapped_file.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pellowin {

#ifdef _WIN32

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& file) {
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  const bool sized = GetFileSizeEx(handle, &size) && size.QuadPart > 0;
  // The view keeps the file open; the handles are not needed past this.
  const HANDLE mapping =
      sized ? CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
  CloseHandle(handle);
  if (mapping == nullptr) return std::nullopt;
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);
  if (view == nullptr) return std::nullopt;
  return MappedFile(static_cast<const unsigned char*>(view),
                    static_cast<std::size_t>(size.QuadPart));
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

// Windows trims the working set of a process by itself.
void MappedFile::drop_pages() const {}

#else

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  struct stat status {};
  const bool sized = fstat(descriptor, &status) == 0 && status.st_size > 0;
  const auto size = static_cast<std::size_t>(sized ? status.st_size : 0);
  // The mapping keeps the file open; the descriptor is not needed past this.
  void* data = sized ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0) : MAP_FAILED;
  ::close(descriptor);
  if (data == MAP_FAILED) return std::nullopt;
  // Glyphs are read here and there: reading ahead would bring in most of the file.
  madvise(data, size, MADV_RANDOM);
  return MappedFile(static_cast<const unsigned char*>(data), size);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
}

// The file's pages stay in the page cache; only the mapping lets go of them.
void MappedFile::drop_pages() const {
  if (data_ != nullptr) madvise(const_cast<unsigned char*>(data_), size_, MADV_DONTNEED);
}

#endif

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  return *this;
}

}  // namespace pellowin
