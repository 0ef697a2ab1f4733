# qy_module(<name> SOURCES ... [FACE ...] [DEPS PUBLIC ... PRIVATE ...])
#   One static library per module, qy_<name>, with src/ as its include root.
#   Headers are included as "module/header.h". FACE names the headers other
#   modules may include (relative to the module's folder; by default the one
#   named after the folder); the rest are the module's own business. A
#   dependency is PUBLIC exactly when the module's own headers include it;
#   every other one is PRIVATE.
function(qy_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;FACE" ${ARGN})
  add_library(qy_${name} STATIC ${M_SOURCES})
  target_include_directories(qy_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(M_DEPS)
    list(GET M_DEPS 0 first)
    if(NOT first MATCHES "^(PUBLIC|PRIVATE)$")
      message(FATAL_ERROR "qy_module(${name}): DEPS starts with PUBLIC or PRIVATE")
    endif()
    target_link_libraries(qy_${name} ${M_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QY_ALL_MODULES qy_${name})
  qy_graph_module(qy_${name} ${CMAKE_CURRENT_SOURCE_DIR} FACE ${M_FACE})
endfunction()

# The module graph: every module's target, its folder under src/ and the
# project libraries it links, one module a line, read by the module_graph
# checker (tools/module_graph) to hold the #includes to the declared edges.
set(QY_MODULE_GRAPH ${PROJECT_BINARY_DIR}/module_graph.txt)

# qy_graph_module(<target> <folder> [FACE ...])
#   Enters a library into the module graph; qy_module does it for its own.
function(qy_graph_module target folder)
  cmake_parse_arguments(G "" "" "FACE" ${ARGN})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${folder})
  if(NOT G_FACE)
    get_filename_component(base ${folder} NAME)
    set(G_FACE ${base}.h)
  endif()
  set_property(TARGET ${target} PROPERTY QY_MODULE_FOLDER ${relative})
  set_property(TARGET ${target} PROPERTY QY_MODULE_FACE ${G_FACE})
  set_property(GLOBAL APPEND PROPERTY QY_GRAPH_MODULES ${target})
endfunction()

# qy_write_module_graph()
#   Called once every target is defined, so that links added after qy_module
#   (target_link_libraries elsewhere) are in the graph too. A static
#   library's PRIVATE links stand in its INTERFACE_LINK_LIBRARIES wrapped in
#   $<LINK_ONLY:...>, so the bare names there are its PUBLIC ones.
function(qy_write_module_graph)
  get_property(targets GLOBAL PROPERTY QY_GRAPH_MODULES)
  set(content "# <module> <folder under src/> <dependencies...> public <those linked PUBLIC...> face <its headers...>\n")
  foreach(target ${targets})
    get_target_property(folder ${target} QY_MODULE_FOLDER)
    get_target_property(face ${target} QY_MODULE_FACE)
    foreach(kind LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${target} ${kind})
      if(NOT links)
        set(links)
      endif()
      list(FILTER links INCLUDE REGEX "^qy_")
      list(REMOVE_DUPLICATES links)
      string(JOIN " " ${kind} ${links})
    endforeach()
    string(JOIN " " face ${face})
    string(APPEND content "${target} ${folder} ${LINK_LIBRARIES} public ${INTERFACE_LINK_LIBRARIES} face ${face}\n")
  endforeach()
  file(WRITE ${QY_MODULE_GRAPH} "${content}")
endfunction()

# qy_test(<module> SOURCES ... [DEPS ...] [LABEL unit|gui] [OWN_MAIN])
#   One GoogleTest binary per module: <module>_test. PREFIX goes before each
#   discovered test's name. With OWN_MAIN the sources bring their main()
#   (one that sets up a library first) instead of GoogleTest's.
function(qy_test module)
  cmake_parse_arguments(T "OWN_MAIN" "LABEL;PREFIX" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${module}_test ${T_SOURCES})
  target_include_directories(${module}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(main GTest::gtest_main)
  if(T_OWN_MAIN)
    set(main)
  endif()
  target_link_libraries(${module}_test PRIVATE ${T_DEPS} GTest::gtest GTest::gmock ${main})
  target_compile_definitions(${module}_test PRIVATE
    QY_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/real"
    QY_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${module}_test DISCOVERY_MODE PRE_TEST TEST_PREFIX "${T_PREFIX}"
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 120)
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
