# The global key monitor listens to raw key events through XInput2.
if(TARGET kv_gui)
  pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
  target_link_libraries(kv_gui PRIVATE PkgConfig::XI)
endif()
