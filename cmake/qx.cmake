# qx_library(NAME [SHARED|STATIC] [PUBLIC lib...] [PRIVATE lib...] [SOURCES f...])
#   A library from every *.cc of the calling folder except *_test.cc,
#   *_bench.cc and *_fuzz.cc. PUBLIC names the libraries whose types the
#   library's own headers expose (a user of the library needs them too);
#   everything else it uses is PRIVATE, so a user never reaches it through
#   this library. DEPS is read as PRIVATE. Missing sources make an INTERFACE
#   library, so a folder can exist before its code does.
function(qx_library name)
  cmake_parse_arguments(A "SHARED;STATIC" "" "PUBLIC;PRIVATE;DEPS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
    list(FILTER srcs EXCLUDE REGEX "_(test|bench|fuzz)\\.cc$")
  endif()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_PUBLIC} ${A_PRIVATE} ${A_DEPS})
    return()
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE} ${A_DEPS})
endfunction()

# qx_tests(DEPS lib...): one GoogleTest executable, and one CTest test, per
# *_test.cc of the calling folder. Tests find the built modules through
# QX_MODULE_DIR and never touch the user's own registry.
function(qx_tests)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    add_executable(${n} ${t})
    target_link_libraries(${n} PRIVATE ${A_DEPS} qx_testsupport GTest::gtest GTest::gtest_main)
    add_test(NAME ${n} COMMAND ${n})
    set_tests_properties(${n} PROPERTIES
      ENVIRONMENT "QX_MODULE_DIR=${CMAKE_BINARY_DIR}/bin;QX_SOURCE_DIR=${CMAKE_SOURCE_DIR};QX_REGISTRY=${CMAKE_BINARY_DIR}/test-registry/${n}.reg"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endforeach()
endfunction()
