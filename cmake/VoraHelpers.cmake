# Helpers every subsystem uses for its tests, fuzz targets and benchmarks.

# vora_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [TIMEOUT s])
# One GoogleTest binary registered as one ctest test.
function(vora_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(test_env "VORA_BUILD_DIR=${CMAKE_BINARY_DIR};VORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(VORA_SANITIZE)
    list(APPEND test_env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
                         "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(VORA_TSAN)
    # Mesa's software renderer runs threads of its own, built without the sanitizer, whose
    # locking the sanitizer misreads; rendering on the calling thread keeps the reports ours.
    list(APPEND test_env "TSAN_OPTIONS=${VORA_TSAN_OPTIONS}" "LP_NUM_THREADS=0")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${test_env}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# vora_add_fuzzer(NAME SOURCES a.cpp LIBS x y)
# A libFuzzer target, built and run for VORA_FUZZ_SECONDS only when VORA_FUZZ is on.
function(vora_add_fuzzer name)
  if(NOT VORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${VORA_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${corpus})
  math(EXPR fuzz_timeout "${VORA_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${fuzz_timeout})
endfunction()

# vora_add_bench(NAME SOURCES a.cpp LIBS x y): built with the tree, never run by ctest.
function(vora_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(bench ${name})
endfunction()
