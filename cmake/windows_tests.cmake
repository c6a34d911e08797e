# The Windows build's tests, run under wine by scripts/windows-tests.sh: the Windows forms' own
# tests, and the engine's and the pure pieces' tests of the Linux build once more, built by the
# Windows compiler.

# GoogleTest from Debian's sources, built with the same compiler; not held to our warnings.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_target_properties(gtest gtest_main gmock PROPERTIES COMPILE_OPTIONS -w)

set(tests ${PROJECT_SOURCE_DIR}/tests)
# The tests read the corpus and this tree through wine's drive for the root folder.
set(windows_test_definitions VELLOMA_CORPUS_DIR="Z:${PROJECT_SOURCE_DIR}/../shared/corpus"
    VELLOMA_BUILD_DIR="Z:${PROJECT_BINARY_DIR}" VELLOMA_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}"
    VELLOMA_TEST_HAVE_POPPLER=0 VELLOMA_TEST_HAVE_RENDERER=0)

# The child program is what the process tests start; the library is what the loader tests load.
add_executable(velloma_test_child ${tests}/windows/child/test_child.cpp)
target_link_libraries(velloma_test_child PRIVATE velloma_platform)
target_link_options(velloma_test_child PRIVATE -municode)
add_library(velloma_test_library SHARED ${tests}/windows/child/test_library.cpp)
set_target_properties(velloma_test_library PROPERTIES PREFIX "")

file(GLOB windows_test_sources CONFIGURE_DEPENDS ${tests}/windows/*_test.cpp)
add_executable(velloma_windows_tests ${windows_test_sources} ${tests}/common/json_test.cpp
               ${tests}/records/records_json_test.cpp ${tests}/updater/version_compare_test.cpp
               ${tests}/commands/output_path_rules_test.cpp ${tests}/ocr/script_image_path_test.cpp
               ${tests}/updater/file_digest_test.cpp ${tests}/updater/release_manifest_test.cpp
               ${tests}/updater/update_records_test.cpp)
target_include_directories(velloma_windows_tests PRIVATE ${tests}/support)
target_link_libraries(velloma_windows_tests PRIVATE velloma_records velloma_pdf
                      velloma_command_pieces gtest_main)
add_dependencies(velloma_windows_tests velloma_test_child velloma_test_library velloma-compress
                 velloma-probe)

# The engine's tests. Left out, as they drive Linux itself: write faults (file size limits,
# full disks, capabilities), runs killed as a file appears (fork, inotify), OCR failures in a
# forked child, other users' planted files.
set(linux_only_engine_tests ocr_failure output_files write_faults)
file(GLOB engine_test_sources CONFIGURE_DEPENDS ${tests}/engine/*_test.cpp)
foreach(name ${linux_only_engine_tests})
  list(REMOVE_ITEM engine_test_sources ${tests}/engine/${name}_test.cpp)
endforeach()
add_executable(engine_tests ${engine_test_sources})
target_include_directories(engine_tests PRIVATE ${tests}/support)
target_compile_definitions(engine_tests PRIVATE ${windows_test_definitions})
target_link_libraries(engine_tests PRIVATE velloma_pdf gtest_main gmock)

# The image codecs' and the OCR text layer's tests, over the cross-built libraries. Left out:
# the render check (the stand-in renderer), the pixel formats (their samples are written through
# the libraries' narrow file names, under the process id), and the recogniser's runs.
file(GLOB images_test_sources CONFIGURE_DEPENDS ${tests}/images/*_test.cpp)
list(REMOVE_ITEM images_test_sources ${tests}/images/render_check_test.cpp
     ${tests}/images/pixel_formats_test.cpp)
add_executable(images_tests ${images_test_sources} ${tests}/ocr/ocr_output_test.cpp
               ${tests}/ocr/ocr_page_helpers_test.cpp ${tests}/ocr/ocr_text_layer_test.cpp)
target_include_directories(images_tests PRIVATE ${tests}/support)
target_compile_definitions(images_tests PRIVATE ${windows_test_definitions})
target_link_libraries(images_tests PRIVATE velloma_pdf gtest_main gmock)
