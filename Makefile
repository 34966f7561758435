# make test: install what is missing, build, run every test.
# make demo: install what is missing, build, show the control at work.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo

# Debian packages the build, the tests and the demo need.
PACKAGES ?= cmake ninja-build g++ pkg-config ccache libgtest-dev python3 clang libclang-rt-14-dev \
            libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev libopenjp2-7-dev libdcmtk-dev dcmtk zlib1g-dev ffmpeg python3-numpy

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:$$missing"; \
	  sudo=""; [ "$$(id -u)" -ne 0 ] && sudo=sudo; \
	  $$sudo apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2

demo: build
	@echo "== The control's members, as the type information declares them"
	@$(BUILD)/bin/vxavi members
	@echo
	@echo "== FileFilter(0): the filter text for open-file dialogs"
	@$(BUILD)/bin/vxavi call FileFilter 0 | tr '|' '\n' | head -8
	@echo "..."
	@echo
	@echo "== Properties through one control: SetDeinterlaceProperties, then read them back"
	@$(BUILD)/bin/vxavi call SetDeinterlaceProperties 1 2 3 4 5 -- GetDeinterlaceProperties

clean:
	rm -rf $(BUILD)

# Side-by-side benchmarks against the peers (Pillow, OpenCV); never part of the tests.
BENCH_PACKAGES := libbenchmark-dev python3-pil python3-opencv
bench:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(BENCH_PACKAGES)"
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) --target picture_bench sequence_bench
	@/usr/bin/python3 bench/pictures.py $(BUILD)
	@/usr/bin/python3 bench/sequences.py $(BUILD)
