/*
 * Checks on a real temporary folder how a capture is stored as a file in the library. A write
 * makes the folder if needed, saves the bytes under a new random id and returns id and path, which
 * the capture's JSON then carries in place of a link to parked bytes. The refusals matter as much:
 * paths that are empty, relative, blocked by a file or lead through a link must give an error, and
 * behind a link nothing may be written.
 */
#include "capture/library_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "capture/records.hpp"

using namespace vorn::capture;
namespace fs = std::filesystem;

namespace {

// Removes what an earlier run or test left, but doesn't create the folder. The name depends on the
// process id alone, so the tests of one process share it and must run one after another.
fs::path fresh_dir() {
  fs::path d = fs::temp_directory_path() / ("vorn-libfile-" + std::to_string(::getpid()));
  fs::remove_all(d);
  return d;
}

// A file that can't be opened reads as empty, so a missing file shows up as a mismatch with the
// expected bytes.
std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(LibraryFile, WritesEachCaptureWholeUnderANewIdAndLeavesNothingElse) {
  fs::path dir = fresh_dir() / "library" / "images";  // made with its parents
  // Starts like a PNG but isn't a complete one: the writer stores the bytes as they come, without
  // decoding them.
  const std::vector<uint8_t> png{137, 80, 78, 71, 1, 2, 3};
  auto a = write_library_image(dir.string(), png);
  // The same bytes again must give a second file; equal content is not merged.
  auto b = write_library_image(dir.string(), png);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // The page's own id form (a lower-case random UUID), so the record keeps it as its id.
  EXPECT_TRUE(std::regex_match(a->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a->id;
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->path, (dir / (a->id + ".png")).string());
  EXPECT_EQ(read_all(a->path), png);
  std::set<std::string> names;
  // Lists the folder itself, because a leftover file would not show in the returned paths.
  for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{a->id + ".png", b->id + ".png"}));  // no temporary left

  // The result names the file, and the page is sent to it: no bytes are parked for a fetch. A
  // result without one has no library keys and names parked bytes.
  CaptureResult r{{1}, std::nullopt, 1, 1};
  r.library_id = a->id;
  r.library_path = a->path;
  auto v = nlohmann::json::parse(capture_result_json(r));
  EXPECT_EQ(v["libraryId"], a->id);
  EXPECT_EQ(v["libraryPath"], a->path);
  EXPECT_EQ(v["path"], a->path);
  EXPECT_FALSE(v.contains("bytesUrl"));
  auto plain = nlohmann::json::parse(capture_result_json(CaptureResult{{1}, std::nullopt, 1, 1}));
  EXPECT_FALSE(plain.contains("path") || plain.contains("libraryId") || plain.contains("libraryPath"));
  // A result without a library file parks its bytes, and they can be fetched through the address
  // in the JSON.
  EXPECT_EQ(take_capture_bytes_at(plain["bytesUrl"]), std::vector<uint8_t>{1});
  // Two levels up from library/images is the temporary root, so the parents made by the writer go
  // too.
  fs::remove_all(dir.parent_path().parent_path());
}

TEST(LibraryFile, AFolderThatCannotBeMadeOrNoFolderIsAnError) {
  fs::path base = fresh_dir();
  fs::create_directories(base);
  // A regular file takes the name of the parent folder, so the images folder can't be created.
  std::ofstream(base / "library") << "a file where the folder should be";
  auto r = write_library_image((base / "library" / "images").string(), {1});
  ASSERT_FALSE(r);
  EXPECT_FALSE(write_library_image("", {1}));
  // A relative path would depend on the folder the process was started in.
  EXPECT_FALSE(write_library_image("relative/images", {1}));
  fs::remove_all(base);
}

TEST(LibraryFile, RefusesALibraryFolderThatIsALinkAndWritesNothingBehindIt) {
  fs::path root = fresh_dir();
  fs::path pictures = root / "Pictures";
  fs::create_directories(pictures);
  fs::create_directories(root / "data" / "library");
  // The last part of the path is a link to an existing folder. Opening it would work, so the
  // writer has to look at the link itself.
  fs::create_directory_symlink(pictures, root / "data" / "library" / "images");
  auto r = write_library_image((root / "data" / "library" / "images").string(), {137, 80, 78, 71});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is not a folder of the library's own"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_empty(pictures));
  // The library folder itself a link: the same.
  fs::remove(root / "data" / "library" / "images");
  fs::remove(root / "data" / "library");
  // With a real images folder behind the link, the last part of the path looks normal. Checking
  // that part alone would let the write through; the parent must be checked too.
  fs::create_directories(pictures / "images");
  fs::create_directory_symlink(pictures, root / "data" / "library");
  EXPECT_FALSE(write_library_image((root / "data" / "library" / "images").string(), {137, 80, 78, 71}));
  EXPECT_TRUE(fs::is_empty(pictures / "images"));
  fs::remove_all(root);
}
