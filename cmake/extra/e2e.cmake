# End-to-end tests: the built program on a private X server and a private
# JACK server, driven by key strokes and clicks, its sound recorded from its
# output ports and fed into its input by a JACK client of the test's own.
# One executable per file in tests/e2e, each case a CTest test of its own.
if(TARGET kv_gui AND KV_BUILD_TESTS)
  pkg_check_modules(KV_E2E_JACK REQUIRED IMPORTED_TARGET jack)
  file(GLOB _kv_e2e_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/e2e/*.cpp)
  foreach(f ${_kv_e2e_tests})
    get_filename_component(n ${f} NAME_WE)
    set(t test_e2e_${n})
    add_executable(${t} ${f})
    target_link_libraries(${t} PRIVATE kv_test_main_gui PkgConfig::KV_E2E_JACK)
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/gui)
    target_compile_options(${t} PRIVATE ${KV_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${t} REUSE_FROM kv_test_pch_gui)
    add_dependencies(${t} Korvalint)
    target_compile_definitions(${t} PRIVATE KV_APP_BINARY="$<TARGET_FILE:Korvalint>")
    # Side by side where each test process has a /dev/shm of its own, else one
    # at a time (KV_JACK_TEST_PROPERTIES, cmake/KvTargets.cmake).
    gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600 COST 100 LABELS e2e ${KV_JACK_TEST_PROPERTIES})
  endforeach()
endif()
