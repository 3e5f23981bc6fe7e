# Quorvane: the two entry points are `make run` and `make test`.
# Every Debian package the project needs is named here and nowhere else.
PACKAGES := g++ cmake ninja-build pkg-config \
  qt6-base-dev qt6-qpa-plugins qt6-webengine-dev libqt6webenginecore6-bin \
  libcurl4-openssl-dev libpcre2-dev zlib1g-dev libzip-dev libopencc-dev libopencc-data libpsl-dev \
  libgtest-dev libcpp-httplib-dev nginx-light openssl curl epubcheck \
  fonts-noto-cjk xvfb xauth qt6-translations-l10n

# Only `make fuzz` needs these (clang and its libFuzzer runtime); `make test` does not.
FUZZ_PACKAGES := clang libclang-rt-dev

BUILD ?= build/default
SHELL := /bin/bash
# The program's own folder for `make run`: the program, its rule file, its settings, the books.
APP := $(BUILD)/app


# How long each fuzz target runs under `make fuzz`, in seconds.
FUZZ_SECONDS ?= 300
FUZZ_TARGETS := book_state_fuzz book_journal_fuzz shelf_fuzz rule_file_fuzz settings_fuzz \
  next_page_fuzz list_links_fuzz

.PHONY: deps build display run test tsan asan demo bench fuzz clean

# Installs the Debian packages of the list given that are not installed yet.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

build: deps
	cmake --preset default
	cmake --build --preset default

# A window program: without a display one clear line instead of the toolkit's abort.
display:
	@if [ -z "$$QT_QPA_PLATFORM" ] && [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "quorvane needs a graphical display: run it in a desktop session, or set DISPLAY (e.g. under Xvfb)."; \
	  exit 1; \
	fi

run: display build
	@mkdir -p $(APP)
	cp -f $(BUILD)/bin/quorvane $(APP)/quorvane
	$(APP)/quorvane

test: build
	ctest --preset default
	$(MAKE) --no-print-directory tsan
	$(MAKE) --no-print-directory asan

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

# AddressSanitizer with UndefinedBehaviorSanitizer and leak detection.
asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

demo: display build
	cmake --build --preset default --target quorvane_demo
	$(BUILD)/bin/quorvane_demo $(BUILD)/bin/quorvane $(BUILD)/demo

bench: build
	cmake --build --preset default --target benchmarks

# Each reader's fuzz target for FUZZ_SECONDS, from its seeds; what it finds stays in build/fuzz.
fuzz: deps
	$(call install_missing,$(FUZZ_PACKAGES))
	cmake --preset fuzz
	cmake --build --preset fuzz
	@status=0; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t build/fuzz/findings/$$t; \
	  echo "== $$t"; \
	  build/fuzz/bin/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/findings/$$t/ build/fuzz/corpus/$$t tests/fuzz/seeds/$$t || status=1; \
	done; exit $$status

clean:
	rm -rf build
