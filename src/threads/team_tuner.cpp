#include "threads/team_tuner.h"

#include <algorithm>

namespace surgecast {

TeamTuner::TeamTuner(int most, bool tune, bool start_small) {
  if (tune)
    for (int n = std::max(1, most); n > 1; n = (n + 1) / 2) candidates_.push_back(n);
  candidates_.push_back(tune ? 1 : std::max(1, most));
  best_.assign(candidates_.size(), -1.0);
  // The first round goes down from the whole team, or up from one thread.
  for (int i = 0; i < static_cast<int>(candidates_.size()); ++i) round_.push_back(i);
  if (start_small) std::reverse(round_.begin(), round_.end());
  if (candidates_.size() == 1) {
    at_ = -1;
    team_ = candidates_[0];
    return;
  }
  start_trial(0);
}

void TeamTuner::start_trial(int position) {
  at_ = position;
  steps_ = 0;
  sum_ = 0;
  team_ = candidates_[static_cast<size_t>(round_[static_cast<size_t>(position)])];
}

int TeamTuner::fastest_tried() const {
  int fastest = -1;
  for (int i = 0; i < static_cast<int>(best_.size()); ++i)
    if (best_[static_cast<size_t>(i)] >= 0 &&
        (fastest < 0 || best_[static_cast<size_t>(i)] < best_[static_cast<size_t>(fastest)]))
      fastest = i;
  return fastest;
}

void TeamTuner::settle(int index) {
  chosen_ = index;
  at_ = -1;
  steps_ = 0;
  team_ = candidates_[static_cast<size_t>(chosen_)];
}

void TeamTuner::took(double seconds) {
  if (candidates_.size() == 1 || seconds < 0) return;
  ++steps_;
  if (at_ < 0) {
    if (steps_ < kSettledSteps) return;
    // Try the chosen team and those beside it again, from the fresh times.
    round_.clear();
    best_.assign(candidates_.size(), -1.0);
    for (int i = std::max(0, chosen_ - 1); i <= std::min<int>(static_cast<int>(candidates_.size()) - 1, chosen_ + 1);
         ++i)
      round_.push_back(i);
    start_trial(0);
    return;
  }
  const size_t c = static_cast<size_t>(round_[static_cast<size_t>(at_)]);
  if (steps_ > 1) sum_ += seconds;  // the first settles in
  if (steps_ < 1 + kTrialSteps) return;
  best_[c] = sum_ / kTrialSteps;
  const int fastest = fastest_tried();
  const bool last = at_ + 1 >= static_cast<int>(round_.size());
  if (last || best_[c] > kGiveUp * best_[static_cast<size_t>(fastest)])
    settle(fastest);
  else
    start_trial(at_ + 1);
}

}  // namespace surgecast
