# Plug-in scan tests and benchmark: bundles in the VST3 layout whose module
# entry crashes, hangs or exits without a result, and one that opens but gives
# no plug-in, in one folder that the tests point the catalogue at.
if(KV_BUILD_TESTS OR KV_BUILD_BENCH)
  set(KV_SCAN_FIXTURES ${PROJECT_BINARY_DIR}/fixtures/scan)
  set(_kv_scan_fixture_targets)
  foreach(mode_name "1;CrashingScan" "2;HangingScan" "3;SilentScan" "4;NoFactoryScan")
    list(GET mode_name 0 mode)
    list(GET mode_name 1 name)
    set(t kv_scan_fixture_${name})
    add_library(${t} MODULE ${PROJECT_SOURCE_DIR}/tests/fixtures/scan/ScanFixture.cpp)
    target_compile_definitions(${t} PRIVATE KV_SCAN_FIXTURE_MODE=${mode} KV_SCAN_FIXTURE_NAME="${name}")
    set_target_properties(${t} PROPERTIES
      PREFIX ""
      OUTPUT_NAME ${name}
      LIBRARY_OUTPUT_DIRECTORY ${KV_SCAN_FIXTURES}/${name}.vst3/Contents/x86_64-linux)
    list(APPEND _kv_scan_fixture_targets ${t})
  endforeach()

  foreach(t test_core_PluginScan test_gui_SlotActions bench_PluginScan)
    if(TARGET ${t})
      add_dependencies(${t} ${_kv_scan_fixture_targets})
      target_compile_definitions(${t} PRIVATE KV_SCAN_FIXTURES="${KV_SCAN_FIXTURES}")
    endif()
  endforeach()
  # The scan's children are the program itself; gui tests know its path already.
  if(TARGET Korvalint)
    foreach(t test_core_PluginScan bench_PluginScan)
      if(TARGET ${t})
        add_dependencies(${t} Korvalint)
        target_compile_definitions(${t} PRIVATE KV_APP_BINARY="$<TARGET_FILE:Korvalint>")
      endif()
    endforeach()
  endif()
endif()
