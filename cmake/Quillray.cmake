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
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}" TIMEOUT 300)
endfunction()
