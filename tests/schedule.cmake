# How ctest -j runs the suite, read by ctest after the discovered tests.
#
# PROCESSORS: an entry whose own code or whose runs keep several threads busy
# takes that many of the -j slots, so that ctest starts no more threads than
# there are processors. The thread-count runs keep fewer threads busy than
# they are given: a step uses no more threads than it has groups of x-lines
# or blocks of 32 y-lines (the small bay, 24 x 12: at most 3; the odd grid,
# 61 x 37: 5 with 8-line groups); an ensemble member of the small bay runs
# 2, its members side by side.
#
# OMP_WAIT_POLICY=passive for the entries that run OpenMP threads in the
# test process itself: waiting threads sleep at once, since on a busy machine
# a spinning waiter takes the processor from the thread it waits for. Results
# do not depend on how threads wait. (The program chooses its own waiting.)
#
# COST: the longest entries start first, so that none of them is left to run
# on its own at the end; roughly their seconds on a quiet machine. ctest
# learns the others' times from earlier runs in the build directory.
# (A name that is no longer a test is passed over.)

set_tests_properties(Cal.FusedStepsEqualTheKernelsInTurn PROPERTIES
  PROCESSORS 4 ENVIRONMENT OMP_WAIT_POLICY=passive)
set_tests_properties(Threads.FlushToZeroInEveryThread PROPERTIES ENVIRONMENT OMP_WAIT_POLICY=passive)

foreach(count 2Threads 3Threads 8Threads AllProcessors)
  set(busy 3)
  if(count STREQUAL "2Threads")
    set(busy 2)
  endif()
  set_tests_properties(Threads/StoredResults.ComeOutOf/${count} PROPERTIES PROCESSORS ${busy})
endforeach()
set_tests_properties(Threads/OddGrids.AgreeWithOneThread/2Threads PROPERTIES PROCESSORS 2)
set_tests_properties(Threads/OddGrids.AgreeWithOneThread/3Threads PROPERTIES PROCESSORS 3)
set_tests_properties(Threads/OddGrids.AgreeWithOneThread/8Threads
                     Threads/OddGrids.AgreeWithOneThread/AllProcessors PROPERTIES PROCESSORS 5)

# run --local -j 2 and -j 3.
set_tests_properties(Ensemble.PrepareRunResumeAndSummarize PROPERTIES PROCESSORS 4 COST 3.5)
set_tests_properties(Ensemble.PrepareUpdateMakesTheListTheStudy PROPERTIES PROCESSORS 6 COST 3.5)

set_tests_properties(Driver.ExampleGeneratorPicksAStableTimeStep PROPERTIES COST 4)
set_tests_properties(Ensemble.StaleMembersAreToldFromRunningOnes
                     Inputs.RecordsBeyondTheLimitsAreReportedOnce PROPERTIES COST 2.5)
foreach(part Part1Of4 Part2Of4 Part3Of4 Part4Of4)
  set_tests_properties(CrashSafety/KilledAtRandomMoments.LeaveWholeFilesOrNone/${part} PROPERTIES COST 1.5)
  set_tests_properties(Check/CarelessEdits.EachIsNamed/${part}
                       Driver/BadInputs.StopCleanly/${part} PROPERTIES COST 1.2)
endforeach()
set_tests_properties(Ensemble.AMemberHeldElsewhereIsLeftAlone
                     Results.WrongOptionsStopBeforeAnythingIsReadOrWritten
                     Inputs.OnlyRegularFilesOfABoundedSizeAreRead
                     Placement.BadPlacementFilesNameTheirLine
                     Inputs.CentralPressuresOutsideTheStormFormulasAreRejected
                     Gauges.BadGaugeFilesLeaveNoGaugeTable
                     Limits.LargestGridRuns PROPERTIES COST 1)
