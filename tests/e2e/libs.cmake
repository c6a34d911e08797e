pkg_check_modules(E2E_CURL REQUIRED IMPORTED_TARGET libcurl)

# What the end-to-end tests need to know of this build: where the program is and whether it
# was built to accept automation.
if(VELLOMA_AUTOMATION)
  set(e2e_automation true)
else()
  set(e2e_automation false)
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/e2e_build.cpp
     CONTENT "namespace velloma::e2e {\nextern const bool automation_build = @e2e_automation@;\nextern const char* const program_path = \"@PROJECT_BINARY_DIR@/velloma\";\nextern const char* const drag_source_path = \"@CMAKE_CURRENT_BINARY_DIR@/e2e_drag_source\";\n}\n"
     @ONLY)
add_library(e2e_build STATIC ${CMAKE_CURRENT_BINARY_DIR}/e2e_build.cpp)
set(VELLOMA_TEST_LIBS velloma_common e2e_build PkgConfig::E2E_CURL)
# One session at a time: WebKitWebDriver picks each program's inspector port by itself, and
# sessions started together have been seen to pick the same one and never connect.
set(VELLOMA_TEST_PROPERTIES RESOURCE_LOCK desktop_session)

# A drag source for the drop test, moved by xdotool over the program's window.
pkg_check_modules(E2E_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(e2e_drag_source ${area_dir}/drag_source/drag_source.c)
target_link_libraries(e2e_drag_source PRIVATE PkgConfig::E2E_GTK)
