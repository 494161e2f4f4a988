# Source layout: in every subsystem folder the top-level .cpp files are the
# display-free core (kv_core); files under a folder's gui/ and the whole of
# ui/, main/ and panels/ are interface code (kv_gui). New files are picked
# up by the globs, so adding a file needs no edit here.
set(KV_CORE_DIRS app audio project platform plugins amp pedals sets update)
set(KV_GUI_DIRS ui main panels)

set(_core_globs)
foreach(d ${KV_CORE_DIRS})
  list(APPEND _core_globs ${PROJECT_SOURCE_DIR}/${d}/*.cpp)
endforeach()
file(GLOB KV_CORE_SOURCES CONFIGURE_DEPENDS ${_core_globs})
list(FILTER KV_CORE_SOURCES EXCLUDE REGEX "/app/main\\.cpp$")

set(_gui_globs)
foreach(d ${KV_GUI_DIRS})
  list(APPEND _gui_globs ${PROJECT_SOURCE_DIR}/${d}/*.cpp)
endforeach()
foreach(d ${KV_CORE_DIRS})
  list(APPEND _gui_globs ${PROJECT_SOURCE_DIR}/${d}/gui/*.cpp)
endforeach()
file(GLOB KV_GUI_SOURCES CONFIGURE_DEPENDS ${_gui_globs})

set(KV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# The JUCE headers are most of what every file compiles (some 200,000 lines):
# each library parses them once, as a precompiled header.
set(KV_JUCE_CORE_HEADERS
  <juce_audio_processors/juce_audio_processors.h>
  <juce_audio_formats/juce_audio_formats.h>
  <juce_audio_devices/juce_audio_devices.h>)

add_library(kv_core STATIC ${KV_CORE_SOURCES})
target_precompile_headers(kv_core PRIVATE ${KV_JUCE_CORE_HEADERS})
target_include_directories(kv_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kv_core PUBLIC kv_juce PkgConfig::RUBBERBAND PkgConfig::FFMPEG)
target_compile_options(kv_core PRIVATE ${KV_WARNINGS})
target_compile_definitions(kv_core PUBLIC KV_VERSION="${PROJECT_VERSION}")
# platform/DeviceThreadCancel.cpp defines pthread_cancel for libraries loaded
# at run time (the JACK library): every executable with the core exports it.
target_link_options(kv_core INTERFACE -Wl,--export-dynamic-symbol=pthread_cancel)

# A core-only build (the sanitizer run) leaves out the GUI library, the
# program and the benchmarks.
option(KV_CORE_ONLY "Build only the core library and its tests" OFF)
if(NOT KV_CORE_ONLY)
# Fonts from the system's Lato package; manuals made by docs/manuals/make-manuals.py.
set(KV_LATO_DIR /usr/share/fonts/truetype/lato CACHE PATH "Folder holding Lato-Regular.ttf and Lato-Bold.ttf")
juce_add_binary_data(kv_resources
  HEADER_NAME BinaryData.h
  NAMESPACE BinaryData
  SOURCES
    ${KV_LATO_DIR}/Lato-Regular.ttf
    ${KV_LATO_DIR}/Lato-Bold.ttf
    ${PROJECT_SOURCE_DIR}/docs/manuals/Kalmstak-Manual.pdf
    ${PROJECT_SOURCE_DIR}/docs/manuals/Korvalint-Manual.pdf)
set_target_properties(kv_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(kv_gui STATIC ${KV_GUI_SOURCES})
target_precompile_headers(kv_gui PRIVATE ${KV_JUCE_CORE_HEADERS}
  <juce_audio_utils/juce_audio_utils.h> <juce_gui_extra/juce_gui_extra.h>)
# It asks the framework's header for the X11 declarations first.
set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/gui/KeyMonitorX11.cpp
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
target_link_libraries(kv_gui PUBLIC kv_core kv_resources PRIVATE PkgConfig::FREETYPE)
target_compile_options(kv_gui PRIVATE ${KV_WARNINGS})

add_executable(Korvalint ${PROJECT_SOURCE_DIR}/app/main.cpp)
target_link_libraries(Korvalint PRIVATE kv_gui)
target_compile_options(Korvalint PRIVATE ${KV_WARNINGS})
# Frame-pointer walks and symbol names in crash blocks need the dynamic symbols.
set_target_properties(Korvalint PROPERTIES ENABLE_EXPORTS ON)
endif()

# Tests: one executable per file, each test case discovered by CTest.
# tests/support holds the fixtures every test may use and links the core
# only; the two mains beside it start JUCE for a kind of test. A core test
# links kv_core and nothing of the GUI, so reaching into interface code from
# one fails to link. KV_CORE_TESTS, when set, limits the core tests to the
# named files (the sanitizer build), and KV_CORE_ONLY leaves the GUI out.
option(KV_BUILD_TESTS "Build the tests" ON)
if(KV_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB KV_TEST_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
  add_library(kv_test_support STATIC ${KV_TEST_SUPPORT})
  target_link_libraries(kv_test_support PUBLIC kv_core GTest::gtest GTest::gmock)
  target_include_directories(kv_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(kv_test_support PUBLIC
    KV_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

  set(_kv_test_kinds core)
  if(NOT KV_CORE_ONLY)
    list(APPEND _kv_test_kinds gui)
  endif()
  foreach(kind ${_kv_test_kinds})
    add_library(kv_test_main_${kind} STATIC ${PROJECT_SOURCE_DIR}/tests/support/${kind}/TestMain.cpp)
    target_link_libraries(kv_test_main_${kind} PUBLIC kv_test_support)
  endforeach()
  if(TARGET kv_test_main_gui)
    target_link_libraries(kv_test_main_gui PUBLIC kv_gui)
  endif()

  # Test files are compiled lightly (the code they test is optimised in the
  # libraries) and share one precompiled header per kind of test: the build
  # spent half its time compiling them.
  set(KV_TEST_COMPILE_OPTIONS ${KV_WARNINGS} -O1)
  foreach(kind ${_kv_test_kinds})
    set(_pch kv_test_pch_${kind})
    add_library(${_pch} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/${kind}/TestMain.cpp)
    target_link_libraries(${_pch} PRIVATE kv_test_main_${kind})
    target_compile_options(${_pch} PRIVATE ${KV_TEST_COMPILE_OPTIONS})
    set(_pch_headers <gtest/gtest.h> <gmock/gmock.h> ${KV_JUCE_CORE_HEADERS})
    if(kind STREQUAL "gui")
      list(APPEND _pch_headers <juce_audio_utils/juce_audio_utils.h> <juce_gui_extra/juce_gui_extra.h>)
      target_compile_definitions(${_pch} PRIVATE KV_APP_BINARY="$<TARGET_FILE:Korvalint>")
    endif()
    target_precompile_headers(${_pch} PRIVATE ${_pch_headers})
  endforeach()

  # JACK keeps all its state (servers' sockets, semaphores, its database) in
  # /dev/shm. Where a test process can take a /dev/shm of its own (it may make
  # a mount namespace: root, say), tests that start JACK servers run side by
  # side; elsewhere they take turns (tests/gui/JackServer.h), and ctest starts
  # each when the last has ended, so that no case spends its time-out waiting
  # for its turn on a loaded machine.
  execute_process(COMMAND unshare --mount --propagation private true
    RESULT_VARIABLE _kv_unshare OUTPUT_QUIET ERROR_QUIET)
  if(_kv_unshare EQUAL 0)
    set(KV_JACK_TEST_PROPERTIES)
  else()
    set(KV_JACK_TEST_PROPERTIES RESOURCE_LOCK korvalint-jack)
  endif()

  set(KV_TEST_FILES)
  if(KV_CORE_TESTS)
    foreach(n ${KV_CORE_TESTS})
      list(APPEND KV_TEST_FILES ${PROJECT_SOURCE_DIR}/tests/core/${n}.cpp)
    endforeach()
  else()
    file(GLOB KV_TEST_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/core/*.cpp)
  endif()
  if(NOT KV_CORE_ONLY)
    file(GLOB _kv_gui_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/gui/*.cpp)
    list(APPEND KV_TEST_FILES ${_kv_gui_tests})
  endif()
  foreach(f ${KV_TEST_FILES})
    get_filename_component(n ${f} NAME_WE)
    get_filename_component(dir ${f} DIRECTORY)
    get_filename_component(kind ${dir} NAME)
    set(t test_${kind}_${n})
    add_executable(${t} ${f})
    target_link_libraries(${t} PRIVATE kv_test_main_${kind})
    target_compile_options(${t} PRIVATE ${KV_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${t} REUSE_FROM kv_test_pch_${kind})
    if(kind STREQUAL "gui")
      add_dependencies(${t} Korvalint)
      target_compile_definitions(${t} PRIVATE KV_APP_BINARY="$<TARGET_FILE:Korvalint>")
    endif()
    # Cases that start the real program or a JACK server are the long ones:
    # ctest starts them first, so that they don't trail the run on their own.
    file(READ ${f} _kv_test_text)
    string(FIND "${_kv_test_text}" "JackServer.h" _kv_uses_jack)
    string(FIND "${_kv_test_text}" "ProgramSupport.h" _kv_starts_program)
    set(_kv_props TIMEOUT 600)
    if(_kv_uses_jack GREATER -1 OR _kv_starts_program GREATER -1)
      list(APPEND _kv_props COST 100)
    endif()
    if(_kv_uses_jack GREATER -1)
      list(APPEND _kv_props ${KV_JACK_TEST_PROPERTIES})
    endif()
    gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${_kv_props})
  endforeach()
endif()

# Benchmarks print their own figures; they are built but never run by CTest.
option(KV_BUILD_BENCH "Build the benchmarks" ON)
if(KV_BUILD_BENCH AND NOT KV_CORE_ONLY)
  find_package(benchmark REQUIRED)
  file(GLOB KV_BENCH_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
  foreach(f ${KV_BENCH_FILES})
    get_filename_component(n ${f} NAME_WE)
    add_executable(bench_${n} ${f})
    target_link_libraries(bench_${n} PRIVATE kv_gui benchmark::benchmark)
    target_compile_options(bench_${n} PRIVATE ${KV_WARNINGS})
  endforeach()
endif()
