# The web page: the machine and the synth compiled to WebAssembly with
# Debian's emscripten, the chip cores from Debian's source package of the
# library the terminal links. Included by the Makefile; `make web` builds
# the site into $(WEB_BUILD), `make web-serve` serves it on 127.0.0.1.

WEB_BUILD    ?= build-web
WEB_PORT     ?= 8117
WEB_PACKAGES := emscripten dpkg-dev python3
WEB_SITE     := $(WEB_BUILD)/site
WEB_OBJ      := $(WEB_BUILD)/obj
WEB_CORES    := $(WEB_BUILD)/cores

# em++ finds its JavaScript modules where Debian installs Node.js modules
web_node_path = $(shell dirname "$$(dpkg -L node-acorn 2>/dev/null | grep -m1 '/acorn$$')")
WEB_ENV = NODE_PATH="$(web_node_path)"

# SIMD (every browser with an audio worklet has it): the speaker's band-limited
# edges and the sample loops vectorise as natively, lane by lane, so to the same bits
WEB_SIMD     := -msimd128
WEB_CXXFLAGS := -std=c++20 -O2 $(WEB_SIMD) -Wall -Wextra -Isrc -I$(WEB_CORES)
WEB_CFLAGS   := -O2 $(WEB_SIMD) -I$(WEB_CORES)/adplug
# the speaker's step table, written by the native build's generator so the
# page's table is the terminal's bit for bit
WEB_GEN      := $(WEB_BUILD)/gen
WEB_CXXFLAGS += -I$(WEB_GEN)

web_machine_sources := $(shell find src/machine src/formats src/frontends/session -name '*.cpp' | sort) \
	src/frontends/web/web_machine.cpp src/frontends/web/web_files.cpp
web_synth_sources := $(sort $(wildcard src/synth/*.cpp)) \
	src/frontends/web/glibc_rand.cpp src/frontends/web/libc_rand.cpp
# the worklet's synth makes no render: the render maker drives the machine's clock
web_worklet_sources := $(filter-out src/synth/render_maker.cpp,$(web_synth_sources))
web_core_sources := $(WEB_CORES)/fmopl.c $(WEB_CORES)/nukedopl.c

# the machine takes -fexceptions (Halt ends a song by unwinding); the
# worklet's synth none, so it links without the exception runtime
web_machine_objects := $(patsubst %.cpp,$(WEB_OBJ)/x/%.o,$(web_machine_sources) $(web_synth_sources)) \
	$(patsubst $(WEB_CORES)/%.c,$(WEB_OBJ)/x/cores/%.o,$(web_core_sources))
web_synth_objects := $(patsubst %.cpp,$(WEB_OBJ)/n/%.o,$(web_worklet_sources) src/frontends/web/web_synth.cpp \
	src/machine/pc/sound_event.cpp) \
	$(patsubst $(WEB_CORES)/%.c,$(WEB_OBJ)/n/cores/%.o,$(web_core_sources))

# The synthesis never reaches a sleep: left out of Asyncify's instrumentation
# it runs at its own speed (the chip cores' calls through function tables
# would otherwise all be instrumented). The patterns match the functions
# left after inlining; the link warns of one that matches none. A render's
# sample making (the render maker's loop and its block writer) never sleeps either.
WEB_NEVER_SLEEPS := '["*opl_synth*","*OPL*","*emit_edge*","*render_maker_until*","*keep_block*"]'
WEB_MACHINE_LINK := -fexceptions -sASYNCIFY -sASYNCIFY_IMPORTS='["js_sleep"]' -sASYNCIFY_REMOVE=$(WEB_NEVER_SLEEPS) -sASYNCIFY_STACK_SIZE=65536 \
	-sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sENVIRONMENT=worker -sFILESYSTEM=0 \
	-sEXPORTED_FUNCTIONS='["_web_play","_web_glyph","_web_screen","_web_change_count","_web_clock_ms","_web_position_ms","_web_position_text","_web_seek_target","_web_next_song","_web_gain_step","_web_level_text","_web_sound_channels","_web_bank_read","_web_bank_line","_malloc","_free"]' \
	-sEXPORTED_RUNTIME_METHODS='["ccall","UTF8ToString"]'
WEB_SYNTH_LINK := -sSTANDALONE_WASM=1 --no-entry -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=2097152 -sTOTAL_STACK=262144 \
	-sEXPORTED_FUNCTIONS='["_synth_start","_synth_gain","_synth_sync","_synth_event","_synth_generate","_synth_queued","_synth_lead","_synth_channels"]'

# the page's scripts, which index.html loads in this order (velkaro_page.js last)
WEB_PAGE_SCRIPTS := velkaro_screen.js velkaro_settings.js velkaro_bank.js velkaro_sound.js velkaro_render.js velkaro_steer.js velkaro_reader.js \
	velkaro_page.js
WEB_PAGE_FILES := index.html velkaro.css $(WEB_PAGE_SCRIPTS) velkaro_worker.js velkaro_worklet.js favicon.svg \
	velkaro_install.js velkaro_media.js velkaro.webmanifest
WEB_ICONS := icon-192.png icon-512.png icon-maskable-512.png
# what the service worker keeps for offline use: the whole site but itself
WEB_OFFLINE_FILES := $(WEB_PAGE_FILES) $(WEB_ICONS) velkaro.js velkaro.wasm velkaro_synth.wasm demo.mid LICENSES.txt

.PHONY: web web-deps web-test-deps web-serve web-clean test-web

web-deps: deps
	$(call install,$(WEB_PACKAGES))

# the browser tests: Debian's Chromium, tmux for the terminal they compare
# the steering with, and Node.js with npm where the machine has none of its own
web-test-deps: web-deps
	$(call install,chromium tmux $(if $(shell command -v npm),,nodejs npm))

$(WEB_CORES)/VERSION: web/fetch_cores.sh
	bash web/fetch_cores.sh $(WEB_BUILD)

$(web_core_sources): $(WEB_CORES)/VERSION

$(WEB_OBJ)/tools/speaker_blep_table: tools/speaker_blep_table.cpp | web-deps
	@mkdir -p $(dir $@)
	$(CXX) -std=c++20 -O2 -Isrc -MMD -MT $@ -MF $@.d $< -o $@
$(WEB_GEN)/synth/speaker_blep_table.inc: $(WEB_OBJ)/tools/speaker_blep_table
	@mkdir -p $(dir $@)
	$< $@
$(WEB_OBJ)/x/src/synth/speaker_blep.o $(WEB_OBJ)/n/src/synth/speaker_blep.o: $(WEB_GEN)/synth/speaker_blep_table.inc

# the flags are here: a change of them builds every object anew
$(web_machine_objects) $(web_synth_objects): web/web.mk

$(WEB_OBJ)/x/%.o: %.cpp | web-deps $(WEB_CORES)/VERSION
	@mkdir -p $(dir $@)
	$(WEB_ENV) em++ $(WEB_CXXFLAGS) -fexceptions -MMD -c $< -o $@
$(WEB_OBJ)/n/%.o: %.cpp | web-deps $(WEB_CORES)/VERSION
	@mkdir -p $(dir $@)
	$(WEB_ENV) em++ $(WEB_CXXFLAGS) -MMD -c $< -o $@
$(WEB_OBJ)/x/cores/%.o: $(WEB_CORES)/%.c | web-deps
	@mkdir -p $(dir $@)
	$(WEB_ENV) emcc $(WEB_CFLAGS) -MMD -c $< -o $@
$(WEB_OBJ)/n/cores/%.o: $(WEB_CORES)/%.c | web-deps
	@mkdir -p $(dir $@)
	$(WEB_ENV) emcc $(WEB_CFLAGS) -MMD -c $< -o $@

$(WEB_SITE)/velkaro.js: $(web_machine_objects)
	@mkdir -p $(WEB_SITE)
	$(WEB_ENV) em++ -O2 $(WEB_MACHINE_LINK) $^ -o $@

$(WEB_SITE)/velkaro_synth.wasm: $(web_synth_objects)
	@mkdir -p $(WEB_SITE)
	$(WEB_ENV) em++ -O2 $(WEB_SYNTH_LINK) $^ -o $@

$(WEB_SITE)/velkaro.wasm: $(WEB_SITE)/velkaro.js ;

# the installed app's icons, drawn as the favicon is
$(addprefix $(WEB_SITE)/,$(WEB_ICONS)) &: web/make_icons.py
	@mkdir -p $(WEB_SITE)
	python3 web/make_icons.py $(WEB_SITE)

# the worker names each file with its hash, and the site's version from them all
$(WEB_SITE)/velkaro_offline.js: web/velkaro_offline.js web/site_files.py $(addprefix $(WEB_SITE)/,$(WEB_OFFLINE_FILES))
	python3 web/site_files.py $< $(WEB_SITE) $@ $(WEB_OFFLINE_FILES)

$(WEB_SITE)/%: web/%
	@mkdir -p $(WEB_SITE)
	cp $< $@

$(WEB_SITE)/demo.mid: examples/demo.mid
	@mkdir -p $(WEB_SITE)
	cp $< $@

# the cores' licence and where their source is, beside the project's
$(WEB_SITE)/LICENSES.txt: web/licences.txt $(WEB_CORES)/VERSION LICENSE
	@mkdir -p $(WEB_SITE)
	sed "s|@CORES@|$$(cat $(WEB_CORES)/VERSION)|" web/licences.txt >$@
	echo >>$@; cat $(WEB_CORES)/COPYING >>$@
	printf '\n\nVelkaro\n=======\n\n' >>$@; cat LICENSE >>$@

web: web-deps $(WEB_SITE)/velkaro.js $(WEB_SITE)/velkaro_synth.wasm $(WEB_SITE)/demo.mid \
	$(WEB_SITE)/LICENSES.txt $(addprefix $(WEB_SITE)/,$(WEB_PAGE_FILES) $(WEB_ICONS)) $(WEB_SITE)/velkaro_offline.js
	@echo "site: $(WEB_SITE)/ (make web-serve: http://127.0.0.1:$(WEB_PORT)/)"

web-serve: web
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB_SITE)

# headless Chromium against the terminal player (build/velkaro)
test-web: web web-test-deps player
	bash tests/web/run.sh $(WEB_BUILD) $(BUILD)/velkaro

web-clean:
	rm -rf $(WEB_BUILD)

-include $(shell find $(WEB_OBJ) -name '*.d' 2>/dev/null)
