// The strict reader of the land-cell tables: what it takes, what it refuses
// (naming file and line), and cells compared across tables of different widths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "io/error.h"
#include "io/table_reader.h"
#include "test_util.h"

namespace surgecast {
namespace {
using namespace test;

io::TableData read(const ScratchDir& d, const std::string& text, const io::TableLayout& layout) {
  d.write(layout.file, text);
  return io::read_table(d.path() / layout.file, std::string("m/") + layout.file, layout);
}

TEST(TableReader, ReadsTheLayoutTheRunWrites) {
  ScratchDir d;
  const io::TableData t = read(d, " x,y,dmax\n-25999.1, -8932.9,   0.6\n123456.0, -8932.9,******\n", io::kDmaxTable);
  ASSERT_EQ(t.rows(), 2u);
  EXPECT_EQ(t.x[0], "-25999.1");
  EXPECT_EQ(t.y[1], " -8932.9");
  EXPECT_FLOAT_EQ(t.x_value[1], 123456.0f);
  EXPECT_FLOAT_EQ(t.columns[0][0].v, 0.6f);
  EXPECT_FALSE(t.columns[0][0].beyond);
  EXPECT_TRUE(t.columns[0][1].beyond);
  EXPECT_EQ(io::kTimeTable.header(), "x,y,t00,t01,t02,t03,t04,t05");
}

// The largest table of a grid: its header line and a full line per cell,
// each line end allowed two bytes (CR LF). dmax.csv: " x,y,dmax\r\n" is 11
// bytes, a line 8 + 1 + 8 + 1 + 6 + 2 = 26 ("-25999.1, -8932.9,   0.6\r\n");
// time.csv: 30 bytes of header, a line of eight fields of 10 with their
// seven commas and line end, 89. Nine cells take 11 + 9 * 26 = 245 and
// 30 + 9 * 89 = 831 bytes; 8192 x 8192 cells of time.csv take
// 30 + 67108864 * 89 = 5972688926, far past the default bound. A snapshot of
// 4 lines of 7 levels: 4 * (7 * 10 + 2) = 288.
TEST(TableReader, SizeLimitOfAGrid) {
  EXPECT_EQ(io::table_size_limit(io::kDmaxTable, 9), 245u);
  EXPECT_EQ(io::table_size_limit(io::kTimeTable, 9), 831u);
  EXPECT_EQ(io::table_size_limit(io::kTimeTable, 8192u * 8192u), 5972688926u);
  EXPECT_EQ(std::string(" x,y,dmax\r\n-25999.1, -8932.9,   0.6\r\n").size(),
            io::table_size_limit(io::kDmaxTable, 1));
  EXPECT_EQ(io::snapshot_size_limit(4, 7), 288u);
}

TEST(TableReader, RefusesWhatTheRunDoesNotWrite) {
  const struct {
    const char* what;
    const char* text;
    const char* error;
  } cases[] = {
      {"empty", "", "m/dmax.csv:1: expected the header line \" x,y,dmax\", found end of file"},
      {"header without its blank", "x,y,dmax\n", "m/dmax.csv:1: expected the header line \" x,y,dmax\", found \"x,y,dmax\""},
      {"a field too narrow", " x,y,dmax\n-25999.1,-8932.9,   0.6\n",
       "m/dmax.csv:2: field 2 (y): expected a number with 1 decimal right-aligned in 8 characters, found 7 characters "
       "\"-8932.9\""},
      {"two decimals", " x,y,dmax\n-25999.1, -8932.9,  0.60\n", "m/dmax.csv:2: field 3 (dmax): expected a number"},
      {"not a number", " x,y,dmax\n-25999.1, -8932.9,   NaN\n", "m/dmax.csv:2: field 3 (dmax): expected a number"},
      {"blank field", " x,y,dmax\n-25999.1, -8932.9,      \n", "m/dmax.csv:2: field 3 (dmax): expected a number"},
      {"asterisks and a digit", " x,y,dmax\n-25999.1, -8932.9,*****1\n", "m/dmax.csv:2: field 3 (dmax)"},
      {"a field too many", " x,y,dmax\n-25999.1, -8932.9,   0.6,   0.1\n",
       "m/dmax.csv:2: expected 3 comma-separated fields (x,y,dmax), found 4"},
      {"an empty line", " x,y,dmax\n-25999.1, -8932.9,   0.6\n\n-25999.1, -8932.9,   0.6\n",
       "m/dmax.csv:3: expected 3 comma-separated fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    try {
      read(d, c.text, io::kDmaxTable);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  ScratchDir d;
  try {
    io::read_table(d.path() / "time.csv", "m/output/time.csv", io::kTimeTable);
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "m/output/time.csv: file not found (expected in " + d.path().string() + ")");
  }
  EXPECT_FALSE(fs::exists(d.path() / "time.csv"));  // and is not created
  // A FIFO is refused once opened, without waiting for a writer.
  ASSERT_EQ(mkfifo((d.path() / "time.csv").c_str(), 0644), 0);
  try {
    io::read_table(d.path() / "time.csv", "m/output/time.csv", io::kTimeTable);
    ADD_FAILURE() << "a FIFO was accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "m/output/time.csv: is not a regular file (a FIFO), expected a text file");
  }
}

TEST(TableReader, CellsAgreeAcrossWidths) {
  ScratchDir d;
  const std::string never = ",   99999.0,   99999.0,   99999.0,   99999.0,   99999.0,   99999.0\n";
  // x = 1234567.0 (9 characters) fits 10 but not 8: dmax.csv writes asterisks.
  const io::TableData time =
      read(d, " x,y,t00,t01,t02,t03,t04,t05\n 1234567.0,   -8932.9" + never + "  -25999.1,   -8932.9" + never,
           io::kTimeTable);
  const io::TableData dmax = read(d, " x,y,dmax\n********, -8932.9,   0.6\n-25999.1, -8932.9,   0.1\n", io::kDmaxTable);
  io::require_same_cells(time, dmax);
  io::require_same_cells(dmax, time);
  // -25999.1 fits 8 characters: asterisks there are another cell.
  const io::TableData other =
      read(d, " x,y,dmax\n********, -8932.9,   0.6\n********, -8932.9,   0.1\n", io::kDmaxTable);
  try {
    io::require_same_cells(time, other);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("m/dmax.csv:3: cell (x, y) = (********, -8932.9) differs from (-25999.1, "
                                         "-8932.9) on line 3 of m/time.csv"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace surgecast
