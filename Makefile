# Front door: `make test` sets up and runs every test, `make demo` dictates a
# sample recording end to end, `make bench` runs the benchmarks.
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build test test-sanitize demo bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

test: build
	@scripts/with-test-services ctest --preset default -j $(JOBS)

test-sanitize: bootstrap
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	@scripts/with-test-services ctest --preset sanitize -j $(JOBS)

demo: build
	@scripts/demo

bench: build
	@for b in build/default/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
