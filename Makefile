# The two README commands: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
RUN_INPUT ?= ../shared/corpus/ocrmypdf/poster.pdf

.PHONY: deps build run test format clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Until the desktop program exists, the main job is the compression driver on a corpus file.
run: build
	mkdir -p $(BUILD_DIR)/run
	$(BUILD_DIR)/velloma-probe $(RUN_INPUT)
	$(BUILD_DIR)/velloma-compress $(RUN_INPUT) $(BUILD_DIR)/run/output.pdf --preset balanced

test: build
	cd ui && npm ci --no-audit --no-fund && npm test
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

format:
	find src tests bench support -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

clean:
	rm -rf $(BUILD_DIR)
