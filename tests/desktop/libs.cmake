set(VELLOMA_TEST_LIBS velloma_app desktop_fixture_assets)

# A small built-interface folder compiled into a table the same way as the real interface.
set(fixture_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/desktop_fixture_assets.cpp)
file(GLOB_RECURSE fixture_asset_files CONFIGURE_DEPENDS ${area_dir}/fixtures/assets/*)
add_custom_command(OUTPUT ${fixture_assets_cpp}
  COMMAND ${VELLOMA_NODE} ${PROJECT_SOURCE_DIR}/scripts/embed-assets.mjs
          ${area_dir}/fixtures/assets ${fixture_assets_cpp} velloma::testing fixture_assets
  DEPENDS ${fixture_asset_files} ${PROJECT_SOURCE_DIR}/scripts/embed-assets.mjs)
add_library(desktop_fixture_assets STATIC ${fixture_assets_cpp})
target_link_libraries(desktop_fixture_assets PUBLIC velloma_desktop)
