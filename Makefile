# The two commands of the README (`make demo`, `make test`) do all set-up themselves.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: setup demo test bench fuzz clean

setup:
	@scripts/setup

demo: setup
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target tavorin_engine tavorin-demo TavorinXbox \
	  tavorin-account tavorin-site tavorin-test-certs match-server
	@# The demo ends with an online match against the loopback match server, which plays a
	@# script the demo host writes for its island; the server stops with the demo, and by
	@# itself at the latest after a day (frames drawn on the CPU take seconds each).
	build/release/bin/tavorin-demo --write-online-script build/demo-online.script
	@build/release/tools/match-server/match-server --script build/demo-online.script --seconds 86400 \
	  > build/demo-match-server.log & server=$$!; \
	  url=; for i in $$(seq 100); do url=$$(head -n 1 build/demo-match-server.log); [ -n "$$url" ] && break; sleep 0.1; done; \
	  echo "demo: the match server listens at $$url"; \
	  build/release/bin/tavorin-demo build/demo-build --online "$$url"; status=$$?; \
	  kill $$server 2>/dev/null; wait $$server; \
	  sed -n 's/^recorded: /demo: the match server recorded /p' build/demo-match-server.log; exit $$status
	@mkdir -p build/release/bin/frames
	build/release/bin/TavorinXbox --headless --screenshot build/release/bin/frames/launcher.png \
	  --local-folder build/demo-launcher
	@echo "demo: wrote build/release/bin/frames/launcher.png"
	scripts/demo-sign-in build/release/bin build/release/bin/frames/account.png
	@echo "demo: wrote build/release/bin/frames/account.png"
	@# The launcher downloads the same synthetic build from the local site and plays it
	@# as a player would, headless and scripted.
	scripts/demo-launcher build/release/bin build/demo-build build/release/bin/frames

test: setup
	cmake --preset debug >/dev/null
	cmake --build build/debug -j $(JOBS)
	cd build/debug && ctest -j $(JOBS) --output-on-failure --timeout 600
	@# The concurrency tests once more, under ThreadSanitizer: a small build of just those.
	cmake --preset tsan >/dev/null
	cmake --build build/tsan -j $(JOBS) --target test_archive_remote test_characters_equipment_catalog test_online_connection \
	  test_services test_downloader test_http test_https
	cd build/tsan && ctest -L threads --output-on-failure --timeout 600

bench: setup
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS)
	@set -e; for b in $$(find build/release/bench -type f -executable -name 'bench_*' | sort); do \
	  echo "== $$b"; $$b --benchmark_counters_tabular=true; done

fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	@set -e; for t in build/fuzz/fuzz-targets/*.txt; do \
	  read -r prog dirs < $$t; mkdir -p build/fuzz/found/$$(basename $$t .txt); \
	  echo "== $$prog for $(FUZZ_SECONDS) s"; \
	  $$prog -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=build/fuzz/found/$$(basename $$t .txt)/ \
	    -malloc_limit_mb=256 -rss_limit_mb=2048 -print_final_stats=1 $$dirs; done

clean:
	rm -rf build
