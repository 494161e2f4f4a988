# Crash handler tests: a helper program that starts the run log and crashes
# on request, and a small shared library laid out like a VST3 bundle that
# stands in for a plug-in's code.
if(KV_BUILD_TESTS)
  set(KV_CRASH_FIXTURE_BUNDLE ${PROJECT_BINARY_DIR}/fixtures/crash/CrashFixture.vst3)

  add_library(kv_crash_fixture MODULE ${PROJECT_SOURCE_DIR}/tests/fixtures/crash/CrashFixture.cpp)
  set_target_properties(kv_crash_fixture PROPERTIES
    PREFIX ""
    OUTPUT_NAME CrashFixture
    LIBRARY_OUTPUT_DIRECTORY ${KV_CRASH_FIXTURE_BUNDLE}/Contents/x86_64-linux)

  add_executable(kv_crash_child ${PROJECT_SOURCE_DIR}/tests/fixtures/crash/CrashChild.cpp)
  # A JACK client of its own, for a crash on the audio server's callback thread.
  pkg_check_modules(KV_CRASH_JACK REQUIRED IMPORTED_TARGET jack)
  target_link_libraries(kv_crash_child PRIVATE kv_core PkgConfig::KV_CRASH_JACK)
  target_compile_options(kv_crash_child PRIVATE ${KV_WARNINGS})
  # Symbol names in the crash blocks' frames.
  set_target_properties(kv_crash_child PROPERTIES ENABLE_EXPORTS ON)

  foreach(t test_core_CrashHandlers test_gui_CrashProgram)
    if(TARGET ${t})
      add_dependencies(${t} kv_crash_child kv_crash_fixture)
      target_compile_definitions(${t} PRIVATE
        KV_CRASH_CHILD="$<TARGET_FILE:kv_crash_child>"
        KV_CRASH_FIXTURE_BUNDLE="${KV_CRASH_FIXTURE_BUNDLE}")
    endif()
  endforeach()
endif()
