# jointbus: build, test and run the example against the simulated bus.
#   make test      install missing Debian packages, build, run every test
#   make example   build, start a simulated bus of XL-330s, run examples/xl330_demo.py

PYTHON   ?= /usr/bin/python3
BUILD    ?= build
DEB_PKGS := g++ meson ninja-build pkg-config python3-dev python3-pytest libgtest-dev

.PHONY: all deps build test test-native test-python example bench clean

all: build

deps:
	@missing=""; for p in $(DEB_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	meson setup $(BUILD) -Dwerror=true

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

example: deps build
	PYTHONPATH=$(CURDIR)/$(BUILD):$(CURDIR)/tests $(PYTHON) examples/xl330_demo.py

clean:
	rm -rf $(BUILD)
