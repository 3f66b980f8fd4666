# The flags Debian builds its own packages with (dpkg-buildflags), so the
# programs we ship, and the tests that run them, carry the same protections.
# Sanitizer builds and debug builds go without: fortified functions need
# optimisation, and the sanitizers do that job better there.
if(NOT WIN32 AND NOT MELODECK_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
   AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
