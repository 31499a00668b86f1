# Helpers shared by every module, test, benchmark and fuzz target.

set(ORVIK_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Compile options for the project's own targets (never for system headers).
function(orvik_target_options target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(ORVIK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

if(ORVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, for the threaded modules; it cannot be combined with ASan.
option(ORVIK_TSAN "Build with ThreadSanitizer (not together with ORVIK_SANITIZE)" OFF)
if(ORVIK_TSAN)
  if(ORVIK_SANITIZE OR ORVIK_FUZZ)
    message(FATAL_ERROR "ORVIK_TSAN cannot be combined with ORVIK_SANITIZE or ORVIK_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()

if(ORVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVIK_FUZZ needs clang (CXX=clang++)")
  endif()
  # Every UBSan report ends the run (by default UBSan prints and goes on, and the
  # fuzzer would count the input as clean).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# orvik_module(NAME DEPS <targets...>): one static library per folder under src/,
# built from every .cpp in it. Headers are included as "module/Header.h".
function(orvik_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${ORVIK_ROOT}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
    orvik_target_options(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ORVIK_ROOT}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS} Threads::Threads)
  endif()
endfunction()

# Tests of one module: every .cpp under tests/<module>/ in one GoogleTest program,
# each test labelled with the module's name. A tests/<module>/CMakeLists.txt, when
# present, may add further link targets through ORVIK_TEST_EXTRA_LIBS.
function(orvik_module_tests name)
  set(dir ${ORVIK_ROOT}/tests/${name})
  if(NOT EXISTS ${dir} OR NOT TARGET ${name})
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe test_${name})
  add_executable(${exe} ${srcs})
  target_include_directories(${exe} PRIVATE ${ORVIK_ROOT}/tests ${ORVIK_ROOT}/src)
  target_link_libraries(${exe} PRIVATE ${name} orvik_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  orvik_target_options(${exe})
  # Where fixtures lie; passed at compile time so plain ctest needs no environment.
  target_compile_definitions(${exe} PRIVATE ORVIK_SOURCE_DIR="${ORVIK_ROOT}" ORVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(ORVIK_TEST_EXTRA_LIBS "")
  set(ORVIK_TEST_TARGET ${exe})
  if(EXISTS ${dir}/CMakeLists.txt)
    include(${dir}/CMakeLists.txt)
  endif()
  if(ORVIK_TEST_EXTRA_LIBS)
    target_link_libraries(${exe} PRIVATE ${ORVIK_TEST_EXTRA_LIBS})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${exe}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${name}
               ENVIRONMENT "TZ=Europe/Bratislava"
               TIMEOUT 300)
endfunction()

# tests/e2e: the built programs (the windowless program, the simulator, the eKasa
# double, the POS client) started as processes; label e2e.
function(orvik_e2e_tests)
  set(dir ${ORVIK_ROOT}/tests/e2e)
  if(NOT EXISTS ${dir} OR NOT TARGET ekasa_program OR NOT TARGET ekasa_double_main)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(test_e2e ${srcs})
  target_include_directories(test_e2e PRIVATE ${ORVIK_ROOT}/tests)
  # The scenarios read the program's sales database themselves (read-only).
  find_package(SQLite3 REQUIRED)
  # pos_result: the POS client's rule for its bill's result, tested beside the scenarios.
  target_link_libraries(test_e2e PRIVATE orvik_testsupport pos_result SQLite::SQLite3 GTest::gtest GTest::gtest_main)
  add_dependencies(test_e2e ekasa_program devsim_main ekasa_double_main pos_client)
  orvik_target_options(test_e2e)
  target_compile_definitions(test_e2e PRIVATE ORVIK_SOURCE_DIR="${ORVIK_ROOT}" ORVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The windowed program's rows run when it is built (ORVIK_GUI); they skip otherwise.
  if(TARGET ekasa_gui)
    add_dependencies(test_e2e ekasa_gui)
    target_compile_definitions(test_e2e PRIVATE ORVIK_E2E_GUI=1)
    # tests/e2e/x11: the windowed program on Xvfb with a window manager and a tray
    # host, screenshots in <build>/artifacts/gui-x11; label gui-x11.
    file(GLOB x11_srcs CONFIGURE_DEPENDS ${dir}/x11/*.cpp)
    if(x11_srcs)
      add_executable(test_gui_x11 ${x11_srcs})
      target_include_directories(test_gui_x11 PRIVATE ${ORVIK_ROOT}/tests ${dir})
      target_link_libraries(test_gui_x11 PRIVATE gui orvik_testsupport GTest::gtest GTest::gtest_main)
      add_dependencies(test_gui_x11 ekasa_program ekasa_gui devsim_main ekasa_double_main pos_client)
      orvik_target_options(test_gui_x11)
      target_compile_definitions(test_gui_x11 PRIVATE ORVIK_SOURCE_DIR="${ORVIK_ROOT}"
                                 ORVIK_BINARY_DIR="${CMAKE_BINARY_DIR}" ORVIK_E2E_GUI=1)
      gtest_discover_tests(test_gui_x11
        DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS gui-x11
                   ENVIRONMENT "TZ=Europe/Bratislava"
                   SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                   TIMEOUT 600)
    endif()
  endif()
  include(GoogleTest)
  gtest_discover_tests(test_e2e
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS e2e
               ENVIRONMENT "TZ=Europe/Bratislava"
               TIMEOUT 600)
endfunction()

# bench/<name>.cpp -> bench_<name>, linked with every core module; the target
# "benchmarks" builds them all. bench_bill_latency runs the built program and its peers
# as processes, started by the end-to-end fixture, so it needs the test build (the
# eKasa double is a test peer) and is left out without it.
function(orvik_benchmarks)
  find_package(benchmark REQUIRED)
  add_custom_target(benchmarks)
  file(GLOB srcs CONFIGURE_DEPENDS ${ORVIK_ROOT}/bench/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(n ${src} NAME_WE)
    set(processes OFF)
    if(n STREQUAL "bill_latency")
      if(NOT TARGET orvik_testsupport OR NOT TARGET ekasa_program OR NOT TARGET ekasa_double_main)
        continue()
      endif()
      set(processes ON)
    endif()
    add_executable(bench_${n} ${src})
    target_link_libraries(bench_${n} PRIVATE orvik_core benchmark::benchmark benchmark::benchmark_main)
    if(processes)
      target_include_directories(bench_${n} PRIVATE ${ORVIK_ROOT}/tests)
      target_link_libraries(bench_${n} PRIVATE orvik_testsupport)
      target_compile_definitions(bench_${n} PRIVATE ORVIK_SOURCE_DIR="${ORVIK_ROOT}"
                                                    ORVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
      add_dependencies(bench_${n} ekasa_program devsim_main ekasa_double_main)
    endif()
    orvik_target_options(bench_${n})
    add_dependencies(benchmarks bench_${n})
    set_property(GLOBAL APPEND PROPERTY ORVIK_BENCH_TARGETS bench_${n})
  endforeach()
endfunction()

# fuzz/<name>.cpp -> fuzz_<name>, a libFuzzer program linked with every core module.
function(orvik_fuzzers)
  file(GLOB srcs CONFIGURE_DEPENDS ${ORVIK_ROOT}/fuzz/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(n ${src} NAME_WE)
    add_executable(fuzz_${n} ${src})
    # peer_control: the loopback listener a harness may play a peer with.
    target_link_libraries(fuzz_${n} PRIVATE orvik_core peer_control)
    # The model's targets that need a CHDU behind the secure store play it with the simulator.
    if(n STREQUAL "recovered_sale")
      target_link_libraries(fuzz_${n} PRIVATE devsim)
    endif()
    target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
    orvik_target_options(fuzz_${n})
  endforeach()
endfunction()
