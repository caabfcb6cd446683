.PHONY: deps run test check build-release build-ci clean

deps:
	@bash scripts/install-deps

build-release: deps
	cmake --preset release
	cmake --build --preset release

build-ci: deps
	cmake --preset ci
	cmake --build --preset ci

run: build-release
	@if [ -x build/release/tarvo ]; then exec build/release/tarvo; \
	else echo "make run: the desktop program is not part of this build yet"; fi

test: build-ci check

# The tests and the fuzzers of a ci build already made.
check:
	ctest --preset ci
	bash scripts/fuzz 180

clean:
	rm -rf build
