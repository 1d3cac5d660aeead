# How ctest -j runs the suite, read by ctest after the discovered tests.
#
# PROCESSORS: the entries whose threads work together all through them (the
# thread-count runs, the kernels stepped on several threads) take two of the
# -j slots or more, so that ctest does not start more threads than there are
# processors. (A step uses no more threads than it has groups of x-lines or
# blocks of 32 y-lines: the small bay, 24 x 12, keeps 2 busy with 8-line
# groups, whatever it is given; the odd grid, 61 x 37, 5 in the second of
# its two runs.) ctest starts an entry only when that many slots are free at
# once, so these take few and start first. The ensemble tests run members
# side by side only for a small part of their time, and take one.
#
# OMP_WAIT_POLICY=passive for the entries that run OpenMP threads in the
# test process itself: waiting threads sleep at once, since on a busy machine
# a spinning waiter takes the processor from the thread it waits for. Results
# do not depend on how threads wait. (The program chooses its own waiting.)
#
# COST: the longest entries start first, so that none of them is left to run
# on its own at the end; roughly their seconds on a quiet machine, more for
# those that take several slots. ctest learns the others' times from earlier
# runs in the build directory. (A name that is no longer a test is passed
# over.)

set_tests_properties(Cal.StepScheduleIsTheReferenceStep PROPERTIES
  PROCESSORS 2 COST 5 ENVIRONMENT OMP_WAIT_POLICY=passive)
set_tests_properties(Threads.FlushToZeroInEveryThread PROPERTIES ENVIRONMENT OMP_WAIT_POLICY=passive)
foreach(count 2Threads 3Threads 8Threads AllProcessors)
  set_tests_properties(Threads/StoredResults.ComeOutOf/${count}
                       Threads/OddGrids.AgreeWithOneThread/${count} PROPERTIES PROCESSORS 2 COST 5)
endforeach()

set_tests_properties(Driver.ExampleGeneratorPicksAStableTimeStep PROPERTIES COST 4)
set_tests_properties(Checkpoints/KilledAndResumed.GiveTheFilesAndTranscriptOfARunNeverStopped/bay_1Thread
                     PROPERTIES COST 15)
set_tests_properties(Checkpoints/KilledAndResumed.GiveTheFilesAndTranscriptOfARunNeverStopped/bay_3Threads
                     PROPERTIES PROCESSORS 2 COST 20)
set_tests_properties(Checkpoints/KilledAndResumed.GiveTheFilesAndTranscriptOfARunNeverStopped/crossbay_3Threads
                     PROPERTIES PROCESSORS 2 COST 3)
set_tests_properties(Ensemble.PrepareRunResumeAndSummarize
                     Ensemble.PrepareUpdateMakesTheListTheStudy PROPERTIES COST 3.5)
set_tests_properties(Ensemble.StaleMembersAreToldFromRunningOnes
                     Inputs.RecordsBeyondTheLimitsAreReportedOnce PROPERTIES COST 2.5)
set_tests_properties(Fixed.AgreesWithPrintfOnManyValues PROPERTIES COST 2)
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
                     SweepLanes.ProgramOutputsAreTheSameInEveryWidth
                     Limits.LargestGridRuns
                     Results.OptionsLeaveTheRunsOwnFilesAsTheyWere
                     Results.GeoTiffsAndNetcdfHoldTheModelsFloats
                     Placement.TablesAndTranscriptFollowThePlacement
                     OutputFiles.DataReachTheDiskBeforeTheRenameAndTheDirectoryAfter
                     Map.LevelDrawsTheLastSnapshotOfTheLatestRun PROPERTIES COST 1)
foreach(part Part1Of6 Part2Of6 Part3Of6 Part4Of6 Part5Of6 Part6Of6)
  set_tests_properties(RunOutputs/KilledAtEveryRename.NoSetMixesTwoRunsAndTheRecordNeverLies/${part} PROPERTIES COST 5)
endforeach()
set_tests_properties(RunOutputs.AFullDiskEndsInOneErrorLineAndStatusOne
                     RunOutputs.AKeptOldTableIsRemovedAndPutBackOnlyForARunThatDidNotComplete PROPERTIES COST 3)
foreach(archive rsmc ibtracs hurdat2 atcf)
  set_tests_properties(Archives/ExampleCoast.BuildsChecksRunsFloodsAndMaps/${archive} PROPERTIES COST 2)
endforeach()
