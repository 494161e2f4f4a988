# The amplifier and pedal board benchmarks also time the built-ins' processing
# as it was before it was rewritten for speed (bench/legacy), so that old and
# new are measured in the same run on the same machine.
if(TARGET bench_Amp)
  target_sources(bench_Amp PRIVATE
    ${PROJECT_SOURCE_DIR}/bench/legacy/amp/Amp.cpp
    ${PROJECT_SOURCE_DIR}/bench/legacy/amp/AmpCore.cpp
    ${PROJECT_SOURCE_DIR}/bench/legacy/amp/Biquad.cpp
    ${PROJECT_SOURCE_DIR}/bench/legacy/amp/Compressor.cpp
    ${PROJECT_SOURCE_DIR}/bench/legacy/amp/Room.cpp)
endif()
if(TARGET bench_Pedals)
  target_sources(bench_Pedals PRIVATE
    ${PROJECT_SOURCE_DIR}/bench/legacy/pedals/Board.cpp
    ${PROJECT_SOURCE_DIR}/bench/legacy/pedals/Drive.cpp
    ${PROJECT_SOURCE_DIR}/bench/legacy/pedals/Mod.cpp)
  # Built as the program's drive was.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/bench/legacy/pedals/Drive.cpp
    PROPERTIES COMPILE_OPTIONS -fno-trapping-math)
endif()
# The start benchmark starts the program beside it.
if(TARGET bench_ProgramStart)
  add_dependencies(bench_ProgramStart Korvalint)
endif()
