# A VST3 plug-in that passes audio through and hangs, throws, puts out NaN or
# crashes while processing when a trigger file tells it to: the plug-in the
# tests of a misbehaving plug-in load through the real VST3 host.
if(KV_BUILD_TESTS AND NOT KV_CORE_ONLY)
  juce_add_plugin(kv_faulty_fixture
    PRODUCT_NAME FaultyPass
    COMPANY_NAME "Korvalint Tests"
    PLUGIN_MANUFACTURER_CODE Kvts
    PLUGIN_CODE Fpas
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx)
  target_sources(kv_faulty_fixture PRIVATE ${PROJECT_SOURCE_DIR}/tests/fixtures/faulty/FaultyPass.cpp)
  target_compile_definitions(kv_faulty_fixture PUBLIC
    JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_VST3_CAN_REPLACE_VST2=0 JUCE_DISPLAY_SPLASH_SCREEN=0)
  # The framework's modules are compiled again for the plug-in; lightly, as
  # nothing here needs speed.
  target_link_libraries(kv_faulty_fixture PRIVATE juce::juce_audio_processors)
  target_compile_options(kv_faulty_fixture PRIVATE -w -O1)
  get_target_property(_kv_faulty_dir kv_faulty_fixture_VST3 LIBRARY_OUTPUT_DIRECTORY)
  # That is the library's folder inside the bundle.
  string(REGEX REPLACE "/Contents/[^/]*$" "" KV_FAULTY_BUNDLE "${_kv_faulty_dir}")

  foreach(t test_gui_StuckPlugin test_gui_StuckPluginProgram)
    if(TARGET ${t})
      add_dependencies(${t} kv_faulty_fixture_VST3)
      target_compile_definitions(${t} PRIVATE KV_FAULTY_BUNDLE="${KV_FAULTY_BUNDLE}")
    endif()
  endforeach()
endif()
