# The drive's curves run on every oversampled sample. Floating-point traps are
# never enabled in the program, so the compiler may compute both sides of a
# select and vectorise those loops.
set_source_files_properties(${PROJECT_SOURCE_DIR}/pedals/Drive.cpp PROPERTIES COMPILE_OPTIONS -fno-trapping-math)
