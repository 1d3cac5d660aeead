# Surgecast: `make run` builds and runs the bundled example; `make test` builds
# and runs the tests.
BUILD ?= build
# Processors for building (and twice as many tests at once): JOBS=N if given,
# else the -j N make was given, else all of them.
MAKE_J = $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS)))
NJOBS = $(or $(JOBS),$(MAKE_J),$(shell nproc))
# The inner build runs its own N jobs rather than joining make's job server.
CMAKE_BUILD = MAKEFLAGS= cmake --build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

PREFIX ?= /usr/local

.PHONY: all build programs test run coast clean bench test-sanitize fuzz test-cluster regression-data install

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	$(CMAKE_BUILD) $(BUILD) -j $(NJOBS)

# Twice as many tests as processors at once: most of them wait on the runs
# they start.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $$((2 * $(NJOBS)))

# surgecast, surgecast-map, surgecast-ensemble and surgecast-case into $(PREFIX)/bin, the
# results module into $(PREFIX)/lib/surgecast, the README and the examples
# into $(PREFIX)/share.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) runs

# The bundled example: a fresh copy of examples/bay in runs/bay, the run (with
# its GeoTIFFs and NetCDF file in runs/bay/rasters), its maps and a summary.
EXAMPLE_FILES = card.dat map.dat depth.txt TyphoonTrack.dat e_mon.out
# Only the two programs it uses are built; the transcript goes to a file while
# a line per 10 % of the steps, taken from its progress lines, goes to stderr.
programs: $(BUILD)/CMakeCache.txt
	$(CMAKE_BUILD) $(BUILD) -j $(NJOBS) --target surgecast surgecast-map

run: programs
	@rm -rf runs/bay && mkdir -p runs/bay/output
	@cd examples/bay && cp $(EXAMPLE_FILES) ../../runs/bay/
	@echo "Running the example bay in runs/bay (transcript in runs/bay/transcript.txt) ..."
	@cd runs/bay && { ../../$(BUILD)/surgecast --rasters rasters; echo $$? > .status; } | tee transcript.txt | \
	  awk '$$1 == "Step=" { p = int(10 * $$2 / $$4); if (p > shown) { shown = p; \
	    printf "  %3d %%  step %d of %d, model time %.1f h\n", 10 * p, $$2, $$4, $$6 / 60 > "/dev/stderr"; fflush() } } \
	    /:::CAL END:::/ { print "  100 %  done" > "/dev/stderr" }'; \
	  status=$$(cat .status); rm -f .status; [ "$$status" = 0 ] || { echo "surgecast failed (status $$status)" >&2; exit 1; }
	@$(BUILD)/surgecast-map depth runs/bay > /dev/null
	@$(BUILD)/surgecast-map arrival runs/bay --depth 0.5 > /dev/null
	@$(BUILD)/surgecast-map level runs/bay --snapshot most-flooded > runs/bay/.level
	@echo "Results in runs/bay/output: time.csv dmax.csv Xmax.csv, snapshots outNNN.dat,"
	@level=$$(basename "$$(cat runs/bay/.level)"); rm -f runs/bay/.level; \
	  echo "maps map-depth.png map-arrival-0.5m.png $$level (the snapshot with the most flooded land)"
	@echo "Rasters in runs/bay/rasters: max_depth.tif max_momentum_flux.tif arrival_*.tif max_speed.tif"
	@echo "max_depth_x_speed.tif time_flooded_0p2m.tif land_mask.tif (GeoTIFF, EPSG:6677; max_depth.qml a"
	@echo "QGIS style) and surgecast.nc (CF-1.8 NetCDF: the same fields, the bed, and the water level and"
	@echo "depth of every snapshot)"
	@$(BUILD)/surgecast-map summary runs/bay

# The example coast: examples/coast's raster, best track and tide made into a
# case in runs/coast (fresh each time) by surgecast-case, run placed (its
# GeoTIFFs and NetCDF file in runs/coast/rasters) and mapped.
coast: $(BUILD)/CMakeCache.txt
	$(CMAKE_BUILD) $(BUILD) -j $(NJOBS) --target surgecast surgecast-map surgecast-case
	@rm -rf runs/coast
	@echo "Building and running the example coast in runs/coast ..."
	@examples/coast/run.sh $(BUILD) runs/coast
	@echo "Case report in runs/coast/case-build.txt; the run's transcript and warnings in"
	@echo "runs/coast/transcript.txt and warnings.txt"
	@echo "Results in runs/coast/output: time.csv dmax.csv Xmax.csv, snapshots outNNN.dat,"
	@echo "maps map-depth.png map-arrival-0.5m.png and map-level-outNNN.png (the snapshot with the most"
	@echo "flooded land)"
	@echo "Rasters in runs/coast/rasters: max_depth.tif arrival_*.tif ... and surgecast.nc"
	@echo "(GeoTIFF in EPSG:32653, on the calendar time of the storm)"

# Rewrites the stored outputs of the regression case and their provenance
# after an intended change of results (then check with make test and git diff).
regression-data: build
	tests/data/regression/regenerate.sh $(CURDIR)/$(BUILD)/surgecast

# Speed and memory on generated cases, against the recorded baseline commit;
# the figures go to $(BUILD)/bench/results.json.
bench: build
	BUILD=$(BUILD) JOBS=$(NJOBS) python3 bench/bench.py

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the grid bounds checks on.
test-sanitize:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSURGECAST_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1"
	$(CMAKE_BUILD) build-asan -j $(NJOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(NJOBS)

# libFuzzer targets for every reader and the free-format parser (clang),
# each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	CXX=clang++ cmake -S . -B build-fuzz -DSURGECAST_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	$(CMAKE_BUILD) build-fuzz -j $(NJOBS) --target fuzzers
	fuzz/run.sh $(CURDIR)/build-fuzz $(FUZZ_SECONDS)

# The ensemble on a real one-node Slurm cluster (needs slurm-wlm and munge).
test-cluster: build
	tests/cluster/run.sh $(CURDIR)/$(BUILD)
