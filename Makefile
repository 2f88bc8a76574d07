# The README's commands. `make run` and `make test` install what is missing first.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 15
RELEASE_BUILD ?= build-release
JOBS ?= 2
ACCOUNT_PORT ?= 4100
QUILLON_ACCOUNT_URL ?= http://127.0.0.1:$(ACCOUNT_PORT)

.PHONY: deps configure build run test test-core test-asan test-ui test-e2e test-scripts test-package \
	bench install package check-account-port clean fuzz fuzz-build test-fuzz format format-check lint

# The C++ sources that .clang-format governs.
FORMAT_SOURCES = $(shell find src tests fuzz tools/embed-assets \( -name '*.cpp' -o -name '*.h' \) | sort) \
	$(wildcard bench/*.cpp bench/host/*.cpp)

deps:
	bash scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja -DQUILLON_AUTOMATION=ON -DQUILLON_ACCOUNT_URL=$(QUILLON_ACCOUNT_URL)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A port that browsers block would only show "Load failed" in the app: refuse it before building.
check-account-port:
	bash scripts/check-port.sh $(ACCOUNT_PORT) $(QUILLON_ACCOUNT_URL)

run: check-account-port deps configure
	cmake --build $(BUILD) -j $(JOBS) --target app
	bash scripts/run-dev.sh $(BUILD) $(ACCOUNT_PORT) $(QUILLON_ACCOUNT_URL)

test: deps
	$(MAKE) format-check test-core test-asan test-ui test-e2e test-scripts test-package test-fuzz

test-core: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The core again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLON_CORE_ONLY=ON -DQUILLON_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test-ui:
	cd desktop && npx tsc --noEmit && npx vitest run
	node --test tools/
	node --test src/platform/

# The helper scripts' own tests: the account-site port check.
test-scripts:
	node --test scripts/

# The .deb round trip: build, install with apt, run, check the link handler, remove.
test-package:
	bash scripts/test-package.sh $(RELEASE_BUILD)

test-e2e: build
	@if [ -f scripts/run-e2e.sh ]; then bash scripts/run-e2e.sh $(BUILD); else echo "test-e2e: no journeys yet"; fi

# The libFuzzer targets in fuzz/, built with clang under ASan and UBSan in a build folder of their
# own. `make fuzz` runs each for FUZZ_SECONDS; `make test-fuzz` is a short smoke run of each.
fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DQUILLON_CORE_ONLY=ON -DQUILLON_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: deps fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

format:
	clang-format -i $(FORMAT_SOURCES)

format-check:
	@clang-format --dry-run --Werror $(FORMAT_SOURCES)

# Formatting, then the UI's type check and linter.
lint: format-check
	cd desktop && npx tsc --noEmit && npm run lint --if-present

bench: deps build
	bash bench/run.sh $(BUILD)

# Only a site named on the command line or in the environment reaches the release build; a plain
# `make install` or `make package` builds against the production account site.
RELEASE_SITE = $(if $(filter command line environment,$(origin QUILLON_ACCOUNT_URL)),QUILLON_ACCOUNT_URL=$(QUILLON_ACCOUNT_URL))

package: deps
	$(RELEASE_SITE) bash scripts/build-package.sh $(RELEASE_BUILD)

install: deps
	$(RELEASE_SITE) bash scripts/install-user.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD) desktop/dist
