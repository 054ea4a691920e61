# quorlin — build, test and run from a fresh Debian machine.
#   make test                 install what is missing, build, run every test
#   make run ARGS="src/"      install what is missing, then format
#   make setup                Debian packages, then .venv with quorlin and pytest
#   make bench / make fuzz    benchmarks / bounded fuzzing

SHELL := /bin/bash
BUILD_DIR ?= build/release
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

DEB_PACKAGES := g++ cmake ninja-build pkg-config libtbb-dev libzip-dev libicu-dev libgtest-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps setup build test test-cpp test-python test-sanitize run bench fuzz clean

all: build

# Installs the Debian packages that are missing (apt-get update once first).
deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD_DIR)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLIN_TESTS=ON

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test-cpp: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The Python side: a virtual environment in .venv with quorlin installed from
# this tree and pytest. The CMake build folder of the module persists in
# $(PY_BUILD_DIR), so a reinstall after a change recompiles only what changed,
# and the stamp skips pip altogether while no source changed.
VENV := .venv
PY_BUILD_DIR := build/python
PY_STAMP := $(VENV)/.quorlin-installed
PY_TOOLS := $(VENV)/.tools-installed
PY_SOURCES := pyproject.toml quorlin.pyi py.typed CMakeLists.txt \
  $(shell find src common pellwick worker_pool sql_tokenizer \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.txt' \) 2>/dev/null)

$(PY_TOOLS): | deps
	@python3 -c 'import venv, ensurepip' 2>/dev/null || { \
	  echo "Installing: python3-venv"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq python3-venv; }
	@python3 -c 'import os, sysconfig, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' || { \
	  echo "Installing: python3-dev"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq python3-dev; }
	python3 -m venv $(VENV)
	$(VENV)/bin/python -m pip install -q scikit-build-core pytest
	touch $@

$(PY_STAMP): $(PY_SOURCES) | $(PY_TOOLS)
	$(VENV)/bin/python -m pip install --no-build-isolation -C build-dir=$(PY_BUILD_DIR) .
	touch $@

setup: deps $(PY_STAMP)

test-python: setup
	QUORLIN_SLOW_TESTS=1 $(VENV)/bin/python -m pytest tests/python -q

# The C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_DIR := build/sanitize
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_TESTS=ON -DQUORLIN_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-cpp test-python test-sanitize

run: setup
	$(VENV)/bin/quorlin $(ARGS)

clean:
	rm -rf build

# Benchmarks: the programs in build/bench, a generated corpus in
# build/bench-corpus, the peers from PyPI in build/bench-venv; one table.
BENCH_RUNS ?= 5
BENCH_DIR := build/bench
BENCH_VENV := build/bench-venv
bench: setup
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF
	cmake --build $(BENCH_DIR) --target quorlin_bench bench_floor -j $(JOBS)
	python3 bench/gen_corpus.py build/bench-corpus --big
	@test -x $(BENCH_VENV)/bin/python || python3 -m venv $(BENCH_VENV)
	@$(BENCH_VENV)/bin/python -c 'import sqlparse, sqlfluff' 2>/dev/null || $(BENCH_VENV)/bin/pip install -q sqlparse sqlfluff
	@$(BENCH_VENV)/bin/python -c 'import sqlfmt' 2>/dev/null || $(BENCH_VENV)/bin/pip install -q shandy-sqlfmt || \
	  echo "shandy-sqlfmt does not install here: measured without it"
	python3 bench/run_bench.py --runs $(BENCH_RUNS)

# Bounded fuzzing with clang's libFuzzer, ASan and UBSan (FUZZ_SECONDS per target).
FUZZ_DIR := build/fuzz
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
fuzz: deps
	@missing=""; \
	for p in $(FUZZ_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
	cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)
