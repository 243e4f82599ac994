# The hardening that Debian builds its own packages with (dpkg-buildflags): a stack protector,
# checked string and memory functions, and relocations resolved and made read-only at start-up.
# The sanitizer and fuzz builds do their own checking; _FORTIFY_SOURCE would hide calls from them.
if(NOT WIN32)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  if(NOT PELLOWIN_SANITIZE AND NOT PELLOWIN_FUZZ)
    add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
endif()
