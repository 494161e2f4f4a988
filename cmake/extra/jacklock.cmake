# A JACK client that dies holding a lock of JACK's metadata database, for the
# tests of device opens that hang behind such a lock.
if(KV_BUILD_TESTS AND NOT KV_CORE_ONLY)
  add_executable(kv_jack_lock_breaker ${PROJECT_SOURCE_DIR}/tests/fixtures/jacklock/JackLockBreaker.cpp)
  pkg_check_modules(KV_LOCK_JACK REQUIRED IMPORTED_TARGET jack)
  target_link_libraries(kv_jack_lock_breaker PRIVATE PkgConfig::KV_LOCK_JACK)
  # Its lock function must be the one the database library finds.
  set_target_properties(kv_jack_lock_breaker PROPERTIES ENABLE_EXPORTS ON)

  foreach(t test_gui_DeviceProbe)
    if(TARGET ${t})
      add_dependencies(${t} kv_jack_lock_breaker)
      target_compile_definitions(${t} PRIVATE KV_JACK_LOCK_BREAKER="$<TARGET_FILE:kv_jack_lock_breaker>")
    endif()
  endforeach()
endif()
