# make run: set up, build and start the program.  make test: set up, build and run every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup web native build run test test-native test-web test-e2e bench clean

setup:
	@bash scripts/setup.sh

web: setup
	cd web && npm run build

native: web
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: build
	@bash scripts/run.sh $(BUILD)/vorn-screenshot

test: build
	@bash scripts/test.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) web/dist
