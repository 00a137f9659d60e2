# The two commands of the README: `make play` and `make test`.
# Both install the Debian packages they need first (once), then build.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)
PACKAGES   := cmake ninja-build pkg-config g++ libncurses-dev libsdl2-dev \
              libsndfile1-dev libadplug-dev libcli11-dev libgtest-dev
# what the tests and benchmarks use on top: a terminal, sound tools, the fuzzer, a free OP2 bank (freedoom)
TEST_PACKAGES := tmux sox bc python3 clang libclang-rt-dev freedoom
# what make deb uses: dpkg-shlibdeps finds the package's dependencies, lintian checks it
DEB_PACKAGES := dpkg-dev file lintian
# what make test-cluster uses: a Slurm cluster of this host, and GNU parallel
CLUSTER_PACKAGES := slurm-wlm munge parallel python3
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all deps test-deps build player play install deb test test-release test-asan test-fuzz test-cluster fuzz fuzz-build bench clean demo

all: build

# install NAMES: installs the Debian packages of the list that are missing
install = @missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing >/dev/null; \
	fi

deps:
	$(call install,$(PACKAGES))

include web/web.mk

# the package's lintian check is a test too
test-deps: deps
	$(call install,$(TEST_PACKAGES) $(DEB_PACKAGES))

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# the player alone, without the tests
player: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target velkaro

play: player
	$(BUILD)/velkaro examples/demo.mid

# PREFIX and DESTDIR as usual: make install PREFIX="$$PWD/stage". The
# manual page and the changelog are built files (gzipped): made here too, so
# a fresh clone installs without a full build first.
install: player
	cmake --build $(BUILD) -j $(JOBS) --target packaging_files
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(abspath $(PREFIX))"

deb: player
	$(call install,$(DEB_PACKAGES))
	cmake --build $(BUILD) --target packaging_files
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/velkaro_*.deb

test: test-release test-asan test-fuzz test-web test-cluster
	@echo "== summary"
	@for dir in $(BUILD) $(ASAN_BUILD); do \
	  printf '%-12s %s\n' "$$dir:" "$$(grep -h 'tests passed' $$dir/ctest.log)"; done
	@grep -hE '^browser.* tests: [0-9]+ passed' $(WEB_BUILD)/test/results.log | sed 's/^/browser:     /'
	@printf '%-12s %s\n' "cluster:" "$$(tail -n 1 $(BUILD)/cluster.log)"
	@for target in $(FUZZ_TARGETS); do \
	  awk -v t=$$target '/stat::number_of_executed_units/ { runs = $$2 } \
	    /stat::average_exec_per_sec/ { rate = $$2 } \
	    END { printf "%-12s %d executions in %d s, no fault (log: $(FUZZ_BUILD)/%s.log)\n", t ":", runs, \
	          rate ? runs / rate : 0, t }' $(FUZZ_BUILD)/$$target.log; done

# ctest's whole output goes to ctest.log in the build folder; on a failure it
# is shown, otherwise its last lines
run_ctest = cd $(1) && if $(2) ctest --output-on-failure -j $(JOBS) >ctest.log 2>&1; \
	then grep -E 'tests passed|Total Test time' ctest.log; else cat ctest.log; exit 1; fi

test-release: build test-deps
	@$(call run_ctest,$(BUILD),)

test-asan: test-deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKARO_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@$(call run_ctest,$(ASAN_BUILD),ASAN_OPTIONS=detect_leaks=1)

# A Slurm cluster of this host, started and ended by the test (as root: its
# node daemon starts the jobs), and GNU parallel render a collection in
# shards against one process; its whole output goes to cluster.log
test-cluster: build
	$(call install,$(CLUSTER_PACKAGES))
	@$(SUDO) bash tests/cluster/run.sh $(BUILD)/velkaro . >$(BUILD)/cluster.log 2>&1 && \
	  grep -E '^(== |[0-9]+ (outputs|manifest)|job |done in|passed)' $(BUILD)/cluster.log || { cat $(BUILD)/cluster.log; exit 1; }

# The fuzzers: the loader alone, and the whole player (speaker and FM,
# --skip-unknown on and off, synthesis on some inputs). Each starts from a
# copy of its starting songs in fuzz/corpus/, which so stay minimal; an input
# slower than FUZZ_TIMEOUT seconds or one that takes over FUZZ_RSS_MB is a
# fault. `make test` runs each for TEST_FUZZ_SECONDS.
FUZZ_TARGETS      := fuzz_loader fuzz_player
FUZZ_TIMEOUT      ?= 10
FUZZ_RSS_MB       ?= 2048
TEST_FUZZ_SECONDS ?= 30
fuzz_corpus = $(if $(filter fuzz_loader,$(1)),loader,player)
# The player's inputs may pass 64 KiB, so that General MIDI's tracks longer
# than a 16-bit length are reached (its mutator makes them; libFuzzer's own
# limit would be 4,096 bytes). The loader keeps libFuzzer's.
FUZZ_PLAYER_MAX_LEN ?= 131072
fuzz_max_len = $(if $(filter fuzz_player,$(1)),-max_len=$(FUZZ_PLAYER_MAX_LEN))
run_fuzzer = rm -rf $(FUZZ_BUILD)/corpus-$(1) && mkdir -p $(FUZZ_BUILD)/corpus-$(1) && \
	cp fuzz/corpus/$(call fuzz_corpus,$(1))/* $(FUZZ_BUILD)/corpus-$(1)/ && \
	echo "fuzzing $(1) for $(2) s" && \
	{ $(FUZZ_BUILD)/$(1) -max_total_time=$(2) -timeout=$(FUZZ_TIMEOUT) -rss_limit_mb=$(FUZZ_RSS_MB) $(call fuzz_max_len,$(1)) \
	  -dict=fuzz/smf.dict -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$(1)- $(FUZZ_BUILD)/corpus-$(1) \
	  >$(FUZZ_BUILD)/$(1).log 2>&1 || { tail -n 60 $(FUZZ_BUILD)/$(1).log; false; }; }

fuzz-build: test-deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)

fuzz: fuzz-build
	@$(foreach target,$(FUZZ_TARGETS),$(call run_fuzzer,$(target),$(FUZZ_SECONDS)) && ) true

test-fuzz: fuzz-build
	@$(foreach target,$(FUZZ_TARGETS),$(call run_fuzzer,$(target),$(TEST_FUZZ_SECONDS)) && ) true

# the peers the bench compares with; only the bench installs them
BENCH_PACKAGES := timidity fluidsynth fluid-soundfont-gm

bench: build test-deps fuzz-build web web-test-deps
	$(call install,$(BENCH_PACKAGES))
	bash bench/run.sh $(BUILD) "$(if $(QUICK),quick)" $(FUZZ_BUILD)

demo: build
	$(BUILD)/make_demo examples/demo.mid

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
