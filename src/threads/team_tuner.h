#pragma once
// The team of each step of a run whose thread count the program chose. On a
// machine shared with other work (other runs, other tenants of a virtual
// machine's host) a processor may be taken from the run for a while, and
// then every thread of the team waits for it at each barrier of the step, so
// that a smaller team can be faster than the whole. The results do not
// depend on the team, so the time loop may change it from step to step: the
// tuner tries teams of the whole, half, a quarter ... down to one thread,
// a few steps each, keeps the fastest on average (not the luckiest step: on
// a busy machine a large team has fast steps among many slow ones), and
// tries the teams beside it again every kSettledSteps steps, as the other
// work comes and goes.
#include <vector>

namespace surgecast {

class TeamTuner {
 public:
  // Steps a team is timed for in a trial, after one step to settle in.
  static constexpr int kTrialSteps = 3;
  // Steps on the chosen team between trials.
  static constexpr int kSettledSteps = 100;
  // A first round stops once a team is this many times slower than the
  // fastest so far.
  static constexpr double kGiveUp = 1.5;

  // `most`: the threads of the run (at least 1). Without `tune` (the user
  // gave the count) the team is always `most`; a tuner of one thread never
  // changes its team either. On a machine busy when the run starts
  // (`start_small`) the first round goes up from one thread instead, and
  // stops going up once a team is kGiveUp times slower than the fastest: a
  // large team's trial costs most where every processor is taken.
  TeamTuner(int most, bool tune, bool start_small = false);
  // The team of the next step.
  int team() const { return team_; }
  // The seconds the last step's passes took on team(); a negative value says
  // the step is not comparable (it did more than the others) and counts for
  // nothing.
  void took(double seconds);
  // The teams tried, from the most threads to one.
  const std::vector<int>& candidates() const { return candidates_; }

 private:
  void start_trial(int position);
  // The candidate of this round with the fastest mean (one has been tried).
  int fastest_tried() const;
  void settle(int index);

  std::vector<int> candidates_;
  std::vector<double> best_;  // mean step of each candidate in this round (< 0: untried)
  std::vector<int> round_;    // indices of the candidates of this round, in order
  int team_ = 1;
  int at_ = 0;       // position in round_ while trying, -1 when settled
  int steps_ = 0;    // steps on team_ since the trial or the settling began
  double sum_ = 0;   // seconds of the timed steps of the trial
  int chosen_ = 0;   // index of the settled candidate
};

}  // namespace surgecast
