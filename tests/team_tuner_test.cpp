// The team of each step: the tuner tries halving teams, keeps the fastest,
// gives up going down once a team is much slower, and tries the teams beside
// its choice again after a while; a run whose team changes from step to step
// gives the bits of a run on one thread.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "threads/team_tuner.h"

namespace surgecast {
namespace {

// Runs the tuner for `steps` steps whose passes take seconds(team, step) and
// returns the team of every step.
std::vector<int> teams_of(TeamTuner& tuner, int steps, const std::function<double(int, int)>& seconds) {
  std::vector<int> teams;
  for (int k = 0; k < steps; ++k) {
    teams.push_back(tuner.team());
    tuner.took(seconds(tuner.team(), k));
  }
  return teams;
}

TEST(TeamTuner, CandidatesHalveDownToOne) {
  EXPECT_EQ(TeamTuner(15, true).candidates(), (std::vector<int>{15, 8, 4, 2, 1}));
  EXPECT_EQ(TeamTuner(16, true).candidates(), (std::vector<int>{16, 8, 4, 2, 1}));
  EXPECT_EQ(TeamTuner(3, true).candidates(), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(TeamTuner(1, true).candidates(), (std::vector<int>{1}));
  EXPECT_EQ(TeamTuner(0, true).candidates(), (std::vector<int>{1}));
}

TEST(TeamTuner, SettlesOnTheFastestAndGivesUpGoingDown) {
  // A machine where half the processors are taken: 15 threads wait for the
  // slow ones, 4 is fastest, and fewer than 4 are slower again.
  const std::map<int, double> cost = {{15, 3.0}, {8, 1.2}, {4, 1.0}, {2, 1.6}, {1, 3.2}};
  TeamTuner tuner(15, true);
  const std::vector<int> teams = teams_of(tuner, 60, [&](int team, int) { return cost.at(team); });
  // One step to settle in and kTrialSteps timed, for 15, 8, 4 and 2; 2 is
  // 1.6 times the fastest, so 1 is never tried.
  const int trial = 1 + TeamTuner::kTrialSteps;
  const std::vector<int> first_round(teams.begin(), teams.begin() + 4 * trial);
  std::vector<int> expected;
  for (int team : {15, 8, 4, 2}) expected.insert(expected.end(), trial, team);
  EXPECT_EQ(first_round, expected);
  for (size_t k = 4 * trial; k < teams.size(); ++k) ASSERT_EQ(teams[k], 4) << "step " << k;
}

TEST(TeamTuner, OnABusyMachineGoesUpFromOneThread) {
  // Every processor taken: a team waits at each barrier for threads the
  // system has put aside, so teams get slower as they grow past two.
  const std::map<int, double> cost = {{1, 1.0}, {2, 0.9}, {4, 1.5}, {8, 4.0}, {15, 9.0}};
  TeamTuner tuner(15, true, true);
  const std::vector<int> teams = teams_of(tuner, 30, [&](int team, int) { return cost.at(team); });
  // 1, 2 and 4 are tried (4 is 1.67 times the fastest, 2), never 8 or 15.
  const int trial = 1 + TeamTuner::kTrialSteps;
  std::vector<int> expected;
  for (int team : {1, 2, 4}) expected.insert(expected.end(), trial, team);
  EXPECT_EQ(std::vector<int>(teams.begin(), teams.begin() + 3 * trial), expected);
  for (size_t k = 3 * trial; k < teams.size(); ++k) ASSERT_EQ(teams[k], 2) << "step " << k;
}

TEST(TeamTuner, FollowsTheMachineAsItChanges) {
  // The other work goes away after step 50: the whole team is then the fastest.
  auto seconds = [](int team, int step) { return step < 50 ? (team == 8 ? 1.0 : 2.0) : 10.0 / team; };
  TeamTuner tuner(15, true);
  const std::vector<int> teams = teams_of(tuner, 400, seconds);
  EXPECT_EQ(teams[40], 8);
  // Each later trial looks one step up from its choice: 8, then 15.
  EXPECT_EQ(teams.back(), 15);
}

TEST(TeamTuner, ACountTheUserGaveIsKept) {
  // OMP_NUM_THREADS=4: every step on four threads, however slow.
  TeamTuner given(4, false);
  EXPECT_EQ(given.candidates(), (std::vector<int>{4}));
  for (int k = 0; k < 300; ++k) {
    ASSERT_EQ(given.team(), 4) << "step " << k;
    given.took(10.0 * k);
  }
}

TEST(TeamTuner, ChoosesByTheMeanNotTheLuckiestStep) {
  // Beside other work the whole team has one fast step in three and two
  // very slow ones (mean 2.1); one thread is steady at 1.0.
  TeamTuner tuner(2, true);
  const std::vector<int> teams = teams_of(tuner, 20, [](int team, int step) {
    return team == 1 ? 1.0 : (step % 3 == 1 ? 0.3 : 3.0);
  });
  EXPECT_EQ(teams.back(), 1);
}

TEST(TeamTuner, IgnoresStepsThatSayNothing) {
  TeamTuner tuner(8, true);
  // A step that did more than the others (negative seconds) counts for nothing.
  for (int k = 0; k < 10; ++k) tuner.took(-1.0);
  EXPECT_EQ(tuner.team(), 8);
  TeamTuner one(1, true);
  for (int k = 0; k < 300; ++k) {
    ASSERT_EQ(one.team(), 1);
    one.took(1.0);
  }
}

}  // namespace
}  // namespace surgecast
