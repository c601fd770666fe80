# Engine modules are built twice, once per instruction set, from one source list:
# orvex_<name>_sse2 (-march=x86-64) and orvex_<name>_avx2 (-march=x86-64-v3).
# Both use -ffp-contract=off so the two builds compute the same numbers.
# Tests link the sse2 variant through the alias orvex::<name>.

set(ORVEX_ISAS sse2 avx2)
set(ORVEX_MARCH_sse2 x86-64)
set(ORVEX_MARCH_avx2 x86-64-v3)
set(ORVEX_ISA_NAME_sse2 SSE2)
set(ORVEX_ISA_NAME_avx2 AVX2)
set_property(GLOBAL PROPERTY ORVEX_ENGINE_MODULES "")

# orvex_engine_module(<name> SOURCES <files...> [DEPENDS <modules...>] [LIBS <external targets...>])
function(orvex_engine_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  foreach(isa ${ORVEX_ISAS})
    set(t orvex_${name}_${isa})
    add_library(${t} STATIC ${M_SOURCES})
    target_include_directories(${t} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${t} PRIVATE -march=${ORVEX_MARCH_${isa}} -ffp-contract=off -fvisibility=hidden
                                        -fvisibility-inlines-hidden)
    target_compile_definitions(${t} PRIVATE ORVEX_ISA_NAME="${ORVEX_ISA_NAME_${isa}}")
    # Eigen's own vector kernels use FMA intrinsics and ISA-wide partial sums, which -ffp-contract=off does not
    # reach: scalar Eigen code keeps the SSE2 and AVX2 builds bitwise equal. Public, so every user agrees on it.
    target_compile_definitions(${t} PUBLIC EIGEN_DONT_VECTORIZE)
    set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${t} PUBLIC nlohmann_json::nlohmann_json Eigen3::Eigen OpenMP::OpenMP_CXX Threads::Threads
                                      ${M_LIBS})
    foreach(d ${M_DEPENDS})
      target_link_libraries(${t} PUBLIC orvex_${d}_${isa})
    endforeach()
  endforeach()
  add_library(orvex::${name} ALIAS orvex_${name}_sse2)
  set_property(GLOBAL APPEND PROPERTY ORVEX_ENGINE_MODULES ${name})
endfunction()

# orvex_test(<name> SOURCES <files...> [LIBS <targets...>] [RESOURCE_LOCK <resource>])
# One GoogleTest program, registered with CTest test by test. RESOURCE_LOCK keeps its tests from running at the
# same time as any other test that locks the same resource (a fixed TCP port).
function(orvex_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT QUARVEL_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QUARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QUARVEL_PROGRAM_DIR="${QUARVEL_PROGRAM_DIR}")
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${lock})
endfunction()
