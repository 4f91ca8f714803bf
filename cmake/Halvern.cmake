# One static library per folder, made of every .cpp in it. A folder with no
# sources yet is an interface library, so the layers above can already link it.
# Headers are named from the source root ("storage/piece_store.h"); which
# folder may include which is the layering check's to say (tests/CMakeLists).
# Dependencies are PRIVATE: their include folders and flags stay with the
# library that names them, while CMake still hands their archives to the
# final link.
function(halvern_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The tests of a tests/ sub-folder: one GoogleTest binary for the folder (one
# link, one precompiled GoogleTest header), and one CTest test per *_test.cpp
# that runs only that file's test suites, under the folder's label. Suite
# names are therefore unique within a folder. Extra labels come from a line
# "// ctest-labels: a b" in the test file; "// ctest-timeout: N" sets a time-out;
# "// ctest-serial" keeps a test that measures real time from running beside others.
# NAME names the binary (default: the folder); HALVERN_TEST_LABELS (only files
# with one of these labels) and HALVERN_TEST_SKIP_LABELS (none with one of
# these) let a sanitizer build compile just the tests it runs.
set(HALVERN_TEST_LABELS "" CACHE STRING "Build only test files with one of these labels")
set(HALVERN_TEST_SKIP_LABELS "" CACHE STRING "Build no test file with one of these labels")
function(halvern_tests folder)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${folder})
  endif()
  set(target ${ARG_NAME}_tests)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(sources "")
  set(bases "")
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    file(STRINGS ${src} label_line REGEX "^// ctest-labels:" LIMIT_COUNT 1)
    set(labels ${folder})
    if(label_line)
      string(REGEX REPLACE "^// ctest-labels:[ ]*" "" extra "${label_line}")
      separate_arguments(extra)
      list(APPEND labels ${extra})
    endif()
    set(wanted TRUE)
    if(HALVERN_TEST_LABELS)
      set(wanted FALSE)
      foreach(l ${HALVERN_TEST_LABELS})
        if(l IN_LIST labels)
          set(wanted TRUE)
        endif()
      endforeach()
    endif()
    foreach(l ${HALVERN_TEST_SKIP_LABELS})
      if(l IN_LIST labels)
        set(wanted FALSE)
      endif()
    endforeach()
    if(NOT wanted)
      continue()
    endif()
    list(APPEND sources ${src})
    list(APPEND bases ${base})
    # The file's suites: "Suite.*", and the parameterised and typed forms.
    file(STRINGS ${src} suite_lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ ]*[A-Za-z0-9_]+")
    set(filter "")
    set(seen "")
    foreach(line ${suite_lines})
      string(REGEX REPLACE "^[A-Z_]+\\([ ]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
      if(NOT suite IN_LIST seen)
        list(APPEND seen ${suite})
        string(APPEND filter "${suite}.*:*/${suite}.*:${suite}/*:")
      endif()
    endforeach()
    if(NOT filter)
      message(FATAL_ERROR "${src}: no test suite found")
    endif()
    add_test(NAME ${folder}/${base} COMMAND ${target} "--gtest_filter=${filter}")
    file(STRINGS ${src} timeout_line REGEX "^// ctest-timeout:" LIMIT_COUNT 1)
    # A hang guard only: a test that is just slow on a busy machine passes.
    set(timeout 900)
    if(timeout_line)
      string(REGEX REPLACE "^// ctest-timeout:[ ]*" "" timeout "${timeout_line}")
    endif()
    file(STRINGS ${src} serial_line REGEX "^// ctest-serial" LIMIT_COUNT 1)
    if(serial_line)
      set_tests_properties(${folder}/${base} PROPERTIES RUN_SERIAL TRUE)
    endif()
    set_tests_properties(${folder}/${base} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
      ENVIRONMENT "HALVERN_SOURCE_DIR=${CMAKE_SOURCE_DIR};HALVERN_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
  # The files built, for the folder's own rules (a helper program a file needs).
  set(${target}_FILES ${bases} PARENT_SCOPE)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Tests may include anything of the tree (tests/support/ too).
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  # The tests' own code needs line tables for its backtraces, not full debug
  # information or full optimisation (the libraries under test keep theirs):
  # this halves the time their files take to compile.
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE -O1 -g1)
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory>
    <string> <thread> <vector>)
  set_property(GLOBAL APPEND PROPERTY HALVERN_TEST_TARGETS ${target})
endfunction()
