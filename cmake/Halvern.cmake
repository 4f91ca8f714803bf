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

# One GoogleTest binary per *_test.cpp file of a tests/ sub-folder, registered
# with CTest under the folder's label. Extra labels come from a line
# "// ctest-labels: a b" in the test file; "// ctest-timeout: N" sets a time-out;
# "// ctest-serial" keeps a test that measures real time from running beside others.
function(halvern_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(target ${folder}_${base})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    # Tests may include anything of the tree (tests/support/ too).
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    add_test(NAME ${folder}/${base} COMMAND ${target})
    file(STRINGS ${src} label_line REGEX "^// ctest-labels:" LIMIT_COUNT 1)
    set(labels ${folder})
    if(label_line)
      string(REGEX REPLACE "^// ctest-labels:[ ]*" "" extra "${label_line}")
      separate_arguments(extra)
      list(APPEND labels ${extra})
    endif()
    file(STRINGS ${src} timeout_line REGEX "^// ctest-timeout:" LIMIT_COUNT 1)
    set(timeout 300)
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
endfunction()
