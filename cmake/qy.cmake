# qy_module(<name> SOURCES ... [DEPS ...])
#   One static library per module, qy_<name>, with src/ as its include root.
#   Headers are included as "module/header.h".
function(qy_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qy_${name} STATIC ${M_SOURCES})
  target_include_directories(qy_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qy_${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY QY_ALL_MODULES qy_${name})
endfunction()

# qy_test(<module> SOURCES ... [DEPS ...] [LABEL unit|gui])
#   One GoogleTest binary per module: <module>_test.
function(qy_test module)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${module}_test ${T_SOURCES})
  target_include_directories(${module}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${module}_test PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${module}_test PRIVATE
    QY_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/real"
    QY_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${module}_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${T_LABEL} TIMEOUT 120)
endfunction()

# qy_bench(<name> SOURCES ... [DEPS ...])
function(qy_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
endfunction()

# qy_fuzz(<name> SOURCES ... [DEPS ...])
function(qy_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
