# Small helpers shared by the folders' CMakeLists.

# tvg_glob_sources(<var> <dir>...): the .cpp/.c files directly in each folder, re-globbed when files appear.
function(tvg_glob_sources var)
  set(found)
  foreach(dir IN LISTS ARGN)
    file(GLOB files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND found ${files})
  endforeach()
  list(SORT found)
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# tvg_add_test_suite(<name> LABEL <label> [RESOURCE_LOCK <lock>] SOURCES <files...> LIBS <targets...>)
# One GoogleTest binary per subsystem; each TEST becomes one CTest case carrying the label. Cases of a
# suite with a RESOURCE_LOCK never run at the same time (they share something outside their temp folders).
function(tvg_add_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tvg_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties LABELS ${ARG_LABEL})
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# tvg_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(tvg_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# tvg_sign_module(<target>): after <target> is linked, signs its file with the configured signing key
# and team identifier (no signing when only a trusted key was configured).
function(tvg_sign_module target)
  if(NOT TVG_EFFECTIVE_SIGNING_KEY)
    return()
  endif()
  add_dependencies(${target} tvgsign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:tvgsign> --key ${TVG_EFFECTIVE_SIGNING_KEY} --team ${TVG_TEAM_ID} $<TARGET_FILE:${target}>
    COMMENT "Signing $<TARGET_FILE_NAME:${target}> for team ${TVG_TEAM_ID}"
    VERBATIM)
endfunction()
