# The two README commands: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-sanitized test-windows format clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The desktop program; the shipped form accepts no automation.
run: CMAKE_ARGS += -DVELLOMA_AUTOMATION=OFF
run: build
	$(BUILD_DIR)/velloma

# The end-to-end tests drive the program through WebDriver, which needs an automation build.
test: CMAKE_ARGS += -DVELLOMA_AUTOMATION=ON
test: build
	cd ui && npm ci --no-audit --no-fund && npm test
	$(MAKE) test-sanitized
	$(MAKE) test-windows
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The engine and command tests once more under AddressSanitizer and UBSan; only what they
# need is built.
SANITIZE_DIR ?= build-asan
test-sanitized:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOMA_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target engine_tests commands_tests \
	  velloma-compress velloma-probe pdfium_stand_in third_party_licenses
	cd $(SANITIZE_DIR)/tests && ./engine_tests --gtest_brief=1 && ./commands_tests --gtest_brief=1

# The Windows build, cross-built with mingw-w64 and tested under wine64 (no display needed):
# the engine's libraries from Debian's sources first, kept in the build folder; the wine prefix
# is made there too. Its outputs are compared with the Linux build's in $(BUILD_DIR).
WINDOWS_DIR ?= build-windows
test-windows: deps
	bash scripts/windows-libraries.sh $(WINDOWS_DIR) $(JOBS)
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DVELLOMA_WINDOWS_LIBRARIES=$(abspath $(WINDOWS_DIR))/libraries/prefix
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	JOBS=$(JOBS) bash scripts/windows-tests.sh $(WINDOWS_DIR) $(BUILD_DIR)

format:
	find src tests bench support -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(WINDOWS_DIR)
