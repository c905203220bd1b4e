# Shared compile settings and helpers for the subsystem libraries, programs and tests.

add_library(kelvane_options INTERFACE)
target_compile_options(kelvane_options INTERFACE -Wall -Wextra)
if(KELVANE_WERROR)
  target_compile_options(kelvane_options INTERFACE -Werror)
endif()
target_include_directories(kelvane_options INTERFACE ${PROJECT_SOURCE_DIR})
if(KELVANE_ASAN)
  target_compile_options(kelvane_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(kelvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(KELVANE_TSAN)
  target_compile_options(kelvane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kelvane_options INTERFACE -fsanitize=thread)
endif()

# kelvane_library(NAME SOURCES... [DEPS libs...])
function(kelvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC kelvane_options ${ARG_DEPS})
endfunction()

# Links our libraries, each of them whole wherever it appears in the link: classes that register
# themselves for creation by name must be in the program even when no code names them.
function(kelvane_link_whole target)
  target_link_libraries(${target} PRIVATE ${ARGN})
  foreach(lib kelvane_platform kelvane_foundation kelvane_engine kelvane_policy kelvane_www kelvane_proxies
              kelvane_netservices kelvane_admin kelvane_tools)
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
  endforeach()
endfunction()

# kelvane_program(NAME SOURCES... [DEPS libs...]): an executable of the engine.
function(kelvane_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kelvane_options)
  kelvane_link_whole(${name} ${ARG_DEPS})
endfunction()

# kelvane_test(NAME SOURCES... [DEPS libs...]): one GoogleTest program, its cases registered with ctest.
function(kelvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kelvane_options GTest::gtest GTest::gmock GTest::gtest_main)
  kelvane_link_whole(${name} ${ARG_DEPS})
  # Suites named *InsideNamespace run only inside a namespace that another test of the program makes
  # (it runs them there itself), so they are not tests of their own.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*InsideNamespace.*" PROPERTIES TIMEOUT 120)
endfunction()
