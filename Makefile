# The README's commands. `make run` and `make test` install what is missing first.
SHELL := /bin/bash
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 15
RELEASE_BUILD ?= build-release
JOBS ?= 2
ACCOUNT_PORT ?= 4100
QUILLON_ACCOUNT_URL ?= http://127.0.0.1:$(ACCOUNT_PORT)
# The account sites of `make run` and the tests send the sign-in state back, so a callback without
# it is refused from the first sign-in.
QUILLON_REQUIRE_SIGN_IN_STATE ?= ON
# The benchmarks are built only for `make bench`.
BENCH ?= OFF

.PHONY: deps configure build run test test-core test-asan test-ui test-e2e test-scripts test-package \
	bench install package check-account-port clean sanitize-build fuzz test-fuzz format format-check lint

# The C++ sources that .clang-format governs.
FORMAT_SOURCES = $(shell find src tests fuzz tools/embed-assets \( -name '*.cpp' -o -name '*.h' \) | sort) \
	$(wildcard bench/*.cpp bench/host/*.cpp)

deps:
	bash scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja -DQUILLON_AUTOMATION=ON -DQUILLON_BENCH=$(BENCH) \
		-DQUILLON_ACCOUNT_URL=$(QUILLON_ACCOUNT_URL) \
		-DQUILLON_REQUIRE_SIGN_IN_STATE=$(QUILLON_REQUIRE_SIGN_IN_STATE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A port that browsers block would only show "Load failed" in the app: refuse it before building.
check-account-port:
	bash scripts/check-port.sh $(ACCOUNT_PORT) $(QUILLON_ACCOUNT_URL)

run: check-account-port deps configure
	cmake --build $(BUILD) -j $(JOBS) --target app
	bash scripts/run-dev.sh $(BUILD) $(ACCOUNT_PORT) $(QUILLON_ACCOUNT_URL)

test: deps
	$(MAKE) lint test-core test-asan test-ui test-e2e test-scripts test-package test-fuzz

test-core: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The display-free core built once with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# for both its tests and the libFuzzer targets in fuzz/. At -O1, since unoptimised fuzzers try
# several times fewer inputs in their time; asserts stay on.
sanitize-build:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DQUILLON_CORE_ONLY=ON -DQUILLON_SANITIZE=ON -DQUILLON_FUZZ=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

# The core tests again under the sanitizers.
test-asan: sanitize-build
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# The UI's type check is part of `make lint`, which `make test` runs first.
test-ui:
	cd desktop && npx vitest run
	node --test tools/
	node --test src/platform/

# The helper scripts' own tests: the account-site port check, and that each build folder embeds
# the UI it built.
test-scripts:
	node --test scripts/

# The .deb round trip: build, install with apt, run, check the link handler, remove.
test-package:
	JOBS=$(JOBS) bash scripts/test-package.sh $(RELEASE_BUILD)

test-e2e: build
	bash scripts/run-e2e.sh $(BUILD)

# The libFuzzer targets of the sanitizer build: `make fuzz` runs each for FUZZ_SECONDS;
# `make test-fuzz` is a short smoke run of each.
fuzz: deps sanitize-build
	bash fuzz/run.sh $(SANITIZE_BUILD) $(FUZZ_SECONDS)

test-fuzz: sanitize-build
	bash fuzz/run.sh $(SANITIZE_BUILD) $(FUZZ_SMOKE_SECONDS)

format:
	clang-format -i $(FORMAT_SOURCES)

format-check:
	@clang-format --dry-run --Werror $(FORMAT_SOURCES)

# Formatting, the UI's folders importing one way only, then the UI's type check and linter.
lint: format-check
	node tools/folder-graph/folderGraph.mjs desktop/src
	cd desktop && npx tsc --noEmit && npm run lint

bench: deps
	$(MAKE) build BENCH=ON
	bash bench/run.sh $(BUILD)

# Only a site named on the command line or in the environment reaches the release build; a plain
# `make install` or `make package` builds against the production account site. Whether that site
# echoes the sign-in state cannot be checked from here, so the release build learns it (the
# scripts turn QUILLON_REQUIRE_SIGN_IN_STATE off) unless the user sets it.
RELEASE_SITE = $(if $(filter command line environment,$(origin QUILLON_ACCOUNT_URL)),QUILLON_ACCOUNT_URL=$(QUILLON_ACCOUNT_URL))
RELEASE_STATE = $(if $(filter command line environment,$(origin QUILLON_REQUIRE_SIGN_IN_STATE)),QUILLON_REQUIRE_SIGN_IN_STATE=$(QUILLON_REQUIRE_SIGN_IN_STATE))

package: deps
	$(RELEASE_SITE) $(RELEASE_STATE) JOBS=$(JOBS) bash scripts/build-package.sh $(RELEASE_BUILD)

install: deps
	$(RELEASE_SITE) $(RELEASE_STATE) bash scripts/install-user.sh

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(RELEASE_BUILD) desktop/dist
