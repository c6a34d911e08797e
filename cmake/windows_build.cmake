# The Windows build: the engine and its command-line drivers, the platform layer, the OCR
# runner and the pure command pieces, with their tests. The engine's libraries are Debian's
# sources cross-built into the build folder first (scripts/windows-libraries.sh, run by
# `make test-windows`). Everything is linked statically, so the programs run under wine
# without the compiler's DLLs.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN FMT_HEADER_ONLY OPJ_STATIC)
add_link_options(-static)

if(NOT IS_DIRECTORY "${VELLOMA_WINDOWS_LIBRARIES}/lib/pkgconfig")
  message(FATAL_ERROR "VELLOMA_WINDOWS_LIBRARIES names no library prefix: run "
                      "scripts/windows-libraries.sh first (make test-windows does)")
endif()
# pkg-config sees only the cross prefix, and answers the static libraries' own needs too.
set(ENV{PKG_CONFIG_LIBDIR} ${VELLOMA_WINDOWS_LIBRARIES}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
# The static forms of what they name too (the system's threads, not its DLL's import library).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
# giflib has no pkg-config file; the engine links it by name.
add_library(gif STATIC IMPORTED)
set_target_properties(gif PROPERTIES IMPORTED_LOCATION ${VELLOMA_WINDOWS_LIBRARIES}/lib/libgif.a
                      INTERFACE_INCLUDE_DIRECTORIES ${VELLOMA_WINDOWS_LIBRARIES}/include)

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
# The command-line programs' entry point, wmain, which takes the UTF-16 command line, and their
# application manifest. Objects, so that the resource is linked in though nothing refers to it.
enable_language(RC)
add_library(velloma_program_entry OBJECT ${src}/platform/entry/windows_main.cpp
            ${src}/platform/entry/windows_program.rc)
target_link_options(velloma_program_entry INTERFACE -municode)
target_link_libraries(velloma_program_entry PUBLIC velloma_platform)

# The engine and the OCR module: the same target lists as the Linux build.
add_subdirectory(${src}/pdf ${PROJECT_BINARY_DIR}/src/pdf)
add_subdirectory(${src}/ocr ${PROJECT_BINARY_DIR}/src/ocr)

add_library(velloma_command_pieces STATIC ${src}/commands/filesystem/output_path.cpp
            ${src}/commands/updater/version_compare.cpp
            ${src}/commands/updater/release_manifest.cpp
            ${src}/commands/updater/update_records.cpp ${src}/commands/updater/http_status.cpp
            ${src}/commands/updater/download_file.cpp ${src}/commands/updater/installer_digest.cpp
            ${src}/commands/updater/windows_installer_launch.cpp)
target_link_libraries(velloma_command_pieces PUBLIC velloma_platform ole32)

# The command-line drivers, velloma-compress.exe and velloma-probe.exe (no allocator of ours
# on Windows).
add_library(velloma_allocator INTERFACE)
add_subdirectory(${PROJECT_SOURCE_DIR}/bench ${PROJECT_BINARY_DIR}/bench)

include(${CMAKE_CURRENT_LIST_DIR}/windows_tests.cmake)
