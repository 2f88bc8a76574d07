# The README's commands. `make run` and `make test` install what is missing first.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= 2
ACCOUNT_PORT ?= 4100
QUILLON_ACCOUNT_URL ?= http://127.0.0.1:$(ACCOUNT_PORT)

.PHONY: deps configure build run test test-core test-asan test-ui test-e2e bench install clean

deps:
	bash scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja -DQUILLON_AUTOMATION=ON -DQUILLON_ACCOUNT_URL=$(QUILLON_ACCOUNT_URL)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target app
	bash scripts/run-dev.sh $(BUILD) $(ACCOUNT_PORT) $(QUILLON_ACCOUNT_URL)

test: deps
	$(MAKE) test-core test-asan test-ui test-e2e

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

test-e2e: build
	@if [ -f scripts/run-e2e.sh ]; then bash scripts/run-e2e.sh $(BUILD); else echo "test-e2e: no journeys yet"; fi

bench: deps build
	bash bench/run.sh $(BUILD)

install: deps
	$(if $(filter command line environment,$(origin QUILLON_ACCOUNT_URL)),QUILLON_ACCOUNT_URL=$(QUILLON_ACCOUNT_URL)) bash scripts/install-user.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) desktop/dist
