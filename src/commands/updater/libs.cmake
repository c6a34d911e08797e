# What the update commands add to velloma_commands: the release build settings, compiled
# into a generated header, libcurl for HTTPS and GIO for opening the installer.

set(VELLOMA_RELEASE_MANIFEST_URL "https://releases.example.invalid/velloma/releases/latest.json"
    CACHE STRING "HTTPS address of the release manifest")
set(VELLOMA_RELEASE_BASE_URL "https://releases.example.invalid/velloma/releases"
    CACHE STRING "HTTPS address of the release folder, without a final slash")
if(WIN32)
  set(velloma_platform_prefix "win")
else()
  set(velloma_platform_prefix "linux")
endif()
set(VELLOMA_PLATFORM_KEY_X64 "${velloma_platform_prefix}-x64"
    CACHE STRING "Manifest key of the x86-64 installer")
set(VELLOMA_PLATFORM_KEY_ARM64 "${velloma_platform_prefix}-arm64"
    CACHE STRING "Manifest key of the ARM64 installer")

configure_file(${CMAKE_CURRENT_LIST_DIR}/update_build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/commands/updater/update_build_settings.h
               @ONLY)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_include_directories(velloma_commands PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(velloma_commands PRIVATE PkgConfig::CURL PkgConfig::GIO)
