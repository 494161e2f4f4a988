# All JUCE modules compiled once into one static library. The module targets
# are INTERFACE libraries that add their sources to whoever links them, so
# only kv_juce links them; everyone else gets the include paths and
# definitions re-exported below.
add_library(kv_juce STATIC)
target_link_libraries(kv_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_devices
    juce::juce_audio_processors juce::juce_audio_utils juce::juce_dsp
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
  PUBLIC
    PkgConfig::SYSCODECS Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(kv_juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_compile_options(kv_juce PRIVATE -w)

# libFLAC hands the framework's FLAC reader a pointer for each of a frame's own
# channels only; the reader takes as many as the stream's header states. Every
# decoder the framework sets up goes through platform/flac/DecoderChannels.cpp.
target_sources(kv_juce PRIVATE ${PROJECT_SOURCE_DIR}/platform/flac/DecoderChannels.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/flac/DecoderChannels.cpp
  PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra" SKIP_PRECOMPILE_HEADERS ON)
target_link_options(kv_juce INTERFACE
  "LINKER:--wrap=FLAC__stream_decoder_init_stream,--wrap=FLAC__stream_decoder_delete")
set_target_properties(kv_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(_kv_modules juce_core juce_events juce_data_structures juce_audio_basics
  juce_audio_formats juce_audio_devices juce_audio_processors juce_audio_utils
  juce_dsp juce_graphics juce_gui_basics juce_gui_extra)
target_include_directories(kv_juce SYSTEM INTERFACE /usr/share/juce/modules)
foreach(_m ${_kv_modules})
  target_compile_definitions(kv_juce INTERFACE JUCE_MODULE_AVAILABLE_${_m}=1)
endforeach()
target_compile_definitions(kv_juce INTERFACE LINUX=1
  $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)

# The program's name in every JACK patchbay. Set on the one module source that
# holds the JACK device, so the other JUCE sources keep their compile lines
# (and their cached objects).
set_source_files_properties(/usr/share/juce/modules/juce_audio_devices/juce_audio_devices.cpp
  PROPERTIES COMPILE_DEFINITIONS "JUCE_JACK_CLIENT_NAME=\"Korvalint\"")
