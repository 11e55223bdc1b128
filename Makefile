# jointbus: build, test and run the example against the simulated bus.
#   make test       install missing Debian packages, build, run every test
#   make test-asan  the same tests built with AddressSanitizer and UBSan, leak checks on
#   make fuzz       build the fuzz targets, run each for FUZZ_SECONDS (default 60)
#   make fuzz-long  the same, meant for long runs: make fuzz-long FUZZ_SECONDS=3600
#   make example    build, run every examples/*.py, each against its own simulated bus
#   make bench      build, time jointbus against the floor of this machine, write bench/RESULTS.md
#   make wheel      build the wheel users install (module and stubs), print its path
#   make check-wheel  install that wheel in a fresh virtual environment, run and type-check against it

PYTHON   ?= /usr/bin/python3
BUILD    ?= build
# Compiler warnings fail the build and the wheel where WERROR=true, as CI
# sets it (.ci/run); elsewhere they are printed.
WERROR   ?= false
DEB_PKGS := g++ meson ninja-build pkg-config python3-dev python3-pytest libgtest-dev
FUZZ_PKGS := clang-14 libclang-rt-14-dev

.PHONY: all deps fuzz-deps build test test-native test-python test-asan fuzz-build fuzz fuzz-long example bench \
        wheel check-wheel clean

all: build

# $(call apt_install,PACKAGES): install those of PACKAGES that are missing.
define apt_install
@missing=""; for p in $(1); do \
  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
done; \
if [ -n "$$missing" ]; then \
  echo "installing:$$missing"; \
  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
fi
endef

deps:
	$(call apt_install,$(DEB_PKGS))

fuzz-deps:
	$(call apt_install,$(FUZZ_PKGS))

$(BUILD)/build.ninja:
	meson setup $(BUILD) -Dwerror=$(WERROR)

build: $(BUILD)/build.ninja
	ninja -C $(BUILD)

test-native: build
	$(BUILD)/native-tests --gtest_brief=1

test-python: build
	PYTHONPATH=$(CURDIR)/$(BUILD) $(PYTHON) -m pytest -q tests

test: deps
	$(MAKE) build
	$(MAKE) test-native
	$(MAKE) test-python

# ---- sanitizers: GCC's AddressSanitizer and UBSan over the native tests and the
# Python module. The interpreter is not instrumented, so the runtime is
# preloaded; PYTHONMALLOC=malloc routes every Python allocation through it so
# that LeakSanitizer sees what the interpreter still references at exit
# instead of reporting its memory pools as leaks.
ASAN_BUILD ?= build-asan
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1 \
           LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
           UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

$(ASAN_BUILD)/build.ninja:
	CXX=g++ meson setup $(ASAN_BUILD) -Dbuildtype=debugoptimized -Db_sanitize=address,undefined \
	  -Db_lundef=false -Dcpp_args=-fno-omit-frame-pointer

test-asan: deps
	$(MAKE) $(ASAN_BUILD)/build.ninja
	ninja -C $(ASAN_BUILD)
	$(ASAN_ENV) $(ASAN_BUILD)/native-tests --gtest_brief=1
	@# The leak check must be armed: a block lost through the interpreter's call path fails.
	@! $(ASAN_ENV) LD_PRELOAD=$$(g++ -print-file-name=libasan.so) PYTHONMALLOC=malloc \
	  $(PYTHON) -c 'import ctypes; ctypes.CDLL(None).malloc(64)' 2>/dev/null \
	  || { echo "test-asan: LeakSanitizer did not report a leak; the run would prove nothing"; exit 1; }
	$(ASAN_ENV) LD_PRELOAD=$$(g++ -print-file-name=libasan.so) PYTHONMALLOC=malloc \
	  PYTHONPATH=$(CURDIR)/$(ASAN_BUILD) $(PYTHON) -m pytest -q tests

# ---- fuzzing: libFuzzer targets over the protocol layer, built with clang.
# Each run works on a copy of fuzz/corpus/<target> in $(FUZZ_DIR)/corpus, so
# the committed seeds never grow; crashes land in $(FUZZ_DIR)/artifacts.
FUZZ_CXX     ?= clang++-14
FUZZ_SECONDS ?= 60
FUZZ_DIR     ?= build-fuzz
FUZZ_TARGETS := fuzz_status_v1 fuzz_status_v2 fuzz_encode
FUZZ_FLAGS   := -std=c++20 -Wall -Wextra -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined \
                -fno-sanitize-recover=all -Isrc -Itests/native -Ifuzz -MMD -MP
FUZZ_SRCS    := $(wildcard src/io/*.cpp src/bus/*.cpp src/dynamixel_protocol/*.cpp src/feetech_protocol/*.cpp) \
                tests/native/scripted_port.cpp
FUZZ_OBJS    := $(FUZZ_SRCS:%.cpp=$(FUZZ_DIR)/obj/%.o)
.SECONDARY: $(FUZZ_OBJS) $(FUZZ_TARGETS:%=$(FUZZ_DIR)/obj/fuzz/%.o)

$(FUZZ_DIR)/obj/%.o: %.cpp
	@mkdir -p $(@D)
	$(FUZZ_CXX) $(FUZZ_FLAGS) -fsanitize=fuzzer-no-link -c $< -o $@

$(FUZZ_DIR)/fuzz_%: $(FUZZ_DIR)/obj/fuzz/fuzz_%.o $(FUZZ_OBJS)
	$(FUZZ_CXX) $(FUZZ_FLAGS) -fsanitize=fuzzer $^ -o $@

-include $(wildcard $(FUZZ_DIR)/obj/*/*.d $(FUZZ_DIR)/obj/*/*/*.d)

fuzz-build: fuzz-deps
	$(MAKE) $(FUZZ_TARGETS:%=$(FUZZ_DIR)/%)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-long: FUZZ_SECONDS = 3600
fuzz-long: fuzz

example: deps build
	@for script in examples/*.py; do \
	  echo "example: $$script"; \
	  PYTHONPATH=$(CURDIR)/$(BUILD):$(CURDIR)/tests $(PYTHON) $$script || exit 1; \
	done

# ---- benchmark: each transaction through jointbus against the least the
# machine allows for the same bytes (bench/run.py); strace counts the calls.
bench: deps
	$(call apt_install,strace)
	$(MAKE) build
	$(PYTHON) bench/run.py --build $(BUILD) --out bench/RESULTS.md

# ---- the wheel, built by meson-python with the interpreter the tests use, in
# a fresh build directory each time; pyproject.toml leaves the GoogleTest
# suite and the benchmark helpers out.
DIST ?= dist

wheel: deps
	$(call apt_install,python3-mesonpy python3-build)
	rm -f $(DIST)/jointbus-*.whl
	$(PYTHON) -m build --no-isolation --wheel --outdir $(DIST) --config-setting=setup-args=-Dwerror=$(WERROR) .
	@ls $(CURDIR)/$(DIST)/jointbus-*.whl

check-wheel: wheel
	$(call apt_install,python3-venv python3-mypy)
	bash tests/install/check.sh $(PYTHON) $(DIST)/jointbus-*.whl

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_DIR) $(DIST) .mesonpy-native-file.ini
