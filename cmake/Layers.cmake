# One static library per source folder. The link dependencies follow the layering of the code:
# platform/ needs nothing of ours, common/ needs only platform/, and so on down the list.
# Sources are found by globbing so that adding a file needs no edit here.
function(bds_layer name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/App\\.Entry\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(sources)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  else()
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# Every *_test.cpp file in a folder becomes its own GoogleTest executable, registered with CTest,
# so that a test being written in one file never stops the others from building.
function(bds_tests dir)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(test ${tests})
    get_filename_component(base ${test} NAME_WLE)
    set(target "${prefix}_${base}")
    add_executable(${target} ${test})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # The tree's root for tests that run its scripts or read its files; __FILE__ cannot say it, as
    # a compiler cache may make source paths relative to the build folder.
    target_compile_definitions(${target} PRIVATE BDS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABELS}"
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
