// Cases whose expected files come from an independent implementation of the
// same scheme (tests/data/crosscheck/README.md): every file byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

const fs::path kCases = fs::path(SURGECAST_TEST_DATA) / "crosscheck";

// Fields of a line: runs of characters between blanks and commas.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> v;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == ',') {
      if (!cur.empty()) v.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) v.push_back(cur);
  return v;
}

// Empty when equal; otherwise where the first difference is.
std::string first_difference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const auto e = lines_of(expected), a = lines_of(actual);
  for (size_t n = 0; n < std::max(e.size(), a.size()); ++n) {
    if (n >= e.size()) return "line " + std::to_string(n + 1) + ": an extra line \"" + a[n] + "\"";
    if (n >= a.size()) return "line " + std::to_string(n + 1) + ": missing, expected \"" + e[n] + "\"";
    if (e[n] == a[n]) continue;
    const auto ef = fields(e[n]), af = fields(a[n]);
    for (size_t k = 0; k < std::max(ef.size(), af.size()); ++k) {
      const std::string x = k < ef.size() ? ef[k] : "(none)", y = k < af.size() ? af[k] : "(none)";
      if (x != y)
        return "line " + std::to_string(n + 1) + ", field " + std::to_string(k + 1) + ": expected " + x + ", got " + y;
    }
    return "line " + std::to_string(n + 1) + ": spacing differs: expected \"" + e[n] + "\", got \"" + a[n] + "\"";
  }
  return "line ends differ";
}

// The case directories, in order.
std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kCases))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CrossCheck, TenCases) { EXPECT_EQ(case_names().size(), 10u); }

// One ctest entry per case, so that they run side by side.
class EveryCase : public testing::TestWithParam<std::string> {};

TEST_P(EveryCase, ByteForByte) {
  const fs::path c = kCases / GetParam();
  ScratchDir d;
  for (const char* f : {"card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"})
    fs::copy_file(c / f, d.path() / f);
  fs::create_directories(d.path() / "output");
  const RunResult r = run_surgecast(d.path());

  const int expected_status = std::stoi(read_text(c / "expected" / "status.txt"));
  if (expected_status == 0) EXPECT_EQ(r.status, 0) << r.err;
  else EXPECT_NE(r.status, 0) << "the run should stop";
  std::string diff = first_difference(read_text(c / "expected" / "stdout.txt"), r.out);
  EXPECT_EQ(diff, "") << "standard output: " << diff;

  std::vector<fs::path> expected;
  for (const auto& e : fs::recursive_directory_iterator(c / "expected"))
    if (e.is_regular_file() && e.path().filename() != "stdout.txt" && e.path().filename() != "status.txt")
      expected.push_back(fs::relative(e.path(), c / "expected"));
  std::sort(expected.begin(), expected.end());
  ASSERT_FALSE(expected.empty());
  for (const fs::path& rel : expected) {
    if (!fs::exists(d.path() / rel)) {
      ADD_FAILURE() << rel.string() << ": not written";
      continue;
    }
    diff = first_difference(read_text(c / "expected" / rel), read_text(d.path() / rel));
    EXPECT_EQ(diff, "") << rel.string() << ": " << diff;
  }
}

INSTANTIATE_TEST_SUITE_P(CrossCheck, EveryCase, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;  // bay-9001: bay_9001
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace surgecast
