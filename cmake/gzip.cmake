include_guard(GLOBAL)
# pellowin_gzip(file): builds file.gz beside it as Debian wants installed documentation
# compressed, at the highest level and without the name and time that would make every build's
# differ.
function(pellowin_gzip file)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9 -n -c ${file} > ${file}.gz
    DEPENDS ${file}
    VERBATIM)
  add_custom_target(pellowin_gzip_${name} ALL DEPENDS ${file}.gz)
endfunction()
