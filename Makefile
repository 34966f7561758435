# make test: install what is missing, build, run every test.
# make demo: install what the tools need, build the libraries and the tools, show the control at work.
BUILD ?= build
DEMO ?= $(BUILD)/demo
BUILD_TYPE ?= RelWithDebInfo

# Debian packages: what the libraries, the tools and the demo need, and what
# the tests need beside them (GoogleTest, clang for the fuzz targets, an X
# server, the format checker, PIL for the Python examples of the README,
# clang-tidy for 'make tidy').
DEMO_PACKAGES ?= cmake ninja-build g++ pkg-config ccache python3 \
            libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev libopenjp2-7-dev libdcmtk-dev libxcb1-dev \
            libxcb-shm0-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev zlib1g-dev ffmpeg libgtk-3-dev
PACKAGES ?= $(DEMO_PACKAGES) libgtest-dev clang libclang-rt-14-dev clang-format clang-tidy dcmtk xvfb x11-apps python3-numpy \
            python3-pil \
            libx11-dev xdotool \
            python3-pip python3-setuptools
# Build flags for CMake (the CI build adds -DVX_WERROR=ON).
CMAKE_FLAGS ?=

.PHONY: all deps configure build test tidy demo demo-build install bench sweep clean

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

# Configured again every time: a tree first configured for the demo finds
# GoogleTest once the tests' packages are there.
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2

# make tidy: clang-tidy's checks (.clang-tidy) over the project's own sources,
# each compiled as the build compiles it (the build's compile_commands.json);
# any finding fails. TIDY_JOBS files are checked at once.
TIDY_JOBS ?= 1
TIDY_DIRS := platform control picture source writer bridge helper protocol tools tests
space := $(subst ,, )
tidy: build
	@run-clang-tidy -quiet -p $(BUILD) -j $(TIDY_JOBS) \
	  '^$(CURDIR)/($(subst $(space),|,$(TIDY_DIRS)))/' >$(BUILD)/tidy.log 2>&1 || \
	  { grep -E -A3 'warning:|error:' $(BUILD)/tidy.log; echo "clang-tidy found the above (log: $(BUILD)/tidy.log)"; exit 1; }

# The demo builds the libraries and the tools only, quietly (the log is kept).
demo-build:
	@$(MAKE) --no-print-directory configure PACKAGES="$(DEMO_PACKAGES)"
	@echo "Building the libraries and the tools (log: $(BUILD)/demo-build.log) ..."
	@cmake --build $(BUILD) --target deliverables >$(BUILD)/demo-build.log 2>&1 || { tail -40 $(BUILD)/demo-build.log; exit 1; }

demo: demo-build
	@echo "== The control's members, as the type information declares them"
	@$(BUILD)/bin/vxavi members
	@echo
	@echo "== FileFilter(0): the filter text for open-file dialogs"
	@$(BUILD)/bin/vxavi call FileFilter 0 | tr '|' '\n' | head -8
	@echo "..."
	@echo
	@echo "== Properties through one control: SetDeinterlaceProperties, then read them back"
	@$(BUILD)/bin/vxavi call SetDeinterlaceProperties 1 2 3 4 5 -- GetDeinterlaceProperties
	@echo
	@echo "== A numbered image sequence opened as a video: shot_0000.png ... shot_0011.png"
	@echo "   (pictures made by the control itself) with a camera header shot.cih beside them"
	@d=$$(mktemp -d) && for n in 00 01 02 03 04 05 06 07 08 09 10 11; do \
	  $(BUILD)/bin/vxavi call CreatePicture 64 48 $$((1$$n * 20 % 256)) 24 --out $$d/shot_00$$n.png >/dev/null || exit 1; done && \
	  printf '#Camera Information Header\r\nRecord Rate(fps) : 1000\r\nTotal Frame : 10\r\n' > $$d/shot.cih && \
	  $(BUILD)/bin/vxavi info "$$d/shot_%04d.png"; status=$$?; rm -rf $$d; exit $$status
	@echo
	@echo "== An interlaced recording taken apart: each frame's two fields, and the frames turned"
	@rm -rf $(DEMO) && mkdir -p $(DEMO)/interlaced $(DEMO)/fields $(DEMO)/rotated
	@ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=50 -vf tinterlace=mode=merge -frames:v 3 -start_number 0 \
	  $(DEMO)/interlaced/frame_%02d.png
	@for n in 0 1 2 3 4 5; do \
	  $(BUILD)/bin/vxavi frame "$(DEMO)/interlaced/frame_%02d.png" $$n --mode VXAVIMODE_FIELDS \
	    -o $(DEMO)/fields/field_$$n.png || exit 1; done
	@for n in 0 1 2; do \
	  $(BUILD)/bin/vxavi frame "$(DEMO)/interlaced/frame_%02d.png" $$n --mode VXAVIMODE_ROTATE_90 \
	    -o $(DEMO)/rotated/frame_$$n.png || exit 1; done
	@echo "   interlaced frames:       $(DEMO)/interlaced/ (3 frames of 320 x 480, each two moments 1/50 s apart)"
	@echo "   fields (VXAVIMODE_FIELDS): $(DEMO)/fields/ (6 mode frames: mode frames 2 and 3 are frame 1)"
	@echo "   turned (VXAVIMODE_ROTATE_90): $(DEMO)/rotated/ (480 x 320, turned counter-clockwise)"
	@$(BUILD)/bin/vxavi info "$(DEMO)/interlaced/frame_%02d.png" | head -3
	@echo
	@echo "== The fields written as a video: an FFV1 AVI file, read back by the control"
	@$(BUILD)/bin/vxavi write $(DEMO)/fields.avi $(DEMO)/fields/field_*.png --codec FFV1 --rate 50
	@$(BUILD)/bin/vxavi info $(DEMO)/fields.avi | head -8
	@echo "   $(DEMO)/fields.avi: the 6 fields at 50 frames per second ('vxavi compressors' lists the codes)"

# make install [PREFIX=/usr/local]: the libraries, vxavi, the host headers and
# vxavi.pc (then: pip install ./python for the Python client).
PREFIX ?= /usr/local
install: demo-build
	@cmake --build $(BUILD) --target installed >>$(BUILD)/demo-build.log 2>&1 || { tail -40 $(BUILD)/demo-build.log; exit 1; }
	@cmake --install $(BUILD) --prefix $(PREFIX)
	@if [ "$$(id -u)" -eq 0 ] && [ "$(PREFIX)" = /usr/local -o "$(PREFIX)" = /usr ]; then ldconfig; fi

clean:
	rm -rf $(BUILD)

# The whole sweep of clean files made by ffmpeg (about 200 files): every
# frame of every file through every source type that reads it, as a table.
sweep: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) --target deliverables
	@/usr/bin/python3 tests/sweep/sweep.py $(BUILD)

# Side-by-side benchmarks against the peers (Pillow, OpenCV, PyAV); never part of the tests.
BENCH_PACKAGES := libbenchmark-dev python3-pil python3-opencv python3-av libffms2-dev
bench:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(BENCH_PACKAGES)"
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) --target picture_bench sequence_bench drawing_bench media_bench writer_bench bridge_bench playlist_bench channels_bench
	@cmake --build $(BUILD) --target ffms2_bench 2>/dev/null || true
	@/usr/bin/python3 bench/pictures.py $(BUILD)
	@/usr/bin/python3 bench/sequences.py $(BUILD)
	@$(BUILD)/bin/drawing_bench
	@$(BUILD)/bin/bridge_bench
	@$(BUILD)/bin/playlist_bench
	@$(BUILD)/bin/channels_bench
	@/usr/bin/python3 bench/media.py $(BUILD)
	@/usr/bin/python3 bench/frames.py $(BUILD)
	@/usr/bin/python3 bench/reader.py $(BUILD)
	@/usr/bin/python3 bench/writer.py $(BUILD)
	@/usr/bin/python3 bench/mpegindex.py $(BUILD)
