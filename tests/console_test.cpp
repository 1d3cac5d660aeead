// What a user sees on the terminal: the live progress line on stderr only when
// it is a terminal, never on stdout, and the closed-cell warning.
#include <gtest/gtest.h>

#include "test_util.h"

// After the model headers: termios names a flag CREAD.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace surgecast {
namespace {
using namespace test;

// Runs surgecast in `dir` with stderr on a pseudo-terminal and stdout in a
// file; returns what the terminal showed.
std::string run_on_terminal(const fs::path& dir, std::string& stdout_text, int& status) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    execl(SURGECAST_EXE, SURGECAST_EXE, static_cast<char*>(nullptr));
    _exit(121);
  }
  std::string shown;
  char buf[4096];
  while (true) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  close(master);
  stdout_text = read_text(dir / "stdout.txt");
  fs::remove(dir / "stdout.txt");
  return shown;
}

TEST(Console, LiveProgressOnlyOnATerminal) {
  ScratchDir d;
  small_bay(12, 8, 0.8f, 6.0f, 100000).write_to(d);
  std::string out;
  int status = -1;
  const std::string shown = run_on_terminal(d.path(), out, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(shown.find("step "), std::string::npos) << shown;
  EXPECT_NE(shown.find("left ~"), std::string::npos);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");  // erased at the end
  RunResult plain = run_surgecast(d.path());
  EXPECT_TRUE(non_warning_lines(plain.err).empty()) << plain.err;  // not a terminal: no progress
  EXPECT_EQ(out, plain.out);  // the transcript is the same either way
  EXPECT_EQ(out.find("step "), std::string::npos);
}

TEST(Console, WarnsAboutSubmergedClosedCells) {
  ScratchDir d;
  CaseFiles c = small_bay(12, 8, 0.8f, 1.0f, 100000);
  // Make the first land cell of row 4 (i = 6) closed; its ground is 0.35 m,
  // below twice the highest series level (1.6 m).
  std::vector<std::string> rows = lines_of(c.map);
  rows[3][0] = '2';
  c.map.clear();
  for (const auto& r : rows) c.map += r + "\n";
  c.write_to(d);
  RunResult r = run_surgecast(d.path());
  EXPECT_EQ(r.status, 0);
  // Row 4 of map.dat, its first column (internal cell (6, 3) behind the halo).
  EXPECT_EQ(without_frame_warning(r.err).rfind("surgecast: warning: 1 closed cell (code 2), the first at map.dat line 4, column 1 "
                        "[cell (6, 3)], lies below",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(lines_of(without_frame_warning(r.err)).size(), 1u);
  EXPECT_EQ(r.out.find("warning"), std::string::npos);
}

}  // namespace
}  // namespace surgecast
