# The crypto module as the shared library the agent loads: build/bin/libtvcf_osx_u.dylib (the name is
# kept on Linux). It exports getCTv_cu alone and needs nothing but the C/C++ runtime.
if(NOT TARGET tvcf_units)
  return()
endif()

add_library(tvcf_osx_u SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tv_cu_api.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tv_cu_wrapper.cpp)
target_include_directories(tvcf_osx_u PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(tvcf_osx_u PRIVATE tvcf_units ${CMAKE_DL_LIBS})
set_target_properties(tvcf_osx_u PROPERTIES
  PREFIX "lib"
  OUTPUT_NAME "tvcf_osx_u"
  SUFFIX ".dylib"
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tv_cu.map)
target_link_options(tvcf_osx_u PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/tv_cu.map
  -Wl,--no-undefined
  -Wl,-z,defs)
tvg_sign_module(tvcf_osx_u)

# The wrapper compiled a second time for the tests, with its known-answer tables writable and a seam for
# the file that the integrity check reads. Never linked into the module.
add_library(tvcf_module_testing STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tv_cu_api.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tv_cu_wrapper.cpp)
target_include_directories(tvcf_module_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_compile_definitions(tvcf_module_testing PUBLIC TVCF_TESTING)
target_link_libraries(tvcf_module_testing PUBLIC tvcf_units ${CMAKE_DL_LIBS})
