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

.PHONY: all deps setup build test test-cpp test-python run bench fuzz clean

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
	$(VENV)/bin/python -m pytest tests/python -q

test: test-cpp test-python

run: setup
	$(VENV)/bin/quorlin $(ARGS)

clean:
	rm -rf build
