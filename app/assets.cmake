# The web front end (ui/) is built by Vite into this build folder and compiled
# into a table of brotli streams (app/src/assets), so the program carries its page.
# The page is rebuilt whenever one of its sources or its locked dependencies change.

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_program(KALVERA_NPM npm DOC "npm, for building the web front end (make setup installs it)")
if(NOT KALVERA_NPM)
  message(FATAL_ERROR "npm not found: run make setup")
endif()

set(ui_dir ${PROJECT_SOURCE_DIR}/ui)
if(NOT EXISTS ${ui_dir}/node_modules/.bin/vite)
  message(FATAL_ERROR "The web front end's npm packages are missing in ui/node_modules: run make setup")
endif()
set(ui_dist ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
set(ui_stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS ${ui_dir}/src/* ${ui_dir}/public/*)
list(APPEND ui_inputs ${ui_dir}/index.html ${ui_dir}/package.json ${ui_dir}/package-lock.json
                      ${ui_dir}/vite.config.ts ${ui_dir}/tsconfig.json)

add_custom_command(OUTPUT ${ui_stamp}
  COMMAND ${CMAKE_COMMAND} -E env --unset=NODE_OPTIONS
          ${KALVERA_NPM} run --silent build -- --outDir ${ui_dist} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp}
  WORKING_DIRECTORY ${ui_dir}
  DEPENDS ${ui_inputs}
  COMMENT "Building the web front end"
  VERBATIM)

add_executable(kalvera_assets_gen tools/assets_gen.cpp)
target_include_directories(kalvera_assets_gen PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(kalvera_assets_gen PRIVATE PkgConfig::BROTLI kalvera_warnings)
# The generator runs at build time: keep it free of the sanitizers' runtime checks' cost.
if(KALVERA_SANITIZE)
  target_compile_options(kalvera_assets_gen PRIVATE -fno-sanitize=all)
  target_link_options(kalvera_assets_gen PRIVATE -fno-sanitize=all)
endif()

set(assets_table ${CMAKE_CURRENT_BINARY_DIR}/generated/assets_data.cpp)
add_custom_command(OUTPUT ${assets_table}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND kalvera_assets_gen ${ui_dist} ${assets_table}
  DEPENDS kalvera_assets_gen ${ui_stamp}
  COMMENT "Compressing the web front end into the asset table")
target_sources(kalvera_app PRIVATE ${assets_table})
# Compiled alone, never in a batch: it changes with every change of the page,
# and it is generated, not ours to lint.
set_source_files_properties(${assets_table} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(kalvera_app PRIVATE PkgConfig::BROTLI)
if(TARGET kalvera_app_tests)
  target_compile_definitions(kalvera_app_tests PRIVATE KALVERA_UI_DIST="${ui_dist}")
endif()
