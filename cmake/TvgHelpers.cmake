# Helpers shared by the folders' CMakeLists. Every target names its sources and headers: a renamed or
# removed file stops the configure step instead of silently dropping code or tests from the build.

# The warnings our own code builds with. Each target made below links it, so third-party code built
# in the tree and the projects that consume ours are not held to them.
add_library(tvg_warnings INTERFACE)
target_compile_options(tvg_warnings INTERFACE -Wall -Wextra)

# _tvg_require_files(<what> <files...>): configure error for a listed file that does not exist.
function(_tvg_require_files what)
  foreach(file IN LISTS ARGN)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${what}: listed file not found: ${file}")
    endif()
  endforeach()
endfunction()

# tvg_cc_library(NAME <name> [ALIAS <alias>] [SHARED]
#                SRCS <files...> HDRS <files...>
#                PUBLIC_INCLUDES <dirs...> PRIVATE_INCLUDES <dirs...>
#                DEPS <targets...> PRIVATE_DEPS <targets...> PUBLIC_DEFINES <definitions...>)
# A static library (a shared one with SHARED; an interface library when there are no SRCS).
# DEPS are part of the library's interface: its public headers need them. PRIVATE_DEPS serve the
# sources only (a static library still passes them on to the link).
function(tvg_cc_library)
  cmake_parse_arguments(ARG "SHARED" "NAME;ALIAS"
    "SRCS;HDRS;PUBLIC_INCLUDES;PRIVATE_INCLUDES;DEPS;PRIVATE_DEPS;PUBLIC_DEFINES" ${ARGN})
  if(NOT ARG_NAME)
    message(FATAL_ERROR "tvg_cc_library: NAME is required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tvg_cc_library(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _tvg_require_files(${ARG_NAME} ${ARG_SRCS} ${ARG_HDRS})

  if(NOT ARG_SRCS)
    if(ARG_SHARED OR ARG_PRIVATE_INCLUDES OR ARG_PRIVATE_DEPS)
      message(FATAL_ERROR "tvg_cc_library(${ARG_NAME}): a library without SRCS has an interface only")
    endif()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${ARG_PUBLIC_INCLUDES})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
    target_compile_definitions(${ARG_NAME} INTERFACE ${ARG_PUBLIC_DEFINES})
  else()
    if(ARG_SHARED)
      add_library(${ARG_NAME} SHARED ${ARG_SRCS} ${ARG_HDRS})
    else()
      add_library(${ARG_NAME} STATIC ${ARG_SRCS} ${ARG_HDRS})
    endif()
    target_include_directories(${ARG_NAME} PUBLIC ${ARG_PUBLIC_INCLUDES} PRIVATE ${ARG_PRIVATE_INCLUDES})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} tvg_warnings)
    target_compile_definitions(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEFINES})
  endif()
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${ARG_NAME})
  endif()
endfunction()

# tvg_cc_binary(NAME <name> SRCS <files...> [HDRS <files...>] [PRIVATE_INCLUDES <dirs...>] DEPS <targets...>)
function(tvg_cc_binary)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;HDRS;PRIVATE_INCLUDES;DEPS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SRCS)
    message(FATAL_ERROR "tvg_cc_binary: NAME and SRCS are required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tvg_cc_binary(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _tvg_require_files(${ARG_NAME} ${ARG_SRCS} ${ARG_HDRS})
  add_executable(${ARG_NAME} ${ARG_SRCS} ${ARG_HDRS})
  target_include_directories(${ARG_NAME} PRIVATE ${ARG_PRIVATE_INCLUDES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} tvg_warnings)
endfunction()

# tvg_add_test_suite(NAME <name> LABEL <label> [RESOURCE_LOCK <lock>] SRCS <files...> [HDRS <files...>]
#                    DEPS <targets...>)
# One GoogleTest binary per subsystem; each TEST becomes one CTest case carrying the label. Cases of a
# suite with a RESOURCE_LOCK never run at the same time (they share something outside their temp folders).
function(tvg_add_test_suite)
  cmake_parse_arguments(ARG "" "NAME;LABEL;RESOURCE_LOCK" "SRCS;HDRS;DEPS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_LABEL)
    message(FATAL_ERROR "tvg_add_test_suite: NAME and LABEL are required")
  endif()
  if(NOT ARG_SRCS)
    message(FATAL_ERROR "tvg_add_test_suite(${ARG_NAME}): the suite lists no sources")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tvg_add_test_suite(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  tvg_cc_binary(NAME ${ARG_NAME} SRCS ${ARG_SRCS} HDRS ${ARG_HDRS}
    DEPS ${ARG_DEPS} tvg_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties LABELS ${ARG_LABEL})
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${ARG_NAME}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# tvg_add_benchmark(NAME <name> SRCS <files...> DEPS <targets...>)
function(tvg_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  tvg_cc_binary(NAME ${ARG_NAME} SRCS ${ARG_SRCS} DEPS ${ARG_DEPS} benchmark::benchmark)
endfunction()

# tvg_sign_module(<target>): after <target> is linked, signs its file with the configured signing key
# and team identifier (no signing when only a trusted key was configured). The target's PREFIX,
# OUTPUT_NAME and SUFFIX must be set before the call: they name the file in the build log.
function(tvg_sign_module target)
  if(NOT TVG_EFFECTIVE_SIGNING_KEY)
    return()
  endif()
  get_target_property(prefix ${target} PREFIX)
  get_target_property(output_name ${target} OUTPUT_NAME)
  get_target_property(suffix ${target} SUFFIX)
  if(NOT prefix OR NOT output_name OR NOT suffix)
    message(FATAL_ERROR "tvg_sign_module(${target}): set PREFIX, OUTPUT_NAME and SUFFIX first")
  endif()
  add_dependencies(${target} tvgsign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:tvgsign> --key ${TVG_EFFECTIVE_SIGNING_KEY} --team ${TVG_TEAM_ID} $<TARGET_FILE:${target}>
    COMMENT "Signing ${prefix}${output_name}${suffix} for team ${TVG_TEAM_ID}"
    VERBATIM)
endfunction()
