# make run: set up, build the program and start it.  make test: set up, build everything and run every test.
# A target with nothing changed does nothing: the page is built again only when its sources change,
# and its embedding follows the built files.
BUILD ?= build
JOBS ?= $(shell nproc)

WEB_SOURCES := $(shell find web/src -type f ! -name '*.test.*' 2>/dev/null) \
  $(wildcard web/index.html web/package.json web/package-lock.json web/vite.config.ts web/tsconfig*.json web/node_modules/.vorn-lock)
WEB_BUILT := web/dist/index.html

.PHONY: setup web configure native app build run test test-native test-web test-e2e bench clean

setup:
	@bash scripts/setup.sh

$(WEB_BUILT): $(WEB_SOURCES) | setup
	cd web && npm run build
	@touch $@

web: setup $(WEB_BUILT)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure: $(BUILD)/CMakeCache.txt

# The program alone: what running it needs.
app: web configure
	cmake --build $(BUILD) -j $(JOBS) --target vorn-screenshot

# The program, every test and every benchmark.
native: web configure
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: app
	@bash scripts/run.sh $(BUILD)/vorn-screenshot

test: build
	@bash scripts/test.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) web/dist
