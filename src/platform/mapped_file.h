// A file's bytes mapped read-only into the process: pages are read as they are touched and
// count as memory in use only then, and the system may drop them again under pressure. A large
// font of which a few hundred glyphs are used costs a fraction of its size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

namespace pellowin {

class MappedFile {
 public:
  // Empty when the file cannot be opened or mapped, or is empty.
  static std::optional<MappedFile> open(const std::filesystem::path& file);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const unsigned char> bytes() const { return {data_, size_}; }

  // Gives back the pages read so far, which count as the process's memory until the system needs
  // them: for bytes read in bursts (a font, at each atlas build). They are read again when next
  // touched.
  void drop_pages() const;

 private:
  MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace pellowin
