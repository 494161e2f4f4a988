# The audio device trials' own small program (app/probe): it is started for
# each open that may hang (audio/DeviceProbe.h) and is found beside the
# program's executable, so it is built into the same folder, with no JUCE.
if(NOT KV_CORE_ONLY)
  pkg_check_modules(KV_PROBE_ALSA REQUIRED IMPORTED_TARGET alsa)
  add_executable(korvalint-probe ${PROJECT_SOURCE_DIR}/app/probe/KorvalintProbe.cpp)
  target_link_libraries(korvalint-probe PRIVATE PkgConfig::KV_PROBE_ALSA ${CMAKE_DL_LIBS})
  target_compile_options(korvalint-probe PRIVATE ${KV_WARNINGS})
  add_dependencies(Korvalint korvalint-probe)
endif()
