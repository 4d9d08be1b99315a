# Shared build settings: warnings, sanitizers, ccache and the helpers every folder uses.

find_program(ORVU_CCACHE ccache)
if(ORVU_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVU_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${ORVU_CCACHE})
endif()

add_library(orvu_warnings INTERFACE)
target_compile_options(orvu_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wimplicit-fallthrough
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  -Wno-missing-field-initializers)

if(ORVU_FUZZ)
  # Coverage instrumentation for everything the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(ORVU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds instrument every library for coverage; the fuzz targets add -fsanitize=fuzzer.
if(ORVU_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# orvu_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose headers are included by path from the repository root.
function(orvu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE orvu_warnings ${ARG_PRIVATE_LIBS})
endfunction()

# orvu_test(name SOURCES ... LIBS ...)
# A GoogleTest executable; its cases are listed when CTest runs, not at build time.
function(orvu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main orvu_warnings)
  target_compile_definitions(${name} PRIVATE ORVU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ORVU_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# orvu_component(name DIR dir [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [TEST_LIBS ...])
# A library made of every .cpp under DIR outside tests/, and, when DIR/tests holds
# *_test.cpp files, a test executable <name>_tests made of them. Files are globbed with
# CONFIGURE_DEPENDS so that adding one needs no edit here.
function(orvu_component name)
  cmake_parse_arguments(ARG "" "DIR" "PUBLIC_LIBS;PRIVATE_LIBS;TEST_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  orvu_library(${name} SOURCES ${sources} PUBLIC_LIBS orvu_base ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${ARG_DIR}/tests/*_test.cpp)
  if(tests)
    orvu_test(${name}_tests SOURCES ${tests} LIBS ${name} ${ARG_TEST_LIBS})
  endif()
endfunction()

# Adds every immediate subfolder of the current folder that holds a CMakeLists.txt.
macro(orvu_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endmacro()

# orvu_fuzz_target(name SOURCES ... LIBS ...)
# A libFuzzer executable fuzz_<name>; CTest replays its seed corpus (fuzz/corpus/<name>)
# once so that a corpus file that crashes fails the test run. libFuzzer flags the target
# always runs with (a dictionary, time and memory limits) go in fuzz/<name>/libfuzzer.flags,
# with paths from the repository root; scripts/fuzz passes them too.
function(orvu_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS} orvu_warnings)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set(flags_file ${PROJECT_SOURCE_DIR}/fuzz/${name}/libfuzzer.flags)
  set(flags "")
  if(EXISTS ${flags_file})
    file(READ ${flags_file} flags)
    # Paths in the flags are from the repository root; the test runs in the build tree,
    # where libFuzzer writes what it finds.
    string(REPLACE "=fuzz/" "=${PROJECT_SOURCE_DIR}/fuzz/" flags "${flags}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${flags_file})
  endif()
  if(EXISTS ${corpus})
    add_test(NAME fuzz_${name}_corpus COMMAND fuzz_${name} -runs=0 ${flags} ${corpus})
  endif()
endfunction()
