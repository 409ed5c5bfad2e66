# Helpers shared by the project's CMake files.

include(GoogleTest)

# qr7_add_gtest(<name> SOURCES <files...> [LIBRARIES <targets...>] [ENVIRONMENT <VAR=value>])
# ENVIRONMENT takes one variable: test discovery does not carry lists through. Tests set
# further variables themselves with setenv() before their first call.
# Builds a GoogleTest binary and registers each test as its own CTest process, so process-wide
# state (device table, id counters, caches) starts fresh in every test.
function(qr7_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # Tests of the library point its program lookup at the built device programs first.
  if("quillray7" IN_LIST ARG_LIBRARIES OR "quillray7_objects" IN_LIST ARG_LIBRARIES)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/library_test_main.cpp)
    target_compile_definitions(${name} PRIVATE QR7_TEST_LIBRARY_DIR="$<TARGET_FILE_DIR:quillray7>")
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}" TIMEOUT 300)
endfunction()
