# Applied to every target so the core, the tests and the tools agree on the runtime.
if(MELODECK_SANITIZE)
  string(REPLACE ";" "," _san "${MELODECK_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()
