# Fuzzing the readers of files that come from outside (songs, projects and the
# session, the playback block, the settings file, key bindings).
#
# Every tests/fuzz/<Name>.cpp is one target (see tests/fuzz/FuzzTarget.h);
# tests/fuzz/<Name>/seeds holds the valid files it starts from and
# tests/fuzz/<Name>/regressions the inputs that once failed. Adding a target
# for a new reader (sets, presets, the plug-in cache, picker preferences, the
# update answer) is one new file <Name>.cpp with KV_FUZZ_TARGET (Name) plus a
# few seed files: the globs below, the replay test and korvalint.sh's short
# runs pick it up without an edit here (re-run cmake). An optional
# tests/fuzz/<Name>/fuzz.dict is handed to libFuzzer as its dictionary (the
# XML readers' are links to tests/fuzz/xml.dict). tests/fuzz/<Name>/open holds
# inputs that still fail, kept out of the replay until their fault is mended.
#
# Normal builds: test_fuzz_Regressions replays every seed and kept input
# through its target; kv_fuzz_seeds writes the seeds with the program's own
# writers (the seeds of a new target can come from there too).
#
# Fuzz builds need clang with libFuzzer and a build folder of their own:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKV_FUZZ=ON \
#     -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
#   cmake --build build-fuzz --target kv_fuzz
#   build-fuzz/fuzz/fuzz_SongLoad -rss_limit_mb=2048 -timeout=10 \
#     <fresh corpus folder> tests/fuzz/SongLoad/seeds tests/fuzz/SongLoad/regressions
# The JUCE modules and the core are then built with AddressSanitizer and
# UndefinedBehaviorSanitizer (every finding ends the run) and with libFuzzer's
# coverage; each target becomes build-fuzz/fuzz/fuzz_<Name>.

file(GLOB KV_FUZZ_TARGET_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/*.cpp)

option(KV_FUZZ "Build the fuzz targets with clang, libFuzzer and sanitizers" OFF)

if(KV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KV_FUZZ needs clang (CC=clang CXX=clang++ in a build folder of its own)")
  endif()

  set(KV_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
  foreach(t kv_juce kv_core)
    target_compile_options(${t} PRIVATE ${KV_SANITIZERS} -fsanitize=fuzzer-no-link -g)
  endforeach()
  # JUCE's own text-to-number readers let an int overflow on long digit runs
  # and exponents ("5E2147483648"); it wraps harmlessly here and the callers
  # clamp what comes out, so that one check is off for juce_core alone.
  set_source_files_properties(/usr/share/juce/modules/juce_core/juce_core.cpp TARGET_DIRECTORY kv_juce
    PROPERTIES COMPILE_OPTIONS -fno-sanitize=signed-integer-overflow)
  # Anything linking the core needs the sanitizers' run-time.
  target_link_options(kv_core INTERFACE ${KV_SANITIZERS})

  add_custom_target(kv_fuzz)
  foreach(f ${KV_FUZZ_TARGET_FILES})
    get_filename_component(n ${f} NAME_WE)
    add_executable(fuzz_${n} ${f}
      ${PROJECT_SOURCE_DIR}/tests/fuzz/support/FuzzMain.cpp
      ${PROJECT_SOURCE_DIR}/tests/fuzz/support/Targets.cpp)
    target_include_directories(fuzz_${n} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(fuzz_${n} PRIVATE kv_core)
    target_compile_options(fuzz_${n} PRIVATE ${KV_WARNINGS} ${KV_SANITIZERS} -fsanitize=fuzzer -g)
    target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    add_dependencies(kv_fuzz fuzz_${n})
  endforeach()
endif()

if(KV_BUILD_TESTS)
  add_executable(test_fuzz_Regressions ${KV_FUZZ_TARGET_FILES}
    ${PROJECT_SOURCE_DIR}/tests/fuzz/support/Regressions.cpp
    ${PROJECT_SOURCE_DIR}/tests/fuzz/support/Targets.cpp)
  target_link_libraries(test_fuzz_Regressions PRIVATE kv_test_main_core)
  target_compile_options(test_fuzz_Regressions PRIVATE ${KV_WARNINGS})
  gtest_discover_tests(test_fuzz_Regressions DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)

  # Writes the seed files (kv_fuzz_seeds tests/fuzz); not run by the build.
  if(TARGET kv_test_main_gui)
    add_executable(kv_fuzz_seeds ${PROJECT_SOURCE_DIR}/tests/fuzz/support/MakeSeeds.cpp)
    target_link_libraries(kv_fuzz_seeds PRIVATE kv_test_main_gui)
    target_compile_options(kv_fuzz_seeds PRIVATE ${KV_WARNINGS})
  endif()
endif()
