# The Windows build of the parts that need no library Debian lacks for mingw: results and JSON,
# the records, the platform layer, the rendering-library locator and loader, the recogniser
# runner with its script writing and page folders, and the pure command pieces. Everything is
# linked statically, so the test programs run under wine without the compiler's DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN FMT_HEADER_ONLY)
add_link_options(-static)

# fmt is used header-only; only its own headers are taken from the build machine.
set(fmt_include ${PROJECT_BINARY_DIR}/fmt-include)
file(MAKE_DIRECTORY ${fmt_include})
if(NOT EXISTS ${fmt_include}/fmt)
  file(CREATE_LINK /usr/include/fmt ${fmt_include}/fmt SYMBOLIC)
endif()

set(src ${PROJECT_SOURCE_DIR}/src)

file(GLOB common_sources CONFIGURE_DEPENDS ${src}/common/*.cpp)
add_library(velloma_common STATIC ${common_sources})
target_include_directories(velloma_common PUBLIC ${src})
target_include_directories(velloma_common SYSTEM PUBLIC ${fmt_include})

file(GLOB records_sources CONFIGURE_DEPENDS ${src}/records/*.cpp)
add_library(velloma_records STATIC ${records_sources})
target_link_libraries(velloma_records PUBLIC velloma_common)

file(GLOB platform_sources CONFIGURE_DEPENDS ${src}/platform/windows_*.cpp
     ${src}/platform/common_*.cpp)
add_library(velloma_platform STATIC ${platform_sources})
target_link_libraries(velloma_platform PUBLIC velloma_common shell32 bcrypt)

add_library(velloma_pdfium_loader STATIC ${src}/pdf/pdfium/pdfium_locator.cpp
            ${src}/pdf/pdfium/pdfium_library.cpp)
target_link_libraries(velloma_pdfium_loader PUBLIC velloma_platform)

include(${src}/ocr/ocr_scripts.cmake)
velloma_embed_ocr_scripts(ocr_scripts_cpp)
add_library(velloma_ocr_runner STATIC ${src}/ocr/new_file.cpp ${src}/ocr/ocr_output.cpp
            ${src}/ocr/ocr_recogniser.cpp ${src}/ocr/ocr_runner.cpp
            ${src}/ocr/windows_platform_ocr_recogniser.cpp ${src}/pdf/ocr/ocr_pages_folder.cpp
            ${ocr_scripts_cpp})
target_link_libraries(velloma_ocr_runner PUBLIC velloma_platform)

add_library(velloma_command_pieces STATIC ${src}/commands/filesystem/output_path.cpp
            ${src}/commands/updater/version_compare.cpp
            ${src}/commands/updater/release_manifest.cpp
            ${src}/commands/updater/update_records.cpp ${src}/commands/updater/http_status.cpp
            ${src}/commands/updater/download_file.cpp ${src}/commands/updater/installer_digest.cpp
            ${src}/commands/updater/windows_installer_launch.cpp)
target_link_libraries(velloma_command_pieces PUBLIC velloma_platform ole32)

# GoogleTest from Debian's sources, built with the same compiler; not held to our warnings.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS -w)

# The tests run under wine (scripts/windows-tests.sh): the Windows forms' own tests, and the
# pure pieces' tests of the Linux build once more, built by the Windows compiler. The child
# program is what the process tests start; the library is what the loader tests load.
add_executable(velloma_test_child ${PROJECT_SOURCE_DIR}/tests/windows/child/test_child.cpp)
target_link_libraries(velloma_test_child PRIVATE velloma_platform)
target_link_options(velloma_test_child PRIVATE -municode)
add_library(velloma_test_library SHARED ${PROJECT_SOURCE_DIR}/tests/windows/child/test_library.cpp)
set_target_properties(velloma_test_library PROPERTIES PREFIX "")

set(tests ${PROJECT_SOURCE_DIR}/tests)
file(GLOB windows_test_sources CONFIGURE_DEPENDS ${tests}/windows/*_test.cpp)
add_executable(velloma_windows_tests ${windows_test_sources} ${tests}/common/json_test.cpp
               ${tests}/records/records_json_test.cpp ${tests}/updater/version_compare_test.cpp
               ${tests}/commands/output_path_rules_test.cpp ${tests}/ocr/script_image_path_test.cpp
               ${tests}/updater/file_digest_test.cpp
               ${tests}/updater/release_manifest_test.cpp
               ${tests}/updater/update_records_test.cpp)
target_link_libraries(velloma_windows_tests PRIVATE velloma_records velloma_pdfium_loader
                      velloma_ocr_runner velloma_command_pieces gtest_main)
add_dependencies(velloma_windows_tests velloma_test_child velloma_test_library)
