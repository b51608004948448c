# Front door: `make test` sets up and runs every test, `make demo` dictates a
# sample recording into a window end to end, `make bench` runs the benchmarks, `make fuzz`
# builds the fuzzers and runs each for FUZZ_SECONDS from its seeds.
JOBS ?= $(shell nproc)
# `make -s` means quiet: build output goes to a log that is shown only when
# the build fails.
QUIET := $(findstring s,$(firstword -$(MAKEFLAGS)))
FUZZ_SECONDS ?= 60
FUZZERS := mcp_reader_fuzz mcp_handle_fuzz

.PHONY: all bootstrap bootstrap-tests configure build test sanitize-configure test-sanitize demo bench fuzz install-desktop clean

all: build

bootstrap:
	@scripts/bootstrap

# The tests also need Node.js for the official MCP client; the build and the
# demo do not.
bootstrap-tests:
	@scripts/bootstrap --tests

configure: bootstrap
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

# The tests need their programs, not the benchmarks (`make bench` builds those).
test: configure bootstrap-tests
	@cmake --build --preset default -j $(JOBS) --target test_programs
	@scripts/with-test-services ctest --preset default -j $(JOBS)

# One clang build serves the tests under the sanitizers and the fuzzers.
sanitize-configure: bootstrap
	@cmake --preset sanitize >/dev/null

test-sanitize: sanitize-configure bootstrap-tests
	@cmake --build --preset sanitize -j $(JOBS) --target test_programs
	@scripts/with-test-services ctest --preset sanitize -j $(JOBS)

# The demo builds only its program and keeps standard output for the
# transcript: build chatter goes to standard error (or to the log with -s).
demo: configure
ifeq ($(QUIET),s)
	@log=build/demo-build.log; mkdir -p build; \
	  cmake --build --preset default -j $(JOBS) --target sayloom sayloom-test-field >$$log 2>&1 || { cat $$log >&2; exit 1; }
	@SAYLOOM_DEMO_QUIET=1 scripts/demo
else
	@cmake --build --preset default -j $(JOBS) --target sayloom sayloom-test-field >&2
	@scripts/demo
endif

# Registers the built tray program with the desktop (its entry and the
# "sayloom:" link handler) for the current user.
install-desktop: configure
	@cmake --build --preset default -j $(JOBS) --target sayloom >&2
	@scripts/install-desktop build/default/src/sayloom

# Every benchmark under the private test services; fails naming a missed goal.
bench: build
	@scripts/run-benchmarks build/default/bench

# The fuzzers are built in the sanitizer build and run side by side; new
# inputs go to build/fuzz/corpus, crashes to build/fuzz/.
fuzz: sanitize-configure
	@cmake --build --preset sanitize -j $(JOBS) --target $(FUZZERS)
	@pids=""; for f in $(FUZZERS); do \
	  mkdir -p build/fuzz/corpus/$$f; \
	  build/sanitize/fuzz/$$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -artifact_prefix=build/fuzz/$$f- \
	    build/fuzz/corpus/$$f fuzz/seeds/$$f >build/fuzz/$$f.log 2>&1 & pids="$$pids $$!"; \
	done; status=0; \
	for p in $$pids; do wait $$p || status=1; done; \
	for f in $(FUZZERS); do \
	  if grep -q "Done [0-9]* runs" build/fuzz/$$f.log; then echo "fuzz: $$f clean: $$(grep -o 'Done [0-9]* runs' build/fuzz/$$f.log)"; \
	  else echo "fuzz: $$f FAILED"; tail -40 build/fuzz/$$f.log; status=1; fi; \
	done; exit $$status

clean:
	rm -rf build
