# Warnings, sanitizers and the library/test convention shared by every target.

set(ZARN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(ZARN_WERROR)
  list(APPEND ZARN_WARNINGS -Werror)
endif()

set(ZARN_SANITIZE_FLAGS "")
set(ZARN_COMPILE_ONLY_FLAGS "")
if(ZARN_SANITIZE)
  set(ZARN_SANITIZE_FLAGS -fsanitize=${ZARN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

if(ZARN_FUZZ)
  # clang warns where g++ does not; the fuzz build is not where those get settled.
  set(ZARN_WARNINGS -Wall -Wextra -Wno-deprecated-declarations -Wno-missing-designated-field-initializers)
  # Libraries get coverage counters and the sanitizers; only the fuzz executables link
  # libFuzzer's main.
  set(ZARN_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                          -fno-sanitize-recover=all)
  # Assertions stay on, the standard library's bounds checks too: a fuzzer should trip on them.
  # Line tables are enough for the stacks and build faster than full debug information.
  set(ZARN_COMPILE_ONLY_FLAGS -UNDEBUG -D_GLIBCXX_ASSERTIONS -gline-tables-only)
endif()

# One section per function and object, so that the program's link can drop what nothing calls: a
# smaller executable has fewer pages to map and fault in at each start.
if(NOT ZARN_FUZZ)
  list(APPEND ZARN_COMPILE_ONLY_FLAGS -ffunction-sections -fdata-sections)
endif()

function(zarn_target_options target)
  target_compile_options(${target} PRIVATE ${ZARN_WARNINGS} ${ZARN_SANITIZE_FLAGS} ${ZARN_COMPILE_ONLY_FLAGS})
  target_link_options(${target} PRIVATE ${ZARN_SANITIZE_FLAGS})
endfunction()

# zarn_library(NAME DIR [DEPS ...] [TEST_DEPS ...])
# A static library of every *.cpp under DIR except *_test.cpp; the *_test.cpp files make one
# GoogleTest binary NAME_tests registered with CTest. Files are globbed so that adding a source
# needs no edit here.
function(zarn_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/(testdata|fuzz_corpus)/")
  if(NOT sources)
    # A module whose first source has not landed yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zarn_target_options(${name})

  if(ZARN_FUZZ)
    zarn_fuzzers(${name} ${all_sources})
  endif()

  if(ZARN_BUILD_TESTS)
    set(tests ${all_sources})
    list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS}
                            GTest::gtest_main GTest::gmock)
      target_compile_definitions(${name}_tests PRIVATE
                                 ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                 ZARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
      zarn_target_options(${name}_tests)
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                           WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                           PROPERTIES LABELS ${name} TIMEOUT 120)
    endif()
  endif()
endfunction()

# One libFuzzer executable per *_fuzz.cpp among SOURCES, linking LIBRARY, named after the file and
# written to <build>/fuzz/; scripts/fuzz finds its seeds in fuzz_corpus/<name>/ beside the file.
function(zarn_fuzzers library)
  set(fuzzers ${ARGN})
  list(FILTER fuzzers INCLUDE REGEX "_fuzz\\.cpp$")
  foreach(source ${fuzzers})
    get_filename_component(fuzzer ${source} NAME_WE)
    add_executable(${fuzzer} ${source})
    target_link_libraries(${fuzzer} PRIVATE ${library})
    zarn_target_options(${fuzzer})
    target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${fuzzer} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    add_dependencies(zarn_fuzzers ${fuzzer})
  endforeach()
endfunction()
