// Font files are read through a read-only mapping: the bytes as on disk, and nothing for a file
// that is missing or empty.
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace pellowin {
namespace {

class MappedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Unique also beside another run of the same test: the clock's count when it starts.
    directory_ = std::filesystem::temp_directory_path() /
                 ("pellowin-mapped-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto file = directory_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  std::filesystem::path directory_;
};

TEST_F(MappedFileTest, HoldsTheFilesBytesAfterAMoveAndAfterDroppingItsPages) {
  std::string content(100000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  auto mapped = MappedFile::open(write("font.ttf", content));
  ASSERT_TRUE(mapped);
  const MappedFile moved = std::move(*mapped);
  EXPECT_TRUE(mapped->bytes().empty());
  const auto bytes = moved.bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), content);
  moved.drop_pages();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), content)
      << "read again after the pages were given back";
}

TEST_F(MappedFileTest, AMissingOrEmptyFileGivesNothing) {
  EXPECT_FALSE(MappedFile::open(directory_ / "missing.ttf"));
  EXPECT_FALSE(MappedFile::open(write("empty.ttf", "")));
  EXPECT_FALSE(MappedFile::open(directory_)) << "a directory";
  EXPECT_FALSE(MappedFile::open({}));
}

}  // namespace
}  // namespace pellowin
