# SPDX-License-Identifier: MIT
# The two everyday commands: `make run` builds kwpeek and lists the keyword
# strings of the bundled examples; `make test` builds and runs every test:
# the POSIX programs plainly, under AddressSanitizer and
# UndefinedBehaviorSanitizer, in strict POSIX mode and built by clang, then
# the DOS programs in DOSBox, the Windows programs under wine and the
# packages. Each first sets up what it needs (below).
# All the tests are ctest's: `ctest --test-dir build` runs the main build's,
# the host suites included; the DOS, Windows and cross-processor programs
# and the packages are built inside build/ by its own build (cmake/hosts.cmake).
# What the goals on the command line need, set up before anything is made
# (tools/needs, the one list): installed as root with apt-get; otherwise
# named in one line with the command that installs them, and make stops
# with status 2 before it builds. Only the goals below set up, and no run
# that makes nothing does: -n prints the set-up's command, -q and -t skip it.
NEEDS_run = build
NEEDS_install = build
NEEDS_test = test
NEEDS_bench = build posix bench
NEEDS_bench-dos = build dos
NEEDS_lint = lint
NEEDS := $(sort $(foreach goal,$(MAKECMDGOALS),$(NEEDS_$(goal))))
SETUP = tools/needs --setup $(NEEDS)
# make's one-letter flags, as the first word of MAKEFLAGS holds them.
MAKE_LETTERS := $(firstword -$(MAKEFLAGS))
ifneq ($(NEEDS),)
ifneq ($(findstring n,$(MAKE_LETTERS)),)
$(info $(SETUP))
else ifeq ($(findstring q,$(MAKE_LETTERS))$(findstring t,$(MAKE_LETTERS)),)
NEEDS_MISSING := $(shell $(SETUP))
ifneq ($(.SHELLSTATUS),0)
$(error $(or $(NEEDS_MISSING),tools/needs could not set up $(NEEDS)))
endif
endif
endif

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
# The programs alone, as installed: a release build apart from the test
# builds, without tests, so it needs no GoogleTest.
RELEASE_BUILD ?= build-release
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The real packed executables that the test suites and the fuzzing read.
SAMPLES_DIR ?= ../shared/samples
# WERROR=ON (CI sets it) makes every compiler warning an error, in each build.
WERROR ?= OFF
CONFIGURE = cmake -S . -DKWPEEK_WERROR=$(WERROR)
# The host suites' parallel cases, set when build/ is configured, so that
# a bare ctest runs them as make does: JOBS at most, DOS_JOBS DOSBox
# sessions and WIN_JOBS wine cases side by side. DIST_WINDOWS=0 leaves the
# Windows zips out of the packages.
DOS_JOBS ?= 2
WIN_JOBS ?= 6
DIST_WINDOWS ?= 1

.PHONY: all configure build release run test test-plain test-hosts test-sanitize test-portable \
  test-clang dos test-dos win test-win test-cross bench bench-dos fuzz install clean lint \
  check-format format

all: build

# The main build: the POSIX programs and their tests, and the other hosts'
# programs and the packages in folders of its own (cmake/hosts.cmake).
configure:
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
	  -DKWPEEK_HOST_SUITES=ON -DKWPEEK_SAMPLES_DIR=$(abspath $(SAMPLES_DIR)) \
	  -DKWPEEK_JOBS=$(JOBS) -DKWPEEK_DOS_JOBS=$(DOS_JOBS) -DKWPEEK_WIN_JOBS=$(WIN_JOBS) \
	  -DKWPEEK_DIST_WINDOWS=$(DIST_WINDOWS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

release:
	$(CONFIGURE) -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

run: release
	cd examples && ../$(RELEASE_BUILD)/kwpeek '*.*'

.PHONY: test-all
test: test-all
test-all: test-plain test-sanitize test-portable test-clang test-hosts

# The main build's POSIX tests: all its tests but the host suites'.
test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) -LE '^host$$'

# The other builds run the POSIX tests only: the host suites run once, in
# the main build.
TEST_BUILD = $(CONFIGURE) -DBUILD_TESTING=ON -DKWPEEK_HOST_SUITES=OFF \
  -DKWPEEK_SAMPLES_DIR=$(abspath $(SAMPLES_DIR))
test-sanitize:
	$(TEST_BUILD) -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKWPEEK_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The POSIX programs as a system without Linux's extras gets them: the
# host's files in strict POSIX mode, every capability that not all systems
# have switched off (the tests of one skip, saying why), and no Linux-only
# symbol left in the programs.
PORTABLE_BUILD ?= build-portable
LINUX_ONLY_SYMBOLS = renameat2|getentropy
test-portable:
	$(TEST_BUILD) -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWPEEK_PORTABLE=ON
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	@if nm -D $(PORTABLE_BUILD)/kwpeek $(PORTABLE_BUILD)/zerosweep | grep -E -w '$(LINUX_ONLY_SYMBOLS)'; then \
	  echo "the portable programs use a Linux-only symbol"; exit 1; fi
	ctest --test-dir $(PORTABLE_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The POSIX build and all its tests, the fuzz corpora's replays included,
# compiled by clang under its sanitizers, which catch what gcc's let pass
# (pointer arithmetic that wraps, ...).
CLANG_BUILD ?= build-clang
test-clang:
	CXX=clang++ $(TEST_BUILD) -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKWPEEK_SANITIZE=ON
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The host suites are the main build's ctest tests host.dos, host.win,
# host.dist, host.s390x and host.aarch64 (the last two labelled cross too),
# each run by tests/host-suite on the programs built in $(BUILD); a suite
# whose tools are missing is skipped, naming the packages it lacks
# (tools/needs), unless REQUIRE_ALL_HOSTS=1, which CI sets. After the
# tests, the skipped suites' lines are said again.
define host_ctest
	@status=0; ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) \
	  $(1) || status=$$?; \
	grep -h '^[a-z0-9]* suite skipped: ' $(BUILD)/Testing/Temporary/LastTest.log || :; \
	exit $$status
endef

# Every host suite.
test-hosts: build
	$(call host_ctest,-L '^host$$')

# The DOS programs, $(BUILD)/dos/KWPEEK.EXE and ZEROSWEE.EXE, built by the
# host's g++ from the same sources; their suite runs them in DOSBox, the
# POSIX kwpeek giving the reference listings (needs dosbox and mtools).
dos: configure
	cmake --build $(BUILD) -j $(JOBS) --target host_dos
test-dos: build
	$(call host_ctest,-R '^host\.dos$$')

# The Windows programs, built by mingw-w64 from the same sources, linked
# statically: $(BUILD)/win64/*.exe for x86-64 (with the fuzz replayers),
# the same in $(BUILD)/win32 for i686; their suite runs them under wine,
# the x86-64 ones then the i686 ones.
win: configure
	cmake --build $(BUILD) -j $(JOBS) --target host_win64 host_win32
test-win: build
	$(call host_ctest,-R '^host\.win$$')

# The POSIX programs built for s390x and aarch64 in $(BUILD)/s390x and
# $(BUILD)/aarch64, and the end-to-end suite run on each under qemu-user.
test-cross: build
	$(call host_ctest,-L '^cross$$')

# Times kwpeek against the read limit (cat) and grep on inputs it makes in a
# scratch folder, and each form of the pair search in memory, and fails when
# a goal is missed (see bench/README.md). Not part of make test: it needs a
# quiet machine, hyperfine and strace.
bench: build
	python3 bench/bench.py --kwpeek $(BUILD)/kwpeek --probe $(BUILD)/unpack_probe \
	  --timer $(BUILD)/pair_timer --samples $(SAMPLES_DIR)

# Times KWPEEK.EXE in DOSBox at fixed cycles in the emulated machine's own
# time, against a packed program's decoding in memory and a plain read of a
# text, and fails when a goal is missed (see bench/README.md). Needs dosbox.
bench-dos: dos
	python3 bench/bench_dos.py --dos-build $(BUILD)/dos --samples $(SAMPLES_DIR)

# Fuzzes one target, TARGET (unpack_fuzz, scan_fuzz or cmdline_fuzz), on
# FUZZ_JOBS processes for FUZZ_SECONDS each, starting from its committed
# corpus in fuzz/corpus/ (and, for the unpacking, the bundled example and the
# sample executables in SAMPLES_DIR when present). New inputs gather in
# $(FUZZ_BUILD)/corpus/TARGET, a failing input is saved in $(FUZZ_BUILD) as
# TARGET-crash-..., and with several jobs each one logs to fuzz-N.log there.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
TARGET ?= unpack_fuzz
FUZZ_SEEDS = $(abspath fuzz/corpus/$(TARGET) \
  $(if $(filter unpack_fuzz,$(TARGET)),examples $(wildcard $(SAMPLES_DIR)/*/)))
fuzz:
	CXX=clang++ $(CONFIGURE) -B $(FUZZ_BUILD) -DKWPEEK_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DKWPEEK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(TARGET)
	mkdir -p $(FUZZ_BUILD)/corpus/$(TARGET)
	cd $(FUZZ_BUILD) && ./$(TARGET) -max_total_time=$(FUZZ_SECONDS) \
	  $(if $(filter-out 1,$(FUZZ_JOBS)),-jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS)) -max_len=65536 \
	  -artifact_prefix=$(TARGET)- corpus/$(TARGET) $(FUZZ_SEEDS)

# The release programs, stripped, and their manual pages.
install: release
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

# The tree's own checks, which CI runs beside make test (whose ctest lints
# the manual pages): the C++ sources are laid out as .clang-format says
# (written for clang-format 14; make format lays them out so), the shell
# scripts pass shellcheck and the Python files pyflakes.
LINT = check-format check-shell check-python
.PHONY: check-shell check-python
lint: $(LINT)

# The tree's files but the build folders', by find's tests (TREE_FILES).
TREE_FILES = find . \( -name .git -o -name 'build*' -o -name dist -o -name __pycache__ \) -prune \
  -o -type f $(1)
SHELLCHECK ?= shellcheck
SHELL_SCRIPTS = $(sort $(shell $(call TREE_FILES,-exec awk \
  'FNR == 1 && /^\#!.*[/ ](ba|da)?sh( |$$)/ { print FILENAME } { nextfile }' {} +)))
check-shell:
	$(SHELLCHECK) $(SHELL_SCRIPTS)

PYFLAKES ?= pyflakes3
PYTHON_FILES = $(sort $(shell $(call TREE_FILES,-name '*.py' -print)))
check-python:
	$(PYFLAKES) $(PYTHON_FILES)

CLANG_FORMAT ?= clang-format
FORMATTED = $(sort $(shell find bench fuzz kwpeek platform tests zerosweep \
  -name '*.cpp' -o -name '*.h'))
check-format:
	$(CLANG_FORMAT) --dry-run --Werror $(FORMATTED)

format:
	$(CLANG_FORMAT) -i $(FORMATTED)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD) $(PORTABLE_BUILD) \
	  $(CLANG_BUILD)

# The packages of a release, in $(BUILD)/dist: the Debian package, the
# DOS zip, a zip for each Windows build and SHA256SUMS, built apart in
# $(BUILD)/package (Release, Debian's hardening flags, no tests). Every time
# in the packages is SOURCE_DATE_EPOCH, else the last commit's date
# (packaging/dist.cmake), so two runs on one commit write the same bytes.
# make test-dist checks the packages against the builds, and against a
# second make dist elsewhere.
.PHONY: dist test-dist
dist: configure
	cmake --build $(BUILD) -j $(JOBS) --target dist

test-dist: build
	$(call host_ctest,-R '^host\.dist$$')
