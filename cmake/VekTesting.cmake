# vek_add_test(NAME <name> LABEL unit|integration|gui SOURCES ... LIBS ... [TIMEOUT s])
# One GoogleTest executable, registered as one CTest test with the label given.
# Every test runs offscreen and finds the built tools through VEK_BIN_DIR.
# Every test is a marked test run (tests/testenv.cpp) whose device discovery
# reaches only the loopback addresses of VEK_DISCOVERY_ADDRESSES: without them
# the search refuses to start (tests/vekui/guard_test.cpp checks both).
set(VEK_DISCOVERY_ADDRESSES "127.0.0.2,127.0.0.3")
# The environment of every registered test (also for tests that are scripts).
set(VEK_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VEKWAVE_TEST_RUN=1;VEKWAVE_DISCOVERY_ADDRESSES=${VEK_DISCOVERY_ADDRESSES};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
function(vek_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/testenv.cpp)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    VEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VEK_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS ${T_LABEL}
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${VEK_TEST_ENVIRONMENT}")
endfunction()
