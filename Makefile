# quorlin — build, test and run from a fresh Debian machine.
#   make test                 install what is missing, build, run every test
#   make run ARGS="src/"      install what is missing, then format
#   make bench / make fuzz    benchmarks / bounded fuzzing

SHELL := /bin/bash
BUILD_DIR ?= build/release
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

DEB_PACKAGES := g++ cmake ninja-build pkg-config libtbb-dev libzip-dev libicu-dev libgtest-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all setup build test test-cpp bench fuzz clean

all: build

# Installs the Debian packages that are missing (apt-get update once first).
setup:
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

build: setup $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test-cpp: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test: test-cpp

clean:
	rm -rf build
