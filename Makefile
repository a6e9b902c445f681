# The two everyday commands: `make run` builds kwpeek and lists the keyword
# strings of the bundled examples; `make test` builds and runs every test,
# once plainly and once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the DOS programs in DOSBox and the Windows programs under wine.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
# The install builds apart, without tests, so the test builds stay as they are.
INSTALL_BUILD ?= build-install
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-plain test-sanitize test-replay dos test-dos win test-win bench fuzz \
  install clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWPEEK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/kwpeek '*.*'

test: test-plain test-sanitize test-replay test-dos test-win

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKWPEEK_SANITIZE=ON -DKWPEEK_TESTS=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The fuzz corpora replayed once more, built by clang under its sanitizers,
# which catch what gcc's let pass (pointer arithmetic that wraps, ...).
REPLAY_BUILD ?= build-replay
test-replay:
	CXX=clang++ cmake -S . -B $(REPLAY_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DKWPEEK_TESTS=OFF -DKWPEEK_REPLAYS=ON -DKWPEEK_SANITIZE=ON
	cmake --build $(REPLAY_BUILD) -j $(JOBS)
	ctest --test-dir $(REPLAY_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The DOS programs, $(DOS_BUILD)/KWPEEK.EXE and $(DOS_BUILD)/ZEROSWEE.EXE,
# built by the host's g++ from the same sources.
DOS_BUILD ?= build-dos
dos:
	cmake -S . -B $(DOS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/platform/dos/toolchain.cmake \
	  -DCMAKE_BUILD_TYPE=MinSizeRel
	cmake --build $(DOS_BUILD) -j $(JOBS)

# The DOS programs in DOSBox, the POSIX kwpeek giving the reference listings
# (needs dosbox and mtools). DOS_JOBS DOSBox sessions run side by side.
DOS_JOBS ?= 2
SAMPLES_DIR ?= ../shared/samples
test-dos: build dos
	DOS_BUILD=$(abspath $(DOS_BUILD)) KWPEEK=$(abspath $(BUILD))/kwpeek \
	  ZEROSWEEP=$(abspath $(BUILD))/zerosweep SAMPLES_DIR=$(abspath $(SAMPLES_DIR)) \
	  DOS_JOBS=$(DOS_JOBS) python3 tests/dos/test_dos.py

# The Windows programs, built by mingw-w64 from the same sources, linked
# statically: $(WIN_BUILD)/kwpeek.exe and $(WIN_BUILD)/zerosweep.exe for
# x86-64 (with the fuzz replayers), the same in $(WIN32_BUILD) for i686.
WIN_BUILD ?= build-win
WIN32_BUILD ?= build-win32
WIN_TOOLCHAIN = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/platform/win32/toolchain.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
win:
	cmake -S . -B $(WIN_BUILD) $(WIN_TOOLCHAIN) -DKWPEEK_REPLAYS=ON
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake -S . -B $(WIN32_BUILD) $(WIN_TOOLCHAIN) -DKWPEEK_WIN_ARCH=i686
	cmake --build $(WIN32_BUILD) -j $(JOBS)

# The Windows programs under wine, the POSIX kwpeek giving the reference
# listings (needs mingw-w64 and wine): one wine session in $(WIN_BUILD)/wine,
# WIN_JOBS cases side by side, and the fuzz replayers through ctest.
WIN_JOBS ?= 6
test-win: build win
	WIN_BUILD=$(abspath $(WIN_BUILD)) WIN32_BUILD=$(abspath $(WIN32_BUILD)) \
	  KWPEEK=$(abspath $(BUILD))/kwpeek ZEROSWEEP=$(abspath $(BUILD))/zerosweep \
	  SAMPLES_DIR=$(abspath $(SAMPLES_DIR)) WIN_JOBS=$(WIN_JOBS) python3 tests/win/test_win.py

# Times kwpeek against the read limit (cat) and grep on inputs it makes in a
# scratch folder, and fails when a goal is missed (see bench/README.md). Not
# part of make test: it needs a quiet machine, hyperfine and strace.
bench: build
	python3 bench/bench.py --kwpeek $(BUILD)/kwpeek --probe $(BUILD)/unpack_probe \
	  --samples $(SAMPLES_DIR)

# Fuzzes one target, TARGET (unpack_fuzz, scan_fuzz or cmdline_fuzz), on
# FUZZ_JOBS processes for FUZZ_SECONDS each, starting from its committed
# corpus in fuzz/corpus/ (and, for the unpacking, the bundled example and the
# sample executables beside the project when present). New inputs gather in
# $(FUZZ_BUILD)/corpus/TARGET, a failing input is saved in $(FUZZ_BUILD) as
# TARGET-crash-..., and with several jobs each one logs to fuzz-N.log there.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
TARGET ?= unpack_fuzz
FUZZ_SEEDS = $(abspath fuzz/corpus/$(TARGET) \
  $(if $(filter unpack_fuzz,$(TARGET)),examples $(wildcard ../shared/samples/*/)))
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DKWPEEK_FUZZ=ON -DKWPEEK_TESTS=OFF \
	  -DKWPEEK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(TARGET)
	mkdir -p $(FUZZ_BUILD)/corpus/$(TARGET)
	cd $(FUZZ_BUILD) && ./$(TARGET) -max_total_time=$(FUZZ_SECONDS) \
	  $(if $(filter-out 1,$(FUZZ_JOBS)),-jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS)) -max_len=65536 \
	  -artifact_prefix=$(TARGET)- corpus/$(TARGET) $(FUZZ_SEEDS)

install:
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWPEEK_TESTS=OFF
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target kwpeek zerosweep
	cmake --install $(INSTALL_BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(REPLAY_BUILD) $(FUZZ_BUILD) $(INSTALL_BUILD) $(DOS_BUILD) \
	  $(WIN_BUILD) $(WIN32_BUILD)
